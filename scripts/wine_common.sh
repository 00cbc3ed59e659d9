# shellcheck shell=bash
# What the two Wine lanes share, sourced by scripts/wine_lane.sh and scripts/wine_panel_lane.sh:
# the native device simulator and the preload shim, a private Wine prefix whose com1 only this
# file points anywhere, the simulator behind com1, Windows programs run with the shim, and the
# count of what passed and failed.
#
# The sourcing script sets, first:
#   root        the checkout
#   build       its build folder: the Wine prefix is $build/wineprefix, the native build
#               $build-host
#   lane        the folder for logs and the shim
#   lane_name   what every line it prints starts with
# and calls wine_cleanup from its exit trap. A failing step ends the lane (scripts/steps.sh).
set -euo pipefail
: "${root:?}" "${build:?}" "${lane:?}" "${lane_name:?}"
steps_name=$lane_name
# shellcheck source-path=SCRIPTDIR source=steps.sh
source "$root/scripts/steps.sh"

host=$build-host
started=$(date +%s)
sim_pid=""
passed=0
failed=0
failures=()

say() { printf '%s: %s\n' "$lane_name" "$*"; }

# The device simulator, built natively (no GUI, no tests): sets sim.
build_simulator() {
    step "building the device simulator natively into $host"
    step_log "$lane/host-configure.log"
    cmake -S "$root" -B "$host" -G Ninja -DKORVAND_BUILD_GUI=OFF -DKORVAND_BUILD_BENCH=OFF \
        -DKORVAND_BUILD_TESTS=OFF >"$lane/host-configure.log" 2>&1
    step_log "$lane/host-build.log"
    ninja -C "$host" korvand-sim >"$lane/host-build.log" 2>&1
    sim=$host/tools/sim/korvand-sim
}

# A C helper of win/preload, built again when its source is newer.
build_helper() {
    local source=$1 target=$2
    shift 2
    if [ ! -f "$target" ] || [ "$source" -nt "$target" ]; then
        cc -std=c11 -O2 -Wall -Wextra -Wpedantic -Werror "$@" -o "$target" "$source"
    fi
}

# The preload shim that lets Wine drive a pseudo-terminal as com1: sets shim.
build_shim() {
    step "building the preload shim"
    shim=$lane/pty_serial_shim.so
    build_helper "$root/win/preload/pty_serial_shim.c" "$shim" -shared -fPIC -ldl
}

export WINEPREFIX=$build/wineprefix
export WINEARCH=win64
export WINEDEBUG=-all
# mountmgr would re-point com1 at the first real serial port (here the system console) whenever
# the server starts; com1 is managed here. The rest keeps Wine from offering downloads or desktop
# menus.
export WINEDLLOVERRIDES="mountmgr.sys=d;winemenubuilder.exe=d;mscoree=d;mshtml=d"
export GTEST_COLOR=no
com1=$WINEPREFIX/dosdevices/com1

# Only links made here may stand for a port; a stale one could name a real device.
clear_ports() {
    if [ -d "$WINEPREFIX/dosdevices" ]; then
        find "$WINEPREFIX/dosdevices" -maxdepth 1 -type l \( -iname 'com*' -o -iname 'lpt*' \) \
            -delete
    fi
}

# One Wine server for the whole run, and the prefix, created once.
start_wine() {
    step "starting Wine on $WINEPREFIX"
    mkdir -p "$WINEPREFIX"
    wineserver -k 2>/dev/null || true
    clear_ports
    # The server opens the devices for the program, so it needs the shim as well. Its output goes
    # to a file: it keeps pipes open for seconds after the program ends.
    LD_PRELOAD=$shim setsid wineserver -p >"$lane/wineserver.log" 2>&1 </dev/null
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        step "creating the Wine prefix $WINEPREFIX (once, about 10 s)"
        step_log "$lane/wineboot.log"
        LD_PRELOAD=$shim wine wineboot -i >"$lane/wineboot.log" 2>&1 </dev/null
        clear_ports
    fi
}

# Starts a device program (its arguments name com1 as the line to link) with its output to log,
# and waits until it has written to the log and com1 is linked.
start_device() {
    local log=$1
    shift
    "$@" >"$log" 2>&1 </dev/null &
    sim_pid=$!
    local deadline=$((SECONDS + 10))
    until [ -s "$log" ] && [ -L "$com1" ]; do
        if [ $SECONDS -ge $deadline ] || ! kill -0 "$sim_pid" 2>/dev/null; then
            say "the simulator did not start:"
            cat "$log"
            return 1
        fi
        sleep 0.05
    done
}

# The simulator behind com1, with the given options, its frame log to the file.
start_sim() {
    local log=$1
    shift
    start_device "$log" "$sim" --log --link "$com1" "$@"
}

stop_sim() {
    if [ -n "$sim_pid" ]; then
        kill "$sim_pid" 2>/dev/null || true
        wait "$sim_pid" 2>/dev/null || true
        sim_pid=""
    fi
    rm -f "$com1"
}

wine_cleanup() {
    stop_sim
    wineserver -k 2>/dev/null || true
}

to_windows_path() { printf 'Z:%s' "${1//\//\\}"; }

# Runs a Windows program for at most the given seconds, output to a file (Wine's server would
# hold a pipe open).
run_windows() {
    local seconds=$1 out=$2
    shift 2
    LD_PRELOAD=$shim timeout -k 10 "$seconds" wine "$@" >"$out" 2>&1 </dev/null
}

# Runs the command until it succeeds, for at most the given seconds.
wait_for() {
    local seconds=$1 deadline
    shift
    deadline=$((SECONDS + seconds))
    until "$@"; do
        [ $SECONDS -lt $deadline ] || return 1
        sleep 0.2
    done
}

check() {
    local name=$1
    shift
    if "$@"; then
        passed=$((passed + 1))
        say "ok   $name"
    else
        failed=$((failed + 1))
        failures+=("$name")
        say "FAIL $name"
    fi
}

# Counts a GoogleTest run's results; the run's own exit status decides the case.
count_gtest() {
    local name=$1 out=$2 status=$3
    local ok bad
    ok=$(tr -d '\r' <"$out" | sed -n 's/^\[  PASSED  \] \([0-9]*\) tests\{0,1\}\..*/\1/p')
    bad=$(tr -d '\r' <"$out" | sed -n 's/^\[  FAILED  \] \([0-9]*\) tests\{0,1\}, listed below:.*/\1/p')
    ok=${ok:-0}
    bad=${bad:-0}
    if [ "$status" -ne 0 ] && [ "$bad" -eq 0 ]; then
        bad=1  # crashed, hung or ran nothing
    fi
    if [ "$ok" -eq 0 ] && [ "$bad" -eq 0 ]; then
        bad=1
    fi
    passed=$((passed + ok))
    failed=$((failed + bad))
    if [ "$bad" -ne 0 ]; then
        failures+=("$name")
        say "FAIL $name ($ok passed, $bad failed; exit $status) - $out"
        tr -d '\r' <"$out" | grep -E '^\[  FAILED  \]|Failure|error' | head -20 || true
    else
        say "ok   $name ($ok passed)"
    fi
}

# The closing lines, "NAME: N passed, M failed" last; ends the lane with status 1 when anything
# failed (an exit, not a failing step: the failures are listed already).
summarize() {
    say "took $(($(date +%s) - started)) s; logs in $lane"
    if [ "$failed" -ne 0 ]; then
        say "failed: ${failures[*]}"
    fi
    echo "$lane_name: $passed passed, $failed failed"
    [ "$failed" -eq 0 ] || exit 1
}

# A Russian Windows: LANG=ru_RU.UTF-8 for Wine, which takes its language (and ANSI code page 1251)
# from the host's locale. Where the host lacks that locale it is generated into the build folder
# from the locales package's data and found through LOCPATH; the system stays as it is. The lane
# sets case_name to the case under way.
in_russian() {
    # grep reads all of it: with pipefail, an early exit would fail locale on a closed pipe.
    if locale -a 2>/dev/null | grep -iE '^ru_RU\.utf-?8$' >/dev/null; then
        LANG=ru_RU.UTF-8 LC_ALL="" LANGUAGE="" "$@"
        return
    fi
    local locales=$build/locale
    if [ ! -d "$locales/ru_RU.UTF-8" ]; then
        step "generating the ru_RU.UTF-8 locale into $locales (needs the locales package)"
        mkdir -p "$locales"
        localedef -i ru_RU -f UTF-8 "$locales/ru_RU.UTF-8"
        current_step="case ${case_name:-russian}"
    fi
    LOCPATH=$locales LANG=ru_RU.UTF-8 LC_ALL="" LANGUAGE="" "$@"
}
