#!/usr/bin/env bash
# Builds the panel and runs it: against the device simulator on a pseudo-terminal by default, or
# on the serial port given with --port. Where there is no display it runs under Xvfb, saves a
# screenshot of the live window after a few seconds of readings, and ends.
#
#   bash scripts/run.sh [--port PATH]
set -euo pipefail
# shellcheck source-path=SCRIPTDIR source=strict.sh
source "$(dirname "${BASH_SOURCE[0]}")/strict.sh"

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build-run"
port=""

usage() { echo "usage: bash scripts/run.sh [--port PATH]"; }
while [ $# -gt 0 ]; do
    case "$1" in
        --port)
            if [ $# -lt 2 ] || [ -z "$2" ]; then
                usage >&2
                exit 2
            fi
            port="$2"
            shift 2
            ;;
        -h | --help) usage; exit 0 ;;
        *) usage >&2; exit 2 ;;
    esac
done

bash "$root/scripts/setup.sh" </dev/null
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DKORVAND_BUILD_TESTS=OFF -DKORVAND_BUILD_BENCH=OFF >/dev/null
ninja -C "$build" Project1 korvand-sim korvand-grab

panel="$build/src/app/Project1"
sim="$build/tools/sim/korvand-sim"
grab="$build/tools/art/korvand-grab"
work="$(mktemp -d "${TMPDIR:-/tmp}/korvand-run.XXXXXX")"
sim_pid=""
panel_pid=""
xvfb_pid=""

stop() {  # stop PID: ends a process this script started and reaps it
    [ -n "$1" ] || return 0
    kill "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
}
cleanup() {
    stop "$panel_pid"
    stop "$sim_pid"
    stop "$xvfb_pid"
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

wait_for() {  # wait_for SECONDS COMMAND...: polls COMMAND every 0.1 s
    local tries=$(($1 * 10))
    shift
    until "$@"; do
        tries=$((tries - 1))
        [ "$tries" -gt 0 ] || return 1
        sleep 0.1
    done
}

if [ -z "$port" ]; then
    "$sim" >"$work/sim.out" </dev/null &
    sim_pid=$!
    if ! wait_for 10 test -s "$work/sim.out"; then
        echo "run.sh: the simulator did not start" >&2
        exit 1
    fi
    port="$(head -n 1 "$work/sim.out")"
    echo "run.sh: simulated device on $port"
fi

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
    status=0
    "$panel" --port "$port" </dev/null || status=$?
    exit "$status"
fi

# No display: a virtual one, a few seconds of the live window, a screenshot, and the end.
display=99
while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do
    display=$((display + 1))
done
Xvfb ":$display" -screen 0 1600x900x24 -nolisten tcp >"$work/xvfb.log" 2>&1 </dev/null &
xvfb_pid=$!
wait_for 10 test -e "/tmp/.X11-unix/X$display" || { echo "run.sh: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$display" QT_QPA_PLATFORM=xcb
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
    mkdir -m 700 "$work/runtime"
    export XDG_RUNTIME_DIR="$work/runtime"
fi

"$panel" --port "$port" </dev/null &
panel_pid=$!
sleep 4
if ! kill -0 "$panel_pid" 2>/dev/null; then
    status=0
    wait "$panel_pid" || status=$?
    panel_pid=""
    echo "run.sh: the panel ended early (status $status)" >&2
    exit 1
fi
shot="$build/panel-screenshot.png"
# Without a window manager there is no frame: the window is exactly its designed outer rectangle.
"$grab" "$shot" 198 231 1248 302
echo "run.sh: no display here; screenshot of the running panel saved to $shot"
