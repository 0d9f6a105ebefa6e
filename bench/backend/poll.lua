-- wrk script: agent command polls (GET /rest/v1/agent_commands) of 5000 devices taking turns;
-- nearly all of them have nothing pending, as in a real fleet. Key from TESSALY_KEY.
local key = os.getenv("TESSALY_KEY") or ""
local counter = 0

wrk.headers["Authorization"] = "Bearer " .. key
wrk.headers["apikey"] = key

function request()
  counter = counter + 1
  local path = string.format("/rest/v1/agent_commands?select=id,command_type,script_id,parameters"
    .. "&device_id=eq.corv_bench-%04d&status=eq.pending", counter % 5000)
  return wrk.format("GET", path)
end

function done(summary, latency, requests)
  local seconds = summary.duration / 1e6
  io.write(string.format("RESULT requests=%d seconds=%.2f rps=%.0f p50_ms=%.2f p99_ms=%.2f non2xx=%d\n",
    summary.requests, seconds, summary.requests / seconds,
    latency:percentile(50) / 1000, latency:percentile(99) / 1000, summary.errors.status))
end
