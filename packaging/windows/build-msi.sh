#!/usr/bin/env bash
# Builds the Windows installer with wixl:
#   build-msi.sh BIN_DIR OUT.msi [VERSION]
# BIN_DIR holds corvane-tessaly.exe and corvane-tessaly-scan.exe (mingw-w64 build). The installer
# gets stripped copies of them (BIN_DIR keeps the ones with debug sections, for crash analysis),
# Authenticode-signed as sign.sh says (CORVANE_SIGN_PFX...; unsigned without a certificate), and
# is signed itself last.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
bin=$(cd "$1" && pwd)
out=$2
version=${3:-$(sed -n 's/^project([a-z_]* VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")}
# The programs' build number is the commit count unless CORVANE_BUILD_NUMBER gives one: a shallow
# clone counts only the commits it fetched, and its package would not replace a newer install.
if [ -z "${CORVANE_BUILD_NUMBER:-}" ] &&
    [ "$(git -C "$root" rev-parse --is-shallow-repository 2>/dev/null)" = true ]; then
    echo "refusing to package from a shallow clone: its commit count is no build number; set CORVANE_BUILD_NUMBER or fetch the whole history (git fetch --unshallow)" >&2
    exit 1
fi
mkdir -p "$(dirname "$out")"
out=$(cd "$(dirname "$out")" && pwd)/$(basename "$out")
stage="$out.stage"
rm -rf "$stage" && mkdir -p "$stage"

programs=(corvane-tessaly.exe corvane-tessaly-scan.exe)
for program in "${programs[@]}"; do
    x86_64-w64-mingw32-strip --strip-all -o "$stage/$program" "$bin/$program"
done
# The icon shown in Add/Remove Programs and on the shortcut.
if [ -f "$root/assets/icons/corvane-tessaly.ico" ]; then
    cp "$root/assets/icons/corvane-tessaly.ico" "$stage/corvane-tessaly.ico"
else
    convert "$root/assets/icons/corvane-tessaly.png" -define icon:auto-resize=256,48,32,16 "$stage/corvane-tessaly.ico"
fi
cat "$root/packaging/debian/copyright" "$here/runtime-licences.txt" | sed 's/$/\r/' >"$stage/LICENCES.txt"
x86_64-w64-mingw32-gcc-posix -O2 -Wall -Wextra -shared -static-libgcc -s \
    -o "$stage/machine_settings_ca.dll" "$here/machine_settings_ca.c" "$here/agent_sessions_ca.c" \
    -lmsi -ladvapi32 -lwtsapi32 -luserenv
# Signed before they are packed: Windows checks the programs and the custom action (run as
# SYSTEM) as installed, not only the package.
"$here/sign.sh" "$stage/${programs[0]}" "$stage/${programs[1]}" "$stage/machine_settings_ca.dll"

(cd "$stage" && wixl -a x64 -D Version="$version" -o "$out" "$here/corvane-tessaly.wxs")

# What wixl cannot say: the deployment properties reach the elevated part of the install, the
# two actions that carry the key hide their data (msidbCustomActionTypeHideTarget, 0x2000), and
# the older version is removed once the newer is in place (between InstallExecute and
# InstallFinalize), so the components both share stay.
sql() { msibuild "$out" -q "$1"; }
sql "UPDATE \`Property\` SET \`Value\` = 'WIX_DOWNGRADE_DETECTED;WIX_UPGRADE_DETECTED;BACKEND_URL;ACCESS_KEY;COMMAND_KEYS' WHERE \`Property\` = 'SecureCustomProperties'"
for action in SetWriteMachineSettings WriteMachineSettings; do
    type=$(msiinfo export "$out" CustomAction | tr -d '\r' | awk -F'\t' -v a="$action" '$1 == a { print $2 }')
    sql "UPDATE \`CustomAction\` SET \`Type\` = $((type | 0x2000)) WHERE \`Action\` = '$action'"
done
# A rebuilt package of the same version replaces the installed one too (VersionMaxInclusive, 0x200),
# instead of leaving two entries in Add/Remove Programs.
upgrade_code=$(msiinfo export "$out" Property | tr -d '\r' | awk -F'\t' '$1 == "UpgradeCode" { print $2 }')
sql "DELETE FROM \`Upgrade\` WHERE \`ActionProperty\` = 'WIX_UPGRADE_DETECTED'"
sql "INSERT INTO \`Upgrade\` (\`UpgradeCode\`, \`VersionMax\`, \`Attributes\`, \`ActionProperty\`) VALUES ('$upgrade_code', '$version', $((0x1 | 0x200)), 'WIX_UPGRADE_DETECTED')"
# InstallExecute runs the installation script first; without it the removal would sit inside the
# same script, the order Windows Installer documents as failing.
sql "UPDATE \`InstallExecuteSequence\` SET \`Sequence\` = 6500 WHERE \`Action\` = 'RemoveExistingProducts'"
sql "DELETE FROM \`InstallExecuteSequence\` WHERE \`Action\` = 'InstallExecute'"
sql "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Sequence\`) VALUES ('InstallExecute', 6499)"
# wixl numbers Before/After loosely: the settings are read, then scheduled, right after InstallInitialize.
sql "UPDATE \`InstallExecuteSequence\` SET \`Sequence\` = 1510 WHERE \`Action\` = 'ReadMachineSettings'"
sql "UPDATE \`InstallExecuteSequence\` SET \`Sequence\` = 1520 WHERE \`Action\` = 'SetWriteMachineSettings'"
sql "UPDATE \`InstallExecuteSequence\` SET \`Sequence\` = 3510 WHERE \`Action\` = 'SetRemoveMachineSettings'"
sql "UPDATE \`InstallExecuteSequence\` SET \`Sequence\` = 3520 WHERE \`Action\` = 'RemoveMachineSettings'"
# After the files: the protected folder, then the settings between their rollback and commit, then
# the key forgotten. wixl cannot mark rollback (0x500) and commit (0x600) actions: set here.
sequence=4001
for action in SetPrepareMachineSettingsFolder PrepareMachineSettingsFolder SetRollbackMachineSettings \
    RollbackMachineSettings WriteMachineSettings SetCommitMachineSettings CommitMachineSettings \
    ForgetDeploymentKeyData ForgetDeploymentKey; do
    sql "UPDATE \`InstallExecuteSequence\` SET \`Sequence\` = $sequence WHERE \`Action\` = '$action'"
    sequence=$((sequence + 1))
done
for entry in RollbackMachineSettings:0x500 CommitMachineSettings:0x600; do
    type=$(msiinfo export "$out" CustomAction | tr -d '\r' | awk -F'\t' -v a="${entry%%:*}" '$1 == a { print $2 }')
    sql "UPDATE \`CustomAction\` SET \`Type\` = $((type | ${entry#*:})) WHERE \`Action\` = '${entry%%:*}'"
done
# The agents of every session end before the files in use are looked for, and start again once
# the new version is in place.
validate=$(msiinfo export "$out" InstallExecuteSequence | tr -d '\r' | awk -F'\t' '$1 == "InstallValidate" { print $3 }')
finalize=$(msiinfo export "$out" InstallExecuteSequence | tr -d '\r' | awk -F'\t' '$1 == "InstallFinalize" { print $3 }')
sql "UPDATE \`InstallExecuteSequence\` SET \`Sequence\` = $((validate - 1)) WHERE \`Action\` = 'StopAgents'"
sql "UPDATE \`InstallExecuteSequence\` SET \`Sequence\` = $((finalize + 1)) WHERE \`Action\` = 'StartAgents'"
# The programs carry their own file version in the File table (wixl leaves it empty), so Windows
# Installer replaces them by version, not by file dates. Its fourth field is the build number:
# a newer build of the same release replaces the files of an older one.
file_version() {  # the fixed file version of a Windows program, "a.b.c.d"
    python3 - "$1" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
at = data.find(struct.pack("<I", 0xFEEF04BD))
if at < 0:
    sys.exit("no version resource in " + sys.argv[1])
ms, ls = struct.unpack_from("<II", data, at + 8)
print(f"{ms >> 16}.{ms & 0xFFFF}.{ls >> 16}.{ls & 0xFFFF}")
PY
}
for entry in AgentExe:corvane-tessaly.exe ScannerExe:corvane-tessaly-scan.exe; do
    stamped=$(file_version "$stage/${entry#*:}")
    sql "UPDATE \`File\` SET \`Version\` = '$stamped' WHERE \`File\` = '${entry%%:*}'"
done
# The Start-menu shortcut carries the agent's AppUserModelID (MSI 5.0 shortcut properties), so
# Windows attributes the tray's notifications to the application's shortcut and name. wixl has no
# element for the table; an installer that cannot set it warns (1946) and goes on.
app_id=$(sed -n 's/.*kAppIdentifier = "\([^"]*\)";.*/\1/p' "$root/agent/notifications.hpp")
[ -n "$app_id" ] || { echo "no application identifier in agent/notifications.hpp" >&2; exit 1; }
sql "CREATE TABLE \`MsiShortcutProperty\` (\`MsiShortcutProperty\` CHAR(72) NOT NULL, \`Shortcut_\` CHAR(72) NOT NULL, \`PropertyKey\` CHAR(0) NOT NULL, \`PropVariantValue\` CHAR(0) NOT NULL PRIMARY KEY \`MsiShortcutProperty\`)"
sql "INSERT INTO \`MsiShortcutProperty\` (\`MsiShortcutProperty\`, \`Shortcut_\`, \`PropertyKey\`, \`PropVariantValue\`) VALUES ('AgentShortcutAppId', 'AgentShortcut', 'System.AppUserModel.ID', '$app_id')"
# Last: any change to the package after this would break its signature.
"$here/sign.sh" "$out"
rm -rf "$stage"
echo "$out"
