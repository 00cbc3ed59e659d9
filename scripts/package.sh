#!/usr/bin/env bash
# Builds what a user installs, into dist/:
#
#   korvand-panel-VERSION-windows-x64.zip   Project1.exe (and korvandctl.exe), README-windows.txt,
#                                           the licences and the program's complete source
#   qt6-base_DEBVERSION-source.tar          the Qt source Project1.exe was built from (LGPL-3)
#   korvand-panel_VERSION-1_amd64.deb       the Linux programs, built with CPack
#
#   bash scripts/package.sh [--windows-only | --deb-only]
#
# The Windows build is scripts/windows_build.sh (it builds Qt once, about 15 minutes); the Debian
# package is built in build-deb/ with Debian's hardening flags and checked with
# desktop-file-validate and lintian.
set -euo pipefail
# shellcheck source-path=SCRIPTDIR source=strict.sh
source "$(dirname "${BASH_SOURCE[0]}")/strict.sh"

root=$(cd "$(dirname "$0")/.." && pwd)
dist=$root/dist
cd "$root"

what=all
case "${1:-}" in
    "") ;;
    --windows-only) what=windows ;;
    --deb-only) what=deb ;;
    *) echo "usage: bash scripts/package.sh [--windows-only | --deb-only]" >&2; exit 2 ;;
esac

say() { printf 'package: %s\n' "$*"; }

version=$(sed -n 's/^project(korvand VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { say "no version in CMakeLists.txt"; exit 1; }

bash scripts/setup.sh --package </dev/null
missing=()
for tool in zip lintian desktop-file-validate dpkg-buildflags git; do
    command -v "$tool" >/dev/null || missing+=("$tool")
done
if [ ${#missing[@]} -ne 0 ]; then
    say "missing: ${missing[*]} (apt-get install zip lintian desktop-file-utils dpkg-dev git)"
    exit 1
fi
mkdir -p "$dist"

# The program's source as committed, with any uncommitted change to a tracked file included, so
# that it matches what was just built.
source_archive() {
    local out=$1 tree
    tree=$(git stash create 2>/dev/null || true)
    tree=${tree:-HEAD}
    if [ -n "$(git status --porcelain --untracked-files=normal | grep '^??' || true)" ]; then
        say "note: untracked files are not in the source archive:"
        git status --porcelain --untracked-files=normal | grep '^??' | sed 's/^/    /'
    fi
    git archive --format=tar.gz --prefix="korvand-panel-$version/" -o "$out" "$tree"
}

crlf() { sed 's/\r*$/\r/' "$1" >"$2"; }

windows_package() {
    # The notices of the code inside Qt are written for one Qt source; a new one needs them anew.
    local qt_deb_version
    qt_deb_version=$(dpkg-query -W -f='${source:Version}' qt6-base-dev)
    grep -q "Debian source $qt_deb_version)" packaging/windows/qt-third-party.txt || {
        say "packaging/windows/qt-third-party.txt is not for Qt $qt_deb_version: update it"
        exit 1
    }
    bash scripts/windows_build.sh
    local build=${KORVAND_WINDOWS_BUILD:-$root/build-windows}
    local prefix stage name=korvand-panel-$version-windows-x64
    prefix=$(bash scripts/windows_build.sh --print-prefix)
    stage=$build/package/$name
    rm -rf "$build/package"
    mkdir -p "$stage/licenses" "$stage/source"

    local exes=() exe built
    for exe in Project1 korvandctl; do
        built=$(find "$build" -name "$exe.exe" -type f -not -path '*/CMakeFiles/*' \
            -not -path '*/package/*' | head -n 1)
        [ -n "$built" ] || continue
        exes+=("$exe")
        x86_64-w64-mingw32-strip -o "$stage/$exe.exe" "$built"
    done
    [ "${exes[0]-}" = Project1 ] || { say "no Project1.exe in $build"; exit 1; }

    crlf packaging/windows/README-windows.txt "$stage/README-windows.txt"
    crlf LICENSE "$stage/LICENSE.txt"
    crlf /usr/share/common-licenses/LGPL-3 "$stage/licenses/LGPL-3.txt"
    crlf /usr/share/common-licenses/GPL-3 "$stage/licenses/GPL-3.txt"
    third_party_notices "${exes[@]}" >"$build/package/THIRD-PARTY.txt"
    crlf "$build/package/THIRD-PARTY.txt" "$stage/THIRD-PARTY.txt"
    source_archive "$stage/source/korvand-panel-$version-source.tar.gz"

    rm -f "$dist/$name.zip"
    (cd "$build/package" && zip -q -X -r -9 "$dist/$name.zip" "$name")
    qt_source "$prefix"
}

# The notices of everything the .exe files contain besides our own code.
third_party_notices() {
    local rule
    rule=$(printf '%.0s#' {1..78})
    cat <<EOF
Third-party code in the Korvand v1 panel for Windows
====================================================

The programs ($(printf '%s.exe ' "$@" | sed 's/ $//')) are linked statically. Besides the
panel's own code (MIT licence, LICENSE.txt) they contain:

- Qt 6.4.2 (qtbase: Qt Core, Qt GUI, Qt Widgets, Qt Network and the Windows
  platform plugin), The Qt Company Ltd. and other contributors, under the GNU
  Lesser General Public License version 3 (licenses/LGPL-3.txt and
  licenses/GPL-3.txt). The Qt source used is distributed beside this zip as
  qt6-base_*-source.tar; README-windows.txt says how to rebuild the program
  with another Qt.
- Code from other projects inside Qt: section 1.
- The MinGW-w64 runtime and winpthreads: section 2.
- GCC's runtime libraries (libgcc, libstdc++), under the GNU General Public
  License version 3 with the GCC Runtime Library Exception: section 3.
EOF
    if [ "$#" -gt 1 ]; then
        echo "- CLI11 (in korvandctl.exe): section 4."
    fi
    printf '\n%s\n1. Inside Qt\n%s\n\n' "$rule" "$rule"
    sed -n '/^Code from other projects/,$p' packaging/windows/qt-third-party.txt
    printf '\n%s\n2. MinGW-w64 (Debian package mingw-w64-common %s)\n%s\n\n' "$rule" \
        "$(dpkg-query -W -f='${Version}' mingw-w64-common)" "$rule"
    cat /usr/share/doc/mingw-w64-common/copyright
    printf '\n%s\n3. GCC runtime libraries (Debian package gcc-mingw-w64-base %s)\n%s\n\n' "$rule" \
        "$(dpkg-query -W -f='${Version}' gcc-mingw-w64-base)" "$rule"
    echo "libgcc and libstdc++ are under the GNU General Public License version 3"
    echo "(licenses/GPL-3.txt) with this exception:"
    echo
    sed -n '/^GCC RUNTIME LIBRARY EXCEPTION/,/^presumption that third-party software is unaffected/p' \
        /usr/share/doc/gcc-mingw-w64-base/copyright
    echo "requirements of the license of GCC."
    if [ "$#" -gt 1 ]; then
        printf '\n%s\n4. CLI11\n%s\n\n' "$rule" "$rule"
        cat /usr/share/doc/libcli11-dev/copyright
    fi
}

# The exact Qt source the .exe was built from, as one file beside the zip.
qt_source() {
    local prefix=$1 deb_version src out
    deb_version=$(dpkg-query -W -f='${source:Version}' qt6-base-dev)
    src=${KORVAND_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/korvand}/src/qt6-base_$deb_version
    out=$dist/qt6-base_$deb_version-source.tar
    if [ ! -f "$prefix/share/korvand/qt-build.txt" ]; then
        say "no record of the Qt build in $prefix (KORVAND_QT_PREFIX?): ship its source yourself"
        return
    fi
    local stage
    stage=$(mktemp -d)
    mkdir -p "$stage/qt6-base_$deb_version-source"
    cp "$src"/* "$stage/qt6-base_$deb_version-source/"
    cp -r "$prefix/share/korvand/patches" "$stage/qt6-base_$deb_version-source/patches-applied"
    {
        echo "The Qt source of Project1.exe (korvand-panel $version for Windows)."
        echo
        echo "qt6-base_*.dsc, *.orig.tar.xz and *.debian.tar.xz are Debian's qt6-base source"
        echo "package. Unpack it without Debian's patches, apply those in patches-applied/ (the"
        echo "security fixes, in the order below) and configure it as below:"
        echo
        echo "    dpkg-source --skip-patches -x qt6-base_$deb_version.dsc qtbase"
        echo "    cd qtbase && for p in <the patches below>; do patch -p1 < ../patches-applied/\$p; done"
        echo
        cat "$prefix/share/korvand/qt-build.txt"
        echo
        echo "scripts/windows_build.sh in the program's source does all of this."
    } >"$stage/qt6-base_$deb_version-source/BUILD.txt"
    tar -C "$stage" --owner=0 --group=0 --sort=name -cf "$out" "qt6-base_$deb_version-source"
    rm -rf "$stage"
}

deb_package() {
    local build=$root/build-deb
    mkdir -p "$build"
    # Debian's own compiler and linker flags, hardening included.
    local cxxflags ldflags
    cxxflags="$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get CPPFLAGS)"
    cxxflags+=" $(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get CXXFLAGS)"
    ldflags=$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get LDFLAGS)
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DKORVAND_BUILD_TESTS=OFF -DKORVAND_BUILD_BENCH=OFF \
        -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON \
        -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" >"$build/configure.log" 2>&1 ||
        { cat "$build/configure.log"; exit 1; }
    local targets=(Project1 korvand-sim korvand-scpid korvand_package_files)
    if cmake --build "$build" --target help | grep -q '^korvandctl:'; then
        targets+=(korvandctl)
    fi
    cmake --build "$build" --target "${targets[@]}"
    rm -f "$build"/*.deb
    (cd "$build" && cpack -G DEB >cpack.log 2>&1) || { cat "$build/cpack.log"; exit 1; }
    local deb
    deb=$(ls "$build"/*.deb)
    rm -f "$dist"/korvand-panel_*.deb
    cp "$deb" "$dist/"
    deb=$dist/$(basename "$deb")

    desktop-file-validate packaging/korvand-panel.desktop
    say "lintian $(basename "$deb")"
    local report status=0
    report=$(lintian --pedantic --fail-on error,warning "$deb" 2>&1) || status=$?
    grep -v '^running with root privileges' <<<"$report" || true
    [ "$status" -eq 0 ] || { say "lintian found problems (above)"; exit 1; }
}

[ "$what" = deb ] || windows_package
[ "$what" = windows ] || deb_package

say "done:"
ls -l "$dist"
