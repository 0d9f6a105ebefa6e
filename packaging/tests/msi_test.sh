#!/usr/bin/env bash
# The Windows installer under Wine's msiexec, in a private prefix under WORK_DIR:
#   msi_test.sh WORK_DIR [WINDOWS_BIN_DIR [BACKEND_BINARY]]
# With WINDOWS_BIN_DIR (the mingw-w64 build of corvane-tessaly.exe and corvane-tessaly-scan.exe)
# the MSI is built from the real programs, and with BACKEND_BINARY (the Linux reference backend)
# the installed agent must reach it with the machine settings. Without them, stand-in programs
# check the installer alone.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
. "$here/lib.sh"

work=$(mkdir -p "$1" && cd "$1" && pwd)
bin_dir=${2:-}
backend=${3:-}
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="winedbg.exe=d;mscoree=d;mshtml=d"
unset CORVANE_BACKEND_URL CORVANE_ACCESS_KEY CORVANE_RELEASE_URL DISPLAY WAYLAND_DISPLAY
wine=/usr/lib/wine/wine64
drive_c="$WINEPREFIX/drive_c"
install_dir="$drive_c/Program Files/Corvane Tessaly"
machine_file="$drive_c/ProgramData/Corvane Tessaly/config.json"
agent_exe='C:\Program Files\Corvane Tessaly\corvane-tessaly.exe'
run_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Run'
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'
logs="$work/logs"

winpath() { printf 'Z:%s' "$1" | tr / '\\'; }
msiexec() { timeout 600 "$wine" msiexec "$@" >>"$logs/wine.out" 2>&1; }
reg_value() {  # reg_value KEY NAME -> the value's data
    timeout 120 "$wine" reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' |
        sed -n "s/^ *$2 \{2,\}REG_[A-Z_]* \{2,\}//p"
}
product_entries() {  # Uninstall entries named "Corvane Tessaly", one "CODE VERSION" a line
    local key
    for key in $(timeout 120 "$wine" reg query "$uninstall_key" 2>/dev/null | tr -d '\r' | grep -o '{[0-9A-F-]*}'); do
        if [ "$(reg_value "$uninstall_key\\$key" DisplayName)" = "Corvane Tessaly" ]; then
            echo "$key $(reg_value "$uninstall_key\\$key" DisplayVersion)"
        fi
    done
}
# The Start-menu folder the installer resolved (Wine gives the installing user's even for
# per-machine installs; Windows gives the common one).
shortcut_path() {
    local folder
    folder=$(tr -d '\r' <"$1" | sed -n 's/^Property(S): ProgramMenuFolder = //p' | head -1)
    folder=${folder#C:\\}
    printf '%s/%sCorvane Tessaly.lnk' "$drive_c" "$(printf '%s' "$folder" | tr '\\' /)"
}
# The icon Add/Remove Programs shows for an installed MSI: ProductIcon under the Installer's key of
# the product (its code "packed": each GUID group reversed, the last two bytewise), as a file path.
product_icon() {
    local packed
    packed=$(python3 -c 'import sys; g=sys.argv[1].strip("{}").replace("-",""); print(g[7::-1]+g[11:7:-1]+g[15:11:-1]+"".join(g[i+1]+g[i] for i in range(16,32,2)))' "$1")
    local value
    value=$(reg_value "HKLM\\Software\\Classes\\Installer\\Products\\$packed" ProductIcon)
    [ -n "$value" ] || return 1
    value=${value#C:\\}
    printf '%s/%s' "$drive_c" "$(printf '%s' "$value" | tr '\\' /)"
}
json_field() { python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))[sys.argv[2]])' "$1" "$2"; }

rm -rf "$work/pkg" "$logs" && mkdir -p "$work/pkg" "$logs"

# The programs to package: the real ones, or stand-ins.
if [ -n "$bin_dir" ]; then
    programs=$bin_dir
else
    programs="$work/pkg/standin"
    mkdir -p "$programs"
    x86_64-w64-mingw32-gcc-posix -O2 -s -o "$programs/corvane-tessaly.exe" "$here/standin_agent.c"
    cp "$programs/corvane-tessaly.exe" "$programs/corvane-tessaly-scan.exe"
fi
version=$(sed -n 's/^project([a-z_]* VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
msi="$work/pkg/corvane-tessaly-$version-x64.msi"
older="$work/pkg/corvane-tessaly-1.9.0-x64.msi"
rebuilt="$work/pkg/rebuilt/corvane-tessaly-$version-x64.msi"
"$root/packaging/windows/build-msi.sh" "$programs" "$msi" >/dev/null 2>"$logs/build.err" || { cat "$logs/build.err"; exit 1; }
"$root/packaging/windows/build-msi.sh" "$programs" "$older" 1.9.0 >/dev/null 2>>"$logs/build.err"
"$root/packaging/windows/build-msi.sh" "$programs" "$rebuilt" >/dev/null 2>>"$logs/build.err"

# A fresh prefix per run, copied from one made once (making one costs about a minute).
template="$work/prefix-template"
if [ ! -f "$template/system.reg" ]; then
    rm -rf "$template"
    WINEPREFIX="$template" timeout 600 "$wine" wineboot -i >"$logs/wineboot.out" 2>&1
    WINEPREFIX="$template" timeout 300 /usr/lib/wine/wineserver -w
fi
rm -rf "$WINEPREFIX" && cp -a "$template" "$WINEPREFIX"
/usr/lib/wine/wineserver -p >/dev/null 2>&1
trap '/usr/lib/wine/wineserver -k >/dev/null 2>&1; [ -n "${backend_pid:-}" ] && kill "$backend_pid" 2>/dev/null' EXIT

url=http://127.0.0.1:54399
key="eyJhbGciOiJIUzI1NiJ9.msi-test-key.c2lnbmF0dXJl"
if [ -n "$backend" ]; then
    "$backend" keygen --db "$work/backend.db" >"$work/key" 2>>"$logs/backend.err"
    key=$(cat "$work/key")
    "$backend" serve --port 0 --db "$work/backend.db" >"$logs/backend.out" 2>>"$logs/backend.err" &
    backend_pid=$!
    wait_for 30 grep -q "Listening on" "$logs/backend.out" || echo "  the reference backend did not start"
    url=$(sed -n 's/.*Listening on \(http[^ ]*\).*/\1/p' "$logs/backend.out")
fi

# The user's own settings, which uninstalling must leave alone.
user_file="$drive_c/users/$(id -un)/AppData/Roaming/Corvane Tessaly/config.json"
# The user's own file names no backend (it would win over the machine file): only a setting of
# its own, which uninstalling must leave in place.
mkdir -p "$(dirname "$user_file")" && echo '{"script_timeout_seconds": 900}' >"$user_file"

case_start msi.silent_install_with_settings
msiexec /i "$(winpath "$msi")" /qn /l*v "$(winpath "$logs/install.log")" BACKEND_URL="$url" ACCESS_KEY="$key"
expect "msiexec /i exit code" test $? -eq 0
for f in corvane-tessaly.exe corvane-tessaly-scan.exe LICENCES.txt; do
    expect "$f installed" test -s "$install_dir/$f"
done
expect "Start-menu shortcut" test -s "$(shortcut_path "$logs/install.log")"
app_id=$(sed -n 's/.*kAppIdentifier = "\([^"]*\)";.*/\1/p' "$root/agent/notifications.hpp")
shortcut_app_id=$(msiinfo export "$msi" MsiShortcutProperty | tr -d '\r' |
    awk -F'\t' '$2 == "AgentShortcut" && $3 == "System.AppUserModel.ID" { print $4 }')
expect "the shortcut carries the agent's AppUserModelID" test "$shortcut_app_id" = "$app_id"
expect "Run value" test "$(reg_value "$run_key" "Corvane Tessaly")" = "\"C:\\Program Files\\Corvane Tessaly\\corvane-tessaly.exe\""
expect "machine settings: base_url" test "$(json_field "$machine_file" base_url)" = "$url"
expect "machine settings: access_key" test "$(json_field "$machine_file" access_key)" = "$key"
expect "one product entry" test "$(product_entries | wc -l)" -eq 1
expect "product version in Add/Remove Programs" test "$(product_entries | cut -d' ' -f2)" = "$version"
expect "icon in Add/Remove Programs" test -s "$(product_icon "$(product_entries | cut -d' ' -f1)")"
expect_not "the access key is in the installer's log" grep -q -F "$key" "$logs/install.log"
case_end

case_start msi.installed_agent_answers_version
out=$(timeout 120 "$wine" "$agent_exe" --version 2>/dev/null | tr -d '\r')
expect "--version prints $version" test "$out" = "$version"
case_end

# Agents that read the machine settings file name it in `config show`.
reads_machine_file() {
    timeout 120 "$wine" "$agent_exe" config show 2>/dev/null | tr -d '\r' | grep -q "^machine file: "
}
if [ -n "$backend" ] && [ -n "$bin_dir" ] && ! reads_machine_file; then
    echo "SKIP msi.installed_agent_reaches_backend_with_machine_settings (this agent build does not read the machine settings file)"
elif [ -n "$backend" ] && [ -n "$bin_dir" ]; then
    case_start msi.installed_agent_reaches_backend_with_machine_settings
    shown=$(timeout 120 "$wine" "$agent_exe" config show 2>/dev/null | tr -d '\r')
    expect_not "config show prints the key" grep -qF "$key" <<<"$shown"
    timeout 300 "$wine" "$agent_exe" --headless >"$logs/agent.out" 2>"$logs/agent.err" &
    agent_pid=$!
    wait_for 120 grep -q "\[Heartbeat\] OK" "$logs/agent.out" || fail "no \"[Heartbeat] OK\" within 120 s: $(head -c 400 "$logs/agent.out")"
    kill "$agent_pid" 2>/dev/null; wait "$agent_pid" 2>/dev/null
    expect_not "the access key is in the agent's output" grep -q -F "$key" "$logs/agent.out"
    case_end
fi

case_start msi.uninstall_removes_everything
msiexec /x "$(winpath "$msi")" /qn /l*v "$(winpath "$logs/uninstall.log")"
expect "msiexec /x exit code" test $? -eq 0
expect_not "install folder left" test -e "$install_dir"
expect_not "shortcut left" test -e "$(shortcut_path "$logs/install.log")"
expect "Run value left" test -z "$(reg_value "$run_key" "Corvane Tessaly")"
expect_not "machine settings left" test -e "$machine_file"
expect_not "machine settings folder left" test -e "$(dirname "$machine_file")"
expect "product entry left" test "$(product_entries | wc -l)" -eq 0
expect "the user's own settings are kept" test -s "$user_file"
case_end

case_start msi.newer_over_older_leaves_one_install
msiexec /i "$(winpath "$older")" /qn BACKEND_URL="$url" ACCESS_KEY="$key"
expect "older version installed" test "$(product_entries | cut -d' ' -f2)" = 1.9.0
msiexec /i "$(winpath "$msi")" /qn /l*v "$(winpath "$logs/upgrade.log")"
expect "msiexec /i newer exit code" test $? -eq 0
expect "one product entry, the newer" test "$(product_entries | cut -d' ' -f2 | tr '\n' ' ')" = "$version "
expect "machine settings kept through the upgrade" test "$(json_field "$machine_file" access_key)" = "$key"
expect "agent still installed" test -s "$install_dir/corvane-tessaly.exe"
expect "Run value kept" test -n "$(reg_value "$run_key" "Corvane Tessaly")"
msiexec /i "$(winpath "$rebuilt")" /qn
expect "a rebuilt package of the same version replaces it" test "$(product_entries | wc -l)" -eq 1
msiexec /x "$(winpath "$rebuilt")" /qn
expect "nothing left after removing the upgraded install" test ! -e "$install_dir" -a ! -e "$machine_file"
case_end

finish
