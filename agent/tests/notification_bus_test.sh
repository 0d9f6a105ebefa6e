#!/usr/bin/env bash
# A notification sent through the bridge reaches the session bus as a freedesktop Notify call
# under the product's name, silent, with the desktop-entry identity, texts shown as written.
# Run by CTest inside: xvfb-run -a dbus-run-session -- (a real dunst answers the call).
set -euo pipefail
agent=$1
log=$(mktemp)
trap 'kill "$monitor" 2>/dev/null || true; rm -f "$log"' EXIT

# Waits (bounded) until the file holds the pattern.
wait_for() {
  for _ in $(seq 1 200); do grep -q -- "$2" "$1" && return 0; read -r -t 0.05 < /dev/zero || true; done
  echo "timed out waiting for '$2'" >&2; cat "$1" >&2; return 1
}

dbus-monitor "interface=org.freedesktop.Notifications" > "$log" 2>&1 &
monitor=$!
wait_for "$log" "NameAcquired"

reply=$("$agent" invoke send_notification '{"title":"Scan <termine>","body":"Score: 80/100 & plus"}')
[ "$reply" = "null" ] || { echo "unexpected reply: $reply" >&2; exit 1; }
wait_for "$log" "member=Notify"

call=$(grep -A16 "member=Notify" "$log")
expect() { grep -qF -- "$1" <<<"$call" || { echo "missing: $1" >&2; echo "$call" >&2; exit 1; }; }
expect 'string "Corvane Tessaly"'
expect 'string "Scan <termine>"'
# A server that reads markup gets the body escaped, so it shows the text as written.
grep -qE 'string "Score: 80/100 (&amp;|&) plus"' <<<"$call" || { echo "body changed: $call" >&2; exit 1; }
expect 'string "com.corvane.tessaly"'
expect 'string "suppress-sound"'
echo "notification reached the bus"
