#!/usr/bin/env bash
# The Windows build of the whole panel, cross-built here with MinGW-w64 against a static Qt.
#
#   bash scripts/windows_build.sh                 Qt (once), then Project1.exe, korvandctl.exe and
#                                                 the window tests into build-windows/
#   bash scripts/windows_build.sh --qt-only       only the Qt step
#   bash scripts/windows_build.sh --print-prefix  print where this Qt is (or would be) installed
#
#   KORVAND_QT_PREFIX=DIR   use the static Qt for x86_64-w64-mingw32 installed in DIR (your own
#                           build of it, say) instead of building one
#
# Qt is Debian's own qtbase source (`apt-get source qt6-base`, the version of the installed
# qt6-base-dev, whose moc and rcc serve as host tools) with Debian's security patches applied,
# built as static libraries for x86_64-w64-mingw32. It is installed outside the repository, in
#   ${XDG_CACHE_HOME:-~/.cache}/korvand/qt-<version>-mingw-<hash>
# where the hash covers the source version, the patches, the configure options and the compiler;
# it is built again only when one of those changes. Its build tree (about 2 GB) is deleted after
# the install. The downloaded source stays in .../korvand/src/ for scripts/package.sh.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
steps_name=windows-build
# shellcheck source-path=SCRIPTDIR source=steps.sh
source "$root/scripts/steps.sh"
cache=${KORVAND_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/korvand}
out=${KORVAND_WINDOWS_BUILD:-$root/build-windows}
jobs=${KORVAND_JOBS:-$(nproc)}
triple=x86_64-w64-mingw32
toolchain=$root/win/mingw-w64.cmake

mode=all
case "${1:-}" in
    "") ;;
    --qt-only) mode=qt ;;
    --print-prefix) mode=prefix ;;
    *) echo "usage: bash scripts/windows_build.sh [--qt-only | --print-prefix]" >&2; exit 2 ;;
esac

say() { printf 'windows-build: %s\n' "$*" >&2; }
as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

if [ "$mode" != prefix ]; then
    step "installing the packages the build needs"
    bash "$root/scripts/setup.sh" --windows </dev/null
fi

# The host Qt gives the tools (moc, rcc, uic) and must be the same version as the one built.
qt_deb_version=$(dpkg-query -W -f='${source:Version}' qt6-base-dev 2>/dev/null) ||
    { say "qt6-base-dev is not installed (bash scripts/setup.sh)"; exit 1; }
qt_version=${qt_deb_version%%+*}        # 6.4.2+dfsg-10 -> 6.4.2
qt_upstream=${qt_deb_version%-*}        # 6.4.2+dfsg
srcdir=$cache/src/qt6-base_$qt_deb_version

# Static libraries and runtime; only what the panel and its tests use. The bundled third-party
# code (zlib, libpng, freetype, harfbuzz, pcre2, double-conversion) goes into the .exe, and its
# licences into THIRD-PARTY.txt. Debian's tarball has no wintab (tablet events), and 6.4.2 does
# not link the platform plugin without direct2d, so only direct2d 1.1 is off. Qt Network is there
# for the SCPI server's plain TCP on 127.0.0.1: no TLS (no OpenSSL to link, and Schannel would
# be a plugin in every .exe), no GSSAPI/SSPI logins, no system proxy lookups, no Network List
# Manager plugin, and no built-in public suffix list (MPL data and libpsl, for cookies only).
qt_options=(
    -DCMAKE_BUILD_TYPE=Release
    -DBUILD_SHARED_LIBS=OFF
    -DFEATURE_static_runtime=ON
    -DQT_BUILD_EXAMPLES=OFF
    -DQT_BUILD_TESTS=OFF
    -DFEATURE_testlib=ON
    -DFEATURE_opengl=OFF
    -DINPUT_opengl=no
    -DFEATURE_vulkan=OFF
    -DFEATURE_dbus=OFF
    -DFEATURE_sql=OFF
    -DFEATURE_network=ON
    -DFEATURE_ssl=OFF
    -DFEATURE_dtls=OFF
    -DFEATURE_ocsp=OFF
    -DFEATURE_openssl=OFF
    -DINPUT_openssl=no
    -DFEATURE_schannel=OFF
    -DFEATURE_gssapi=OFF
    -DFEATURE_sspi=OFF
    -DFEATURE_libproxy=OFF
    -DFEATURE_system_proxies=OFF
    -DFEATURE_brotli=OFF
    -DFEATURE_sctp=OFF
    -DFEATURE_networklistmanager=OFF
    -DFEATURE_topleveldomain=OFF
    -DFEATURE_printsupport=OFF
    -DFEATURE_concurrent=OFF
    -DFEATURE_xml=OFF
    -DFEATURE_icu=OFF
    -DFEATURE_zstd=OFF
    -DFEATURE_jpeg=OFF
    -DFEATURE_system_zlib=OFF
    -DFEATURE_system_png=OFF
    -DFEATURE_system_freetype=OFF
    -DFEATURE_system_harfbuzz=OFF
    -DFEATURE_system_pcre2=OFF
    -DFEATURE_system_doubleconversion=OFF
    -DFEATURE_tabletevent=OFF
    -DFEATURE_direct2d1_1=OFF
)

# Only the security fixes from Debian's series; its other patches are about Debian's own builds.
qt_patch_pattern='^cve-'

compiler_id() {
    printf '%s %s\n' "$("$triple-g++-posix" -dumpfullversion)" \
        "$(dpkg-query -W -f='${Version}' g++-mingw-w64-x86-64-posix 2>/dev/null || true)"
}

qt_hash=$(
    {
        echo "$qt_deb_version"
        echo "patches: $qt_patch_pattern"
        printf '%s\n' "${qt_options[@]}"
        grep -v -e '^[[:space:]]*#' -e '^[[:space:]]*$' "$toolchain"
        compiler_id 2>/dev/null || true
    } | sha256sum | cut -c1-12
)
prefix=${KORVAND_QT_PREFIX:-$cache/qt-$qt_version-mingw-$qt_hash}
stamp=$prefix/share/korvand/qt-build.txt

if [ "$mode" = prefix ]; then
    echo "$prefix"
    exit 0
fi

# --- the Qt source --------------------------------------------------------------------------------

# Source packages for the suites already in use: one extra sources file, same URIs and suites.
enable_deb_src() {
    # shellcheck disable=SC2016  # apt's own field syntax, not the shell's
    if apt-get indextargets --format '$(CREATED_BY)' 2>/dev/null | grep -qx Sources; then
        return
    fi
    local list=/etc/apt/sources.list.d/korvand-deb-src.sources text=""
    shopt -s nullglob
    for f in /etc/apt/sources.list.d/*.sources; do
        [ "$f" = "$list" ] && continue
        text+=$(awk 'BEGIN { RS = ""; ORS = "\n\n" }
                     /(^|\n)Types:[^\n]*deb([ \n]|$)/ { gsub(/Types:[^\n]*/, "Types: deb-src"); print }' "$f")
        text+=$'\n\n'
    done
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -f "$f" ] || continue
        text+=$(awk '$1 == "deb" { uris = ""; suites = ""; comps = "";
                                   i = 2; if ($2 ~ /^\[/) { while ($i !~ /\]$/) i++; i++ }
                                   printf "Types: deb-src\nURIs: %s\nSuites: %s\nComponents:", $i, $(i + 1);
                                   for (j = i + 2; j <= NF; j++) printf " %s", $j; printf "\n\n" }' "$f")
        text+=$'\n'
    done
    shopt -u nullglob
    [ -n "${text//[[:space:]]/}" ] || { say "no apt sources found to add deb-src for"; exit 1; }
    say "enabling source packages in $list"
    printf '%s\n' "$text" | as_root tee "$list" >/dev/null
    as_root apt-get update -qq
}

fetch_qt_source() {
    local dsc=$srcdir/qt6-base_$qt_deb_version.dsc
    if [ -f "$dsc" ] && [ -f "$srcdir/qt6-base_$qt_upstream.orig.tar.xz" ]; then
        return
    fi
    step "fetching Debian's qt6-base $qt_deb_version source into $srcdir"
    enable_deb_src
    mkdir -p "$srcdir"
    (cd "$srcdir" && apt-get source --download-only "qt6-base=$qt_deb_version" >/dev/null 2>&1) ||
        (cd "$srcdir" && apt-get source --download-only "qt6-base=$qt_deb_version")
}

# --- Qt ---------------------------------------------------------------------------------------------

build_qt() {
    fetch_qt_source
    local work=$cache/build-qt-$qt_version-$qt_hash
    local log=$cache/qt-$qt_version-mingw-$qt_hash.log
    rm -rf "$work" "$prefix"
    mkdir -p "$work"
    step "building Qt $qt_version for Windows into $prefix (about 15 minutes on 2 cores; log $log)"
    step_log "$log"
    local started=$SECONDS
    # Not tested with ||, which would keep a failing patch or configure from ending the build.
    {
        dpkg-source --skip-patches -x "$srcdir/qt6-base_$qt_deb_version.dsc" "$work/qtbase"
        local patches=()
        mapfile -t patches < <(grep -E "$qt_patch_pattern" "$work/qtbase/debian/patches/series")
        for p in "${patches[@]}"; do
            echo "applying $p"
            patch -d "$work/qtbase" -p1 --forward --batch <"$work/qtbase/debian/patches/$p"
        done
        cmake -S "$work/qtbase" -B "$work/build" -G Ninja \
            -DCMAKE_INSTALL_PREFIX="$prefix" \
            -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
            -DQT_HOST_PATH=/usr \
            -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
            "${qt_options[@]}"
        cmake --build "$work/build" --parallel "$jobs"
        cmake --install "$work/build"
        mkdir -p "$prefix/share/korvand/patches"
        for p in "${patches[@]}"; do cp "$work/qtbase/debian/patches/$p" "$prefix/share/korvand/patches/"; done
    } >"$log" 2>&1
    step "recording how Qt was built in $stamp"
    {
        echo "Qt $qt_version for $triple, static, built by scripts/windows_build.sh"
        echo "source: Debian qt6-base $qt_deb_version (apt-get source qt6-base=$qt_deb_version)"
        echo "patches applied, in this order (from its debian/patches):"
        for p in "${patches[@]}"; do echo "  $p"; done
        echo "toolchain: win/mingw-w64.cmake, $triple-g++-posix $(compiler_id)"
        echo "configure: cmake -S qtbase -B build -G Ninja -DCMAKE_TOOLCHAIN_FILE=win/mingw-w64.cmake" \
            "-DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake"
        printf '    %s\n' "${qt_options[@]}"
        echo "build time: $((SECONDS - started)) s"
    } >"$stamp"
    rm -rf "$work"
    say "Qt built in $((SECONDS - started)) s; $(du -sh "$prefix" | cut -f1) installed"
}

if [ -n "${KORVAND_QT_PREFIX:-}" ]; then
    [ -f "$prefix/lib/cmake/Qt6/qt.toolchain.cmake" ] ||
        { say "KORVAND_QT_PREFIX=$prefix holds no Qt 6 (lib/cmake/Qt6/qt.toolchain.cmake)"; exit 1; }
    say "using the Qt in $prefix"
elif [ -f "$stamp" ]; then
    say "Qt $qt_version for Windows is in $prefix"
else
    build_qt
fi
[ "$mode" = qt ] && exit 0

# --- the panel ----------------------------------------------------------------------------------------

step "configuring the panel in $out"
mkdir -p "$out"
# CLI11 (korvandctl's command line) is header-only, but Debian's CMake file for it names
# /usr/include, whose glibc headers must not reach a MinGW build: the cross build gets a package
# of its own that holds only CLI11's headers.
cli11=()
if [ -f /usr/include/CLI/CLI.hpp ]; then
    mkdir -p "$out/cli11/include"
    ln -sfn /usr/include/CLI "$out/cli11/include/CLI"
    cat >"$out/cli11/CLI11Config.cmake" <<'EOF'
if(NOT TARGET CLI11::CLI11)
    add_library(CLI11::CLI11 INTERFACE IMPORTED)
    set_target_properties(CLI11::CLI11 PROPERTIES
        INTERFACE_INCLUDE_DIRECTORIES "${CMAKE_CURRENT_LIST_DIR}/include")
endif()
EOF
    cli11=(-DCLI11_DIR="$out/cli11")
fi
# Qt's toolchain file records the toolchain it was built with by path; this checkout's copy is
# the one to chain-load.
step_log "$out/configure.log"
cmake -S "$root" -B "$out" -G Ninja \
    -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$prefix/lib/cmake/Qt6/qt.toolchain.cmake" \
    -DQT_CHAINLOAD_TOOLCHAIN_FILE="$toolchain" \
    -DKORVAND_BUILD_BENCH=OFF \
    -DKORVAND_WINDOWS_TESTS=ON \
    "${cli11[@]}" \
    >"$out/configure.log" 2>&1

targets=(Project1 korvand_window_tests)
# The command-line tool, once the tree has it.
# grep reads all of it: with pipefail, an early exit would fail cmake on a closed pipe.
if cmake --build "$out" --target help 2>/dev/null | grep '^korvandctl\(\.exe\)\?:' >/dev/null; then
    targets+=(korvandctl)
fi
step "building ${targets[*]} into $out"
step_log "$out/build.log"
cmake --build "$out" --parallel "$jobs" --target "${targets[@]}" >"$out/build.log" 2>&1
step "listing what was built"

for t in "${targets[@]}"; do
    exe=$(find "$out" -name "$t.exe" -type f -not -path '*/CMakeFiles/*' | head -n 1)
    say "$t.exe: $(du -h "$exe" | cut -f1) - $exe"
done
