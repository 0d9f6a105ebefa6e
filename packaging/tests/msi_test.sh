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
unset CORVANE_SIGN_PFX CORVANE_SIGN_PASSWORD CORVANE_SIGN_PASSWORD_FILE CORVANE_SIGN_TIMESTAMP_URL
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

# Stand-in programs in DIR with the file version 2.0.0.BUILD and debug sections, as the real
# build has them (the package must ship them stripped).
standin_programs() {
    local dir=$1 build=$2
    mkdir -p "$dir"
    printf '1 VERSIONINFO\nFILEVERSION 2,0,0,%s\nPRODUCTVERSION 2,0,0,%s\nBEGIN\nBLOCK "StringFileInfo"\nBEGIN\nBLOCK "040C04B0"\nBEGIN\nVALUE "FileVersion", "2.0.0.%s"\nEND\nEND\nBLOCK "VarFileInfo"\nBEGIN\nVALUE "Translation", 0x040C, 1200\nEND\nEND\n' \
        "$build" "$build" "$build" >"$dir/version.rc"
    x86_64-w64-mingw32-windres "$dir/version.rc" -O coff -o "$dir/version.o" &&
        x86_64-w64-mingw32-gcc-posix -O2 -g -o "$dir/corvane-tessaly.exe" "$here/standin_agent.c" "$dir/version.o" &&
        cp "$dir/corvane-tessaly.exe" "$dir/corvane-tessaly-scan.exe"
}
# The fixed file version of a Windows program, "a.b.c.d".
file_version() {
    python3 -c 'import struct,sys; d=open(sys.argv[1],"rb").read(); i=d.find(struct.pack("<I",0xFEEF04BD)); ms,ls=struct.unpack_from("<II",d,i+8); print(f"{ms>>16}.{ms&0xFFFF}.{ls>>16}.{ls&0xFFFF}" if i>=0 else "none")' "$1"
}
has_debug_sections() { x86_64-w64-mingw32-objdump -h "$1" | grep -q ' \.debug_'; }
# The sequence number of ACTION in the MSI's InstallExecuteSequence.
sequence_of() { msiinfo export "$1" InstallExecuteSequence | tr -d '\r' | awk -F'\t' -v a="$2" '$1 == a { print $3 }'; }

# The programs to package: the real ones, or stand-ins.
if [ -n "$bin_dir" ]; then
    programs=$bin_dir
else
    programs="$work/pkg/standin"
    standin_programs "$programs" 1 || exit 1
fi
version=$(sed -n 's/^project([a-z_]* VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
msi="$work/pkg/corvane-tessaly-$version-x64.msi"
older="$work/pkg/corvane-tessaly-1.9.0-x64.msi"
"$root/packaging/windows/build-msi.sh" "$programs" "$msi" >/dev/null 2>"$logs/build.err" || { cat "$logs/build.err"; exit 1; }
"$root/packaging/windows/build-msi.sh" "$programs" "$older" 1.9.0 >/dev/null 2>>"$logs/build.err"
# Two builds of the same release, the second newer (its build number is higher).
standin_programs "$work/pkg/build5" 5 && standin_programs "$work/pkg/build6" 6 || exit 1
build5="$work/pkg/build5/corvane-tessaly-$version-x64.msi"
build6="$work/pkg/build6/corvane-tessaly-$version-x64.msi"
"$root/packaging/windows/build-msi.sh" "$work/pkg/build5" "$build5" >/dev/null 2>>"$logs/build.err"
"$root/packaging/windows/build-msi.sh" "$work/pkg/build6" "$build6" >/dev/null 2>>"$logs/build.err"

case_start msi.upgrade_sequence_and_file_versions
# The older product is removed once the newer is installed: InstallExecute runs the script first,
# then RemoveExistingProducts, before InstallFinalize.
execute=$(sequence_of "$msi" InstallExecute)
remove=$(sequence_of "$msi" RemoveExistingProducts)
finalize=$(sequence_of "$msi" InstallFinalize)
files=$(sequence_of "$msi" InstallFiles)
expect "InstallExecute in the sequence" test -n "$execute"
expect "InstallExecute ($execute) right before RemoveExistingProducts ($remove)" \
    test -n "$execute" -a -n "$remove" -a "${execute:-0}" -lt "${remove:-0}"
expect "RemoveExistingProducts ($remove) before InstallFinalize ($finalize)" test "${remove:-0}" -lt "${finalize:-0}"
expect "InstallFiles ($files) before InstallExecute" test "${files:-0}" -lt "${execute:-0}"
between=$(msiinfo export "$msi" InstallExecuteSequence | tr -d '\r' |
    awk -F'\t' -v lo="${execute:-0}" -v hi="${remove:-0}" '$3 + 0 > lo + 0 && $3 + 0 < hi + 0' | wc -l)
expect "nothing between InstallExecute and RemoveExistingProducts" test "$between" -eq 0
# The File table carries each program's own version, build number included.
for entry in AgentExe:corvane-tessaly.exe ScannerExe:corvane-tessaly-scan.exe; do
    table_version=$(msiinfo export "$msi" File | tr -d '\r' | awk -F'\t' -v f="${entry%%:*}" '$1 == f { print $5 }')
    expect "${entry#*:} stamped $table_version in the File table, $(file_version "$programs/${entry#*:}") in the file" \
        test "$table_version" = "$(file_version "$programs/${entry#*:}")"
done
expect "a newer build has a higher file version" test "$(msiinfo export "$build6" File | tr -d '\r' |
    awk -F'\t' '$1 == "AgentExe" { print $5 }')" = 2.0.0.6
case_end

case_start msi.agents_of_every_session_stop_before_validation_and_start_after
# Agents in users' sessions are asked to end before Windows Installer looks for files in use,
# and started again once the new version is in place.
stop=$(sequence_of "$msi" StopAgents)
validate=$(sequence_of "$msi" InstallValidate)
start=$(sequence_of "$msi" StartAgents)
expect "StopAgents ($stop) right before InstallValidate ($validate)" \
    test -n "$stop" -a "${stop:-0}" -eq $((${validate:-0} - 1))
expect "StartAgents ($start) after InstallFinalize ($finalize)" test "${start:-0}" -gt "${finalize:-0}"
actions=$(msiinfo export "$msi" CustomAction | tr -d '\r')
for action in StopAgents StartAgents; do
    # Immediate (no deferred bit 0x400): they run in the installing process, as SYSTEM under a
    # deployment tool.
    type=$(printf '%s\n' "$actions" | awk -F'\t' -v a="$action" '$1 == a { print $2 }')
    expect "$action is an immediate DLL action (type $type)" test -n "$type" -a $(( ${type:-1024} & 0x400 )) -eq 0
done
expect "StopAgents runs on upgrades and removals" \
    sh -c "msiinfo export '$msi' InstallExecuteSequence | grep -q 'StopAgents.*WIX_UPGRADE_DETECTED'"
case_end

case_start msi.settings_folder_always_made_and_rolled_back
# The protected folder on every install; the settings file's rollback scheduled before it is
# written and its commit after; the folder comes from [CommonAppDataFolder].
prepare=$(sequence_of "$msi" PrepareMachineSettingsFolder)
rollback=$(sequence_of "$msi" RollbackMachineSettings)
write=$(sequence_of "$msi" WriteMachineSettings)
commit=$(sequence_of "$msi" CommitMachineSettings)
expect "folder ($prepare) after InstallFiles ($files), before InstallFinalize" \
    test "${prepare:-0}" -gt "${files:-0}" -a "${prepare:-0}" -lt "${finalize:-0}"
expect "rollback ($rollback) before the write ($write), commit ($commit) after" \
    test "${rollback:-0}" -lt "${write:-0}" -a "${write:-0}" -lt "${commit:-0}" -a "${commit:-0}" -lt "${finalize:-0}"
expect "the folder is made whatever the settings" \
    sh -c "msiinfo export '$msi' InstallExecuteSequence | tr -d '\r' | grep -q '^PrepareMachineSettingsFolder	NOT (REMOVE~=\"ALL\")	'"
type_of() { printf '%s\n' "$actions" | awk -F'\t' -v a="$1" '$1 == a { print $2 }'; }
expect "RollbackMachineSettings is a rollback action" test $(( $(type_of RollbackMachineSettings) & 0x700 )) -eq $((0x500))
expect "CommitMachineSettings is a commit action" test $(( $(type_of CommitMachineSettings) & 0x700 )) -eq $((0x600))
expect "the settings' data names [CommonAppDataFolder]" \
    sh -c "msiinfo export '$msi' CustomAction | grep -q 'SetWriteMachineSettings.*\[CommonAppDataFolder\]|\[BACKEND_URL\]'"
case_end

case_start msi.refuses_windows_older_than_1607
# The agent imports the per-monitor DPI functions of Windows 10 1607 (build 14393): the package
# says so with a launch condition on the build read from the registry (Windows Installer's own
# version properties stop at 6.3 / 9600).
conditions=$(msiinfo export "$msi" LaunchCondition | tr -d '\r')
expect "a launch condition on build 14393" sh -c "printf '%s' \"\$1\" | grep -q 'CORVANE_OS_BUILD >= 14393'" _ "$conditions"
expect "its message is French" sh -c "printf '%s' \"\$1\" | grep -q 'nécessite Windows 10 version 1607'" _ "$conditions"
expect "the build comes from CurrentBuildNumber" \
    sh -c "msiinfo export '$msi' RegLocator | grep -q 'CurrentBuildNumber'"
# Every newer-than-1607 function the agent imports is one the condition covers: a new import of
# that kind must move the condition with it.
if [ -n "$bin_dir" ]; then
    # USER32's imports only (the DPI functions are all there): the whole list is too long to
    # pass as one argument.
    imports=$(x86_64-w64-mingw32-objdump -p "$programs/corvane-tessaly.exe" | awk '/DLL Name:/ { dll = $3 } / [0-9]+ +[A-Za-z_]/ && dll { print dll ":" $NF }' | grep -i '^user32\.dll:')
    expect "the agent imports GetDpiForWindow from USER32" sh -c "printf '%s\n' \"\$1\" | grep -qi '^user32.dll:GetDpiForWindow$'" _ "$imports"
    newer=$(printf '%s\n' "$imports" | grep -Ei ':(GetDpiFor|GetSystemMetricsForDpi|AdjustWindowRectExForDpi|SystemParametersInfoForDpi|[A-Za-z]*DpiAwarenessContext|GetDpiFromDpiAwarenessContext|EnableNonClientDpiScaling)' |
        grep -Ev ':(GetDpiForWindow|GetSystemMetricsForDpi|GetDpiForSystem)$')
    expect "no newer DPI function beyond those the condition covers: ${newer:-none}" test -z "$newer"
fi
case_end

case_start msi.programs_are_stripped_and_the_build_keeps_its_own
rm -rf "$work/pkg/extracted" && mkdir -p "$work/pkg/extracted"
(cd "$work/pkg/extracted" && msiextract "$msi" >/dev/null 2>&1)
for f in corvane-tessaly.exe corvane-tessaly-scan.exe; do
    packed=$(find "$work/pkg/extracted" -name "$f" | head -1)
    expect "$f in the package" test -s "$packed"
    expect_not "$f shipped with debug sections" has_debug_sections "$packed"
    expect "$f keeps its version resource" test "$(file_version "$packed")" = "$(file_version "$programs/$f")"
    expect "the build folder's $f keeps its debug sections" has_debug_sections "$programs/$f"
done
expect "unsigned without a certificate, said so" grep -q '^unsigned' "$logs/build.err"
case_end

case_start msi.signed_with_the_company_certificate
# A throw-away self-signed code-signing certificate, its password in a file.
signing="$work/signing"
rm -rf "$signing" && mkdir -p "$signing"
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$signing/key.pem" -out "$signing/cert.pem" -days 2 \
    -subj "/CN=Corvane Tessaly test signing" -addext "extendedKeyUsage=codeSigning" >/dev/null 2>&1
printf 'mot de passe\n' >"$signing/password"
openssl pkcs12 -export -inkey "$signing/key.pem" -in "$signing/cert.pem" -out "$signing/company.pfx" \
    -passout "file:$signing/password" >/dev/null 2>&1
signed_msi="$work/pkg/signed/corvane-tessaly-$version-x64.msi"
CORVANE_SIGN_PFX="$signing/company.pfx" CORVANE_SIGN_PASSWORD_FILE="$signing/password" \
    "$root/packaging/windows/build-msi.sh" "$programs" "$signed_msi" >/dev/null 2>"$logs/signed-build.err"
expect "the signed build succeeds" test -s "$signed_msi"
verify() { osslsigncode verify -CAfile "$signing/cert.pem" -in "$1" 2>&1 | grep -q '^Signature verification: ok'; }
expect "the MSI's signature covers it" verify "$signed_msi"
mkdir -p "$work/pkg/signed/extracted"
(cd "$work/pkg/signed/extracted" && msiextract "$signed_msi" >/dev/null 2>&1)
for f in corvane-tessaly.exe corvane-tessaly-scan.exe; do
    packed=$(find "$work/pkg/signed/extracted" -name "$f" | head -1)
    expect "$f signed and its signature covers it" verify "$packed"
    expect_not "$f shipped with debug sections" has_debug_sections "$packed"
done
# A changed byte in a signed program no longer verifies.
packed=$(find "$work/pkg/signed/extracted" -name corvane-tessaly.exe | head -1)
cp "$packed" "$signing/changed.exe"
printf 'X' | dd of="$signing/changed.exe" bs=1 seek=1024 conv=notrunc 2>/dev/null
expect_not "a changed program still verifies" verify "$signing/changed.exe"
expect_not "the password reached the log" grep -q 'mot de passe' "$logs/signed-build.err"
# A wrong password stops the build instead of shipping unsigned files.
printf 'faux\n' >"$signing/wrong"
expect_not "a wrong password still builds" env CORVANE_SIGN_PFX="$signing/company.pfx" \
    CORVANE_SIGN_PASSWORD_FILE="$signing/wrong" "$root/packaging/windows/build-msi.sh" "$programs" \
    "$work/pkg/signed/wrong.msi"
case_end

# The same signing with the key on a token, reached through its PKCS#11 module (SoftHSM2 stands in
# for the hardware token or HSM that holds code-signing keys).
softhsm_module=/usr/lib/softhsm/libsofthsm2.so
if [ ! -r "$softhsm_module" ] || ! command -v softhsm2-util >/dev/null; then
    echo "SKIP msi.signed_through_a_pkcs11_token (softhsm2 is not installed)"
else
    case_start msi.signed_through_a_pkcs11_token
    hsm="$signing/hsm"
    mkdir -p "$hsm/tokens"
    printf 'directories.tokendir = %s/tokens\nobjectstore.backend = file\n' "$hsm" >"$hsm/softhsm2.conf"
    export SOFTHSM2_CONF="$hsm/softhsm2.conf"
    softhsm2-util --init-token --free --label corvane-test --pin 4321 --so-pin 87654321 >/dev/null 2>&1
    openssl pkcs8 -topk8 -nocrypt -in "$signing/key.pem" -out "$hsm/key8.pem" 2>/dev/null
    softhsm2-util --import "$hsm/key8.pem" --token corvane-test --label codesign --id 01 --pin 4321 >/dev/null 2>&1
    rm -f "$hsm/key8.pem"
    printf '4321\n' >"$hsm/pin"
    token_msi="$work/pkg/token/corvane-tessaly-$version-x64.msi"
    uri="pkcs11:token=corvane-test;object=codesign;type=private"
    CORVANE_SIGN_PKCS11_MODULE="$softhsm_module" CORVANE_SIGN_KEY_URI="$uri" \
        CORVANE_SIGN_CERTS="$signing/cert.pem" CORVANE_SIGN_PASSWORD_FILE="$hsm/pin" \
        "$root/packaging/windows/build-msi.sh" "$programs" "$token_msi" >/dev/null 2>"$logs/token-build.err"
    expect "the build signed on the token succeeds" test -s "$token_msi"
    expect "the MSI signed on the token verifies" verify "$token_msi"
    mkdir -p "$work/pkg/token/extracted"
    (cd "$work/pkg/token/extracted" && msiextract "$token_msi" >/dev/null 2>&1)
    packed=$(find "$work/pkg/token/extracted" -name corvane-tessaly.exe | head -1)
    expect "the agent signed on the token verifies" verify "$packed"
    expect_not "the PIN reached the log" grep -q 4321 "$logs/token-build.err"
    printf '0000\n' >"$hsm/wrong"
    expect_not "a wrong PIN still builds" env CORVANE_SIGN_PKCS11_MODULE="$softhsm_module" \
        CORVANE_SIGN_KEY_URI="$uri" CORVANE_SIGN_CERTS="$signing/cert.pem" \
        CORVANE_SIGN_PASSWORD_FILE="$hsm/wrong" "$root/packaging/windows/build-msi.sh" "$programs" \
        "$work/pkg/token/wrong.msi"
    expect_not "a PIN inside the key URI is taken" env CORVANE_SIGN_PKCS11_MODULE="$softhsm_module" \
        CORVANE_SIGN_KEY_URI="$uri;pin-value=4321" CORVANE_SIGN_CERTS="$signing/cert.pem" \
        "$root/packaging/windows/build-msi.sh" "$programs" "$work/pkg/token/pin.msi"
    unset SOFTHSM2_CONF
    case_end
fi

case_start msi.shallow_clone_needs_a_build_number
# A shallow clone's commit count is no build number: packaging refuses it unless one is given.
shallow="$work/shallow"
rm -rf "$shallow"
if git clone -q --depth 1 "file://$root" "$shallow" 2>/dev/null; then
    expect_not "packaging from a shallow clone" env -u CORVANE_BUILD_NUMBER \
        "$shallow/packaging/windows/build-msi.sh" "$programs" "$work/pkg/shallow.msi"
    expect "packaging from a shallow clone with CORVANE_BUILD_NUMBER" env CORVANE_BUILD_NUMBER=7 \
        "$shallow/packaging/windows/build-msi.sh" "$programs" "$work/pkg/shallow.msi"
else
    fail "cannot make a shallow clone of $root"
fi
rm -rf "$shallow"
case_end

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

# The launch condition itself is checked in the exported tables above. An install on an older
# build is not tried here: on a prefix set to Windows 7 Wine's installer still passed the launch
# conditions, so Wine cannot stand for an older Windows.
timeout 300 "$wine" winecfg -v win10 >/dev/null 2>&1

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
expect_not "no rollback copy left once the install stands" test -e "$machine_file.previous" -o -e "$machine_file.created"
expect "machine settings: access_key" test "$(json_field "$machine_file" access_key)" = "$key"
expect "one product entry" test "$(product_entries | wc -l)" -eq 1
expect "product version in Add/Remove Programs" test "$(product_entries | cut -d' ' -f2)" = "$version"
expect "icon in Add/Remove Programs" test -s "$(product_icon "$(product_entries | cut -d' ' -f1)")"
for f in corvane-tessaly.exe corvane-tessaly-scan.exe; do
    expect_not "$f installed with debug sections" has_debug_sections "$install_dir/$f"
done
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
# (Wine's msiexec, removing the older product after the newer is registered - the order Windows
# Installer wants - also deletes the upgrade code's registration the two share, so no further
# upgrade finds this install: the same-release upgrade is checked on a fresh install below.)
msiexec /x "$(winpath "$msi")" /qn
expect "nothing left after removing the upgraded install" test ! -e "$install_dir" -a ! -e "$machine_file"
case_end

case_start msi.newer_build_of_the_same_release_replaces_the_programs
msiexec /i "$(winpath "$build5")" /qn BACKEND_URL="$url" ACCESS_KEY="$key"
expect "build 5 installed" test "$(file_version "$install_dir/corvane-tessaly.exe")" = 2.0.0.5
msiexec /i "$(winpath "$build6")" /qn /l*v "$(winpath "$logs/build6.log")"
expect "msiexec /i build 6 exit code" test $? -eq 0
expect "a package of the same version replaces the installed one: one product entry" \
    test "$(product_entries | wc -l)" -eq 1
for f in corvane-tessaly.exe corvane-tessaly-scan.exe; do
    expect "$f of build 6 in place (found $(file_version "$install_dir/$f"))" \
        test "$(file_version "$install_dir/$f")" = 2.0.0.6
done
expect "machine settings kept" test "$(json_field "$machine_file" access_key)" = "$key"
msiexec /x "$(winpath "$build6")" /qn
expect "nothing left" test ! -e "$install_dir"
case_end

finish
