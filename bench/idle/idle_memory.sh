#!/bin/sh
# Idle memory and CPU of the headless agent beside Debian's zabbix_agentd, A/B interleaved.
#   bench/idle/idle_memory.sh build/bin/corvane-tessaly build/bin/tessaly-backend \
#       [--pairs 5] [--settle 30] [--window 300] [--every 10]
# A shorter --window (e.g. 40) is for development; the reported figure uses the default.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
agent=$1
backend=$2
shift 2
exec /usr/bin/python3 "$here/idle_memory.py" --agent "$agent" --backend "$backend" "$@"
