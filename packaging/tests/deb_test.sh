#!/usr/bin/env bash
# The Debian packages: metadata and contents, lintian, the backend's unit, and a real dpkg
# install, upgrade, removal and purge in a throw-away root under WORK_DIR (maintainer scripts run
# with DPKG_ROOT set, so nothing outside WORK_DIR changes):
#   deb_test.sh DEB_DIR WORK_DIR
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root_src=$(cd "$here/../.." && pwd)
. "$here/lib.sh"

debs=$(cd "$1" && pwd)
work=$(mkdir -p "$2" && cd "$2" && pwd)
version=$(sed -n 's/^project([a-z_]* VERSION \([0-9.]*\).*/\1/p' "$root_src/CMakeLists.txt")
agent_deb="$debs/corvane-tessaly_${version}_amd64.deb"
backend_deb="$debs/tessaly-backend_${version}_amd64.deb"
logs="$work/logs"
rm -rf "$work/root" "$work/unit" "$work"/backend.db* "$logs" && mkdir -p "$logs"

field() { dpkg-deb -f "$1" "$2"; }
contents() { dpkg-deb -c "$1" | awk '{ print $2, $6 }'; }  # owner path
depends_on() { dpkg-deb -f "$1" Depends | tr ',' '\n' | sed 's/^ *//; s/ .*//' | grep -qFx "$2"; }
has_path() { contents "$1" | awk '{ print $2 }' | grep -qx "$2"; }

case_start deb.agent_metadata_and_contents
expect "package file" test -s "$agent_deb"
expect "Package" test "$(field "$agent_deb" Package)" = corvane-tessaly
expect "Version" test "$(field "$agent_deb" Version)" = "$version"
expect "Architecture" test "$(field "$agent_deb" Architecture)" = amd64
for dep in libc6 libstdc++6 libcurl4 libnotify4 libgtk-3-0 libwebkit2gtk-4.1-0 libayatana-appindicator3-1; do
    expect "Depends on $dep" depends_on "$agent_deb" "$dep"
done
for path in ./usr/bin/corvane-tessaly ./usr/bin/corvane-tessaly-scan \
    ./usr/lib/corvane-tessaly/libcorvane-window.so \
    ./usr/share/applications/com.corvane.tessaly.desktop \
    ./usr/share/icons/hicolor/256x256/apps/com.corvane.tessaly.png \
    ./etc/xdg/autostart/com.corvane.tessaly.desktop \
    ./usr/share/doc/corvane-tessaly/copyright ./usr/share/doc/corvane-tessaly/changelog.gz; do
    expect "contains $path" has_path "$agent_deb" "$path"
done
expect "every file owned by root" test -z "$(contents "$agent_deb" | awk '$1 != "root/root"')"
expect_not "a file outside /usr and /etc" grep -qvE '^\./($|usr/|etc/)' <<<"$(contents "$agent_deb" | awk '{ print $2 }')"
expect "debconf questions" test -n "$(dpkg-deb -I "$agent_deb" templates 2>/dev/null)"
expect "binaries stripped" test -z "$(dpkg-deb --fsys-tarfile "$agent_deb" | tar -xO ./usr/bin/corvane-tessaly | file - | grep 'not stripped')"
case_end

case_start deb.backend_metadata_and_contents
expect "package file" test -s "$backend_deb"
expect "Package" test "$(field "$backend_deb" Package)" = tessaly-backend
expect "Version" test "$(field "$backend_deb" Version)" = "$version"
for dep in libsqlite3-0 libssl3 systemd; do
    expect "Depends on $dep" depends_on "$backend_deb" "$dep"
done
for path in ./usr/bin/tessaly-backend ./lib/systemd/system/tessaly-backend.service \
    ./usr/lib/sysusers.d/tessaly-backend.conf ./etc/default/tessaly-backend \
    ./usr/share/doc/tessaly-backend/copyright; do
    expect "contains $path" has_path "$backend_deb" "$path"
done
expect "/etc/default/tessaly-backend is a conffile" grep -qx /etc/default/tessaly-backend <<<"$(dpkg-deb -I "$backend_deb" conffiles)"
expect_not "the agent's files in the backend package" grep -q corvane-tessaly <<<"$(contents "$backend_deb")"
case_end

case_start deb.lintian_clean
for deb in "$agent_deb" "$backend_deb"; do
    lintian --fail-on error --tag-display-limit 0 "$deb" >"$logs/lintian-$(basename "$deb").txt" 2>&1 ||
        fail "lintian errors in $(basename "$deb"): $(grep '^E:' "$logs/lintian-$(basename "$deb").txt" | head -5)"
done
case_end

case_start deb.backend_unit_verifies
unit_dir="$work/unit"
rm -rf "$unit_dir" && mkdir -p "$unit_dir"
dpkg-deb -x "$backend_deb" "$unit_dir"
# Verified in the package's own tree (its ExecStart names /usr/bin/tessaly-backend), beside this
# machine's systemd units (the targets it refers to).
cp -rn /lib/systemd/system/. "$unit_dir/lib/systemd/system/"
systemd-analyze verify --man=no --root="$unit_dir" /lib/systemd/system/tessaly-backend.service >"$logs/verify.txt" 2>&1 ||
    fail "systemd-analyze verify: $(head -c 400 "$logs/verify.txt")"
# Exposure (0 = locked down, 10 = unprotected): systemd rates this unit "OK" below 2.
systemd-analyze security --offline=yes --root="$unit_dir" --threshold=20 tessaly-backend.service >"$logs/security.txt" 2>&1 ||
    fail "systemd-analyze security: $(tail -1 "$logs/security.txt")"
unit="$unit_dir/lib/systemd/system/tessaly-backend.service"
for line in User=tessaly-backend StateDirectory=tessaly-backend NoNewPrivileges=yes ProtectSystem=strict; do
    expect "unit has $line" grep -qx "$line" "$unit"
done
expect "database in /var/lib/tessaly-backend" grep -q -- "--db /var/lib/tessaly-backend/backend.db" "$unit"
case_end

# A throw-away root that knows this machine's packages, so the dependencies must resolve.
R="$work/root"
mkdir -p "$R/var/lib/dpkg/info" "$R/var/lib/dpkg/updates" "$R/etc" "$R/home/user/.config/corvane-tessaly"
cp /var/lib/dpkg/status "$R/var/lib/dpkg/status"
: >"$R/var/lib/dpkg/available"
: >"$R/etc/passwd"; : >"$R/etc/group"; : >"$R/etc/shadow"; : >"$R/etc/gshadow"
echo '{"base_url": "http://user.example"}' >"$R/home/user/.config/corvane-tessaly/config.json"
# debconf honours DPKG_ROOT: its settings and answers are the throw-away root's.
mkdir -p "$R/var/cache/debconf"
cp /etc/debconf.conf "$R/etc/debconf.conf"
export DEBIAN_FRONTEND=noninteractive
dpkg_root() { dpkg --root="$R" --force-script-chrootless --force-not-root --log="$logs/dpkg.log" "$@" >>"$logs/dpkg.out" 2>&1; }
url="https://support.example.fr"
key='eyJhbGciOiJIUzI1NiJ9.deb-test.k3y"with\quote'
settings="$R/etc/corvane-tessaly/config.json"
json_field() { python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))[sys.argv[2]])' "$1" "$2"; }

case_start deb.install_with_preseeded_settings
printf 'corvane-tessaly corvane-tessaly/backend_url string %s\ncorvane-tessaly corvane-tessaly/access_key password %s\n' \
    "$url" "$key" | DPKG_ROOT="$R" debconf-set-selections >>"$logs/dpkg.out" 2>&1
dpkg_root -i "$agent_deb" "$backend_deb"
expect "dpkg -i exit code" test $? -eq 0
for pkg in corvane-tessaly tessaly-backend; do
    expect "$pkg installed" grep -q "install ok installed" <<<"$(dpkg --root="$R" -s "$pkg" 2>/dev/null)"
done
for path in usr/bin/corvane-tessaly usr/bin/corvane-tessaly-scan usr/lib/corvane-tessaly/libcorvane-window.so \
    usr/share/applications/com.corvane.tessaly.desktop etc/xdg/autostart/com.corvane.tessaly.desktop \
    usr/share/icons/hicolor/256x256/apps/com.corvane.tessaly.png usr/bin/tessaly-backend \
    lib/systemd/system/tessaly-backend.service; do
    expect "/$path in place" test -s "$R/$path"
done
expect "machine settings: base_url" test "$(json_field "$settings" base_url)" = "$url"
expect "machine settings: access_key" test "$(json_field "$settings" access_key)" = "$key"
expect "machine settings readable by all, writable by root" test "$(stat -c %a "$settings")" = 644
expect "debconf's answers in the throw-away root" test -s "$R/var/cache/debconf/config.dat"
expect_not "the key left in debconf's answers" grep -rqF "k3y" "$R/var/cache/debconf"
expect "backend user created" grep -q '^tessaly-backend:' "$R/etc/passwd"
expect "backend service enabled" test -L "$R/etc/systemd/system/multi-user.target.wants/tessaly-backend.service"
expect "installed agent answers --version" test "$("$R/usr/bin/corvane-tessaly" --version)" = "$version"
# Without a display the window cannot open, but the module must have been found and loaded.
env -u DISPLAY -u WAYLAND_DISPLAY timeout 60 "$R/usr/bin/corvane-tessaly" >"$logs/window.out" 2>&1
expect_not "installed agent cannot find its window module" grep -q "cannot load the window module" "$logs/window.out"
# The packaged backend serves and signs keys (its unit cannot be started without systemd here).
"$R/usr/bin/tessaly-backend" serve --port 0 --db "$work/backend.db" >"$logs/backend.out" 2>&1 &
backend_pid=$!
wait_for 30 grep -q "Listening on http://127.0.0.1:" "$logs/backend.out" || fail "installed backend does not listen"
kill "$backend_pid" 2>/dev/null; wait "$backend_pid" 2>/dev/null
expect "installed backend signs a key" test -n "$("$R/usr/bin/tessaly-backend" keygen --db "$work/backend.db" 2>/dev/null)"
case_end

case_start deb.reinstall_without_answers_keeps_settings
dpkg_root -i "$agent_deb"
expect "dpkg -i exit code" test $? -eq 0
expect "machine settings kept" test "$(json_field "$settings" access_key)" = "$key"
case_end

case_start deb.remove_then_purge
dpkg_root --remove corvane-tessaly tessaly-backend
expect "dpkg --remove exit code" test $? -eq 0
expect_not "agent left after remove" test -e "$R/usr/bin/corvane-tessaly"
# The autostart entry is a conffile, kept until purge; TryExec makes sessions skip it meanwhile.
expect "autostart entry inert after remove" grep -qx "TryExec=corvane-tessaly" "$R/etc/xdg/autostart/com.corvane.tessaly.desktop"
expect "machine settings kept until purge" test -s "$settings"
dpkg_root --purge corvane-tessaly tessaly-backend
expect "dpkg --purge exit code" test $? -eq 0
expect_not "machine settings left after purge" test -e "$R/etc/corvane-tessaly"
expect_not "backend defaults left after purge" test -e "$R/etc/default/tessaly-backend"
expect_not "service link left after purge" test -e "$R/etc/systemd/system/multi-user.target.wants/tessaly-backend.service"
expect "no packaged file left" test -z "$(find "$R/usr" "$R/lib" "$R/etc" \( -name '*corvane*' -o -name '*tessaly*' \) 2>/dev/null)"
expect "the user's own settings are kept" test -s "$R/home/user/.config/corvane-tessaly/config.json"
case_end

finish
