#!/usr/bin/env bash
# Installs every Debian package the project needs. Idempotent: quick when all is present.
#
#   bash scripts/setup.sh              the build, the tests, the window and the fuzzers
#   bash scripts/setup.sh --windows    also the Windows lanes: MinGW-w64 and Wine (about 1.3 GB)
#   bash scripts/setup.sh --package    also what scripts/package.sh needs
set -euo pipefail
# shellcheck source-path=SCRIPTDIR source=strict.sh
source "$(dirname "${BASH_SOURCE[0]}")/strict.sh"

packages=(
    build-essential cmake ninja-build pkg-config git ccache shellcheck python3
    googletest libgtest-dev libgmock-dev libbenchmark-dev
    qt6-base-dev qt6-base-dev-tools libgl-dev
    qt6-l10n-tools qt6-tools-dev  # lupdate and lrelease, and their CMake package
    qt6-translations-l10n  # Qt's own texts (standard buttons, the file dialog) in Russian
    xvfb xauth x11-utils fonts-liberation fonts-dejavu-core
    clang libclang-rt-14-dev
    libcli11-dev
    python3-pyvisa python3-pyvisa-py  # a real SCPI client in the tests
    strace  # bench/: system calls per tick
)
case "${1:-}" in
    "") ;;
    # The Windows build and its Wine lanes: the cross compiler, Wine, and what drives and
    # photographs the window on Xvfb.
    --windows) packages+=(g++-mingw-w64-x86-64-posix wine wine64 xdotool imagemagick) ;;
    # The packages: the zip, the .deb and its checks.
    --package) packages+=(zip lintian desktop-file-utils dpkg-dev) ;;
    *) echo "usage: bash scripts/setup.sh [--windows|--package]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null | grep -qx installed; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
