-- The two tables a heartbeat touches, as tessaly-backend defines them.
CREATE TABLE devices (
    id BIGSERIAL PRIMARY KEY,
    token TEXT NOT NULL UNIQUE,
    hostname TEXT,
    os_type TEXT,
    os_version TEXT,
    status TEXT,
    agent_version TEXT,
    first_seen TEXT NOT NULL,
    last_seen TEXT NOT NULL,
    customer TEXT
);
CREATE TABLE heartbeats (
    id BIGSERIAL PRIMARY KEY,
    device_token TEXT NOT NULL,
    received_at TEXT NOT NULL,
    status TEXT,
    payload TEXT NOT NULL,
    customer TEXT
);
CREATE INDEX heartbeats_by_device ON heartbeats (device_token, id);
CREATE INDEX heartbeats_by_time ON heartbeats (received_at);
