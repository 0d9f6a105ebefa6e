#!/usr/bin/env bash
# Builds the two Debian packages from a configured and built CMake tree:
#   build-deb.sh BUILD_DIR OUT_DIR  ->  OUT_DIR/corvane-tessaly_V_amd64.deb, tessaly-backend_V_amd64.deb
# Files come from `cmake --install` (components agent and backend); dependencies from
# dpkg-shlibdeps; ownership root:root from dpkg-deb.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
mkdir -p "$2"
out=$(cd "$2" && pwd)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
maintainer=${CORVANE_DEB_MAINTAINER:-"Corvane Team <support@corvane.fr>"}

make_package() {
    local pkg=$1 component=$2
    local stage="$build/deb/$pkg"
    rm -rf "$stage"
    DESTDIR="$stage" cmake --install "$build" --component "$component" --prefix /usr >/dev/null

    # Optimised binaries without symbols or build notes.
    local elf=()
    while IFS= read -r -d '' f; do
        if file -b "$f" | grep -q '^ELF'; then elf+=("$f"); fi
    done < <(find "$stage" -type f -print0)
    strip --strip-unneeded --remove-section=.comment --remove-section=.note "${elf[@]}"
    chmod 0644 "$stage"/usr/lib/corvane-tessaly/*.so 2>/dev/null || true

    local doc="$stage/usr/share/doc/$pkg"
    install -d "$doc"
    install -m 0644 "$here/copyright" "$doc/copyright"
    sed -e "s/@PACKAGE@/$pkg/" -e "s/@MAINTAINER@/$maintainer/" "$here/changelog" | gzip -9n >"$doc/changelog.gz"
    chmod 0644 "$doc/changelog.gz"

    # Shared-library dependencies; dpkg-shlibdeps wants a debian/control beside it.
    local work="$build/deb/$pkg.shlibs"
    rm -rf "$work" && mkdir -p "$work/debian"
    printf 'Source: %s\n\nPackage: %s\nArchitecture: amd64\n' "$pkg" "$pkg" >"$work/debian/control"
    local depends
    depends=$(cd "$work" && dpkg-shlibdeps -O -e "${elf[@]}" 2>/dev/null | sed -n 's/^shlibs:Depends=//p')

    install -d -m 0755 "$stage/DEBIAN"
    local size
    size=$(du -sk --exclude=DEBIAN "$stage" | cut -f1)
    sed -e "s/@VERSION@/$version/" -e "s/@MAINTAINER@/$maintainer/" \
        -e "s/@INSTALLED_SIZE@/$size/" -e "s/@DEPENDS@/$depends/" \
        "$here/$pkg/control.in" >"$stage/DEBIAN/control"
    for script in config preinst postinst prerm postrm; do
        if [ -f "$here/$pkg/$script" ]; then install -m 0755 "$here/$pkg/$script" "$stage/DEBIAN/$script"; fi
    done
    if [ -f "$here/$pkg/templates" ]; then install -m 0644 "$here/$pkg/templates" "$stage/DEBIAN/templates"; fi
    if [ -d "$stage/etc" ]; then (cd "$stage" && find etc -type f | sed 's|^|/|' | sort) >"$stage/DEBIAN/conffiles"; fi
    (cd "$stage" && find . -path ./DEBIAN -prune -o -type f -printf '%P\0' | sort -z | xargs -0 md5sum) \
        >"$stage/DEBIAN/md5sums"
    chmod 0644 "$stage/DEBIAN/control" "$stage/DEBIAN/md5sums"

    local deb="$out/${pkg}_${version}_amd64.deb"
    dpkg-deb --root-owner-group -Zxz --build "$stage" "$deb" >/dev/null
    echo "$deb"
}

make_package corvane-tessaly agent
make_package tessaly-backend backend
