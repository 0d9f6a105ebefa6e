-- pgbench script: one agent heartbeat stored the way tessaly-backend stores it, in one
-- transaction: the device row created or refreshed, then the payload kept.
\set device random(0, 499)
BEGIN;
INSERT INTO devices (token, hostname, os_type, os_version, status, agent_version, first_seen, last_seen)
VALUES ('corv_bench-' || :device, 'PC-BENCH-' || :device, 'windows', '10 (19045)', 'online', '2.0.0',
        to_char(now() at time zone 'utc', 'YYYY-MM-DD"T"HH24:MI:SS"Z"'),
        to_char(now() at time zone 'utc', 'YYYY-MM-DD"T"HH24:MI:SS"Z"'))
ON CONFLICT (token) DO UPDATE SET
    hostname = coalesce(excluded.hostname, devices.hostname),
    os_type = coalesce(excluded.os_type, devices.os_type),
    os_version = coalesce(excluded.os_version, devices.os_version),
    status = coalesce(excluded.status, devices.status),
    agent_version = coalesce(excluded.agent_version, devices.agent_version),
    last_seen = excluded.last_seen;
INSERT INTO heartbeats (device_token, received_at, status, payload)
VALUES ('corv_bench-' || :device, to_char(now() at time zone 'utc', 'YYYY-MM-DD"T"HH24:MI:SS"Z"'),
        'online',
        '{"device_token":"corv_bench-' || :device || '","hostname":"PC-BENCH-' || :device || '","os_type":"windows","os_version":"10 (19045)","status":"online","metrics":{"cpu_usage":33.29999923706055,"ram_usage":61.5,"disk_usage":72.19999694824219},"specs":{"cpu":"Auto-detected","ram_total":"15 GB","disk_total":"477 GB"},"security":{"antivirus":true,"realtime":true,"firewall":false,"issues":["Pare-feu désactivé"]},"agent_version":"2.0.0"}');
END;
