#!/usr/bin/env bash
# The layers include downwards only: nothing in the folders below the agent includes a header
# from agent/. Prints each offending include as file:line and fails when there is one.
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"
below_agent=(state platform diagnostics scripts scan link server)
dirs=()
for d in "${below_agent[@]}"; do [ -d "$d" ] && dirs+=("$d"); done
found=$(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]agent/' \
  --include='*.c' --include='*.cc' --include='*.cpp' --include='*.h' --include='*.hpp' \
  "${dirs[@]}" || true)
if [ -n "$found" ]; then
  echo "layering: these files below agent/ include the agent:" >&2
  echo "$found" >&2
  exit 1
fi
