-- wrk script: posts agent heartbeats to /functions/v1/heartbeat.
-- The access key comes from the environment (TESSALY_KEY); 500 devices take turns.
local key = os.getenv("TESSALY_KEY") or ""
local counter = 0

local template = '{"device_token":"corv_bench-%04d","hostname":"PC-BENCH-%04d",'
  .. '"os_type":"windows","os_version":"10 (19045)","status":"online",'
  .. '"metrics":{"cpu_usage":33.29999923706055,"ram_usage":61.5,"disk_usage":72.19999694824219},'
  .. '"specs":{"cpu":"Auto-detected","ram_total":"15 GB","disk_total":"477 GB"},'
  .. '"security":{"antivirus":true,"realtime":true,"firewall":false,'
  .. '"issues":["Pare-feu d\\u00e9sactiv\\u00e9"]},"agent_version":"2.0.0"}'

wrk.method = "POST"
wrk.path = "/functions/v1/heartbeat"
wrk.headers["Authorization"] = "Bearer " .. key
wrk.headers["Content-Type"] = "application/json"

function request()
  counter = counter + 1
  local device = counter % 500
  return wrk.format(nil, nil, nil, string.format(template, device, device))
end

function done(summary, latency, requests)
  local errors = summary.errors
  local seconds = summary.duration / 1e6
  io.write(string.format(
    "RESULT requests=%d seconds=%.2f rps=%.0f p50_ms=%.2f p99_ms=%.2f max_ms=%.2f non2xx=%d socket_errors=%d\n",
    summary.requests, seconds, summary.requests / seconds,
    latency:percentile(50) / 1000, latency:percentile(99) / 1000, latency.max / 1000,
    errors.status, errors.connect + errors.read + errors.write + errors.timeout))
end
