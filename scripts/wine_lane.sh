#!/usr/bin/env bash
# The Windows lane: cross-builds the serial link and its tests with MinGW-w64 and runs them under
# Wine, with Wine's com1 linked to a pseudo-terminal whose master the device simulator holds.
#
#   scripts/wine_lane.sh [CASE...]     all cases, or only the named ones (see `cases` below)
#
# Everything lives under build-win/ (KORVAND_WIN_BUILD): the cross build, a private Wine prefix
# (never ~/.wine), the preload shim, and lane/ with one log per case. Ends with a line
# "wine-lane: N passed, M failed" and exits non-zero when anything failed.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${KORVAND_WIN_BUILD:-$root/build-win}
host=$build-host
lane=$build/lane
started=$(date +%s)

say() { printf 'wine-lane: %s\n' "$*"; }

# --- packages (idempotent: quick when all is present) -------------------------------------------
bash "$root/scripts/setup.sh" --windows </dev/null

# --- builds -------------------------------------------------------------------------------------
mkdir -p "$lane"
say "cross-building into $build"
cmake -S "$root/win" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/win/mingw-w64.cmake" \
    >"$lane/configure.log" 2>&1 || { cat "$lane/configure.log"; exit 1; }
ninja -C "$build" >"$lane/build.log" 2>&1 || { tail -50 "$lane/build.log"; exit 1; }

say "building the device simulator natively into $host"
cmake -S "$root" -B "$host" -G Ninja -DKORVAND_BUILD_GUI=OFF -DKORVAND_BUILD_BENCH=OFF \
    -DKORVAND_BUILD_TESTS=OFF >"$lane/host-configure.log" 2>&1 ||
    { cat "$lane/host-configure.log"; exit 1; }
ninja -C "$host" korvand-sim >"$lane/host-build.log" 2>&1 || { tail -50 "$lane/host-build.log"; exit 1; }
sim=$host/tools/sim/korvand-sim

shim=$lane/pty_serial_shim.so
if [ ! -f "$shim" ] || [ "$root/win/preload/pty_serial_shim.c" -nt "$shim" ]; then
    cc -std=c11 -O2 -Wall -Wextra -Wpedantic -Werror -shared -fPIC \
        -o "$shim" "$root/win/preload/pty_serial_shim.c" -ldl
fi
deaf_line=$lane/deaf_line
if [ ! -f "$deaf_line" ] || [ "$root/win/preload/deaf_line.c" -nt "$deaf_line" ]; then
    cc -std=c11 -O2 -Wall -Wextra -Wpedantic -Werror -o "$deaf_line" "$root/win/preload/deaf_line.c"
fi

# --- Wine ---------------------------------------------------------------------------------------
export WINEPREFIX=$build/wineprefix
export WINEARCH=win64
export WINEDEBUG=-all
# mountmgr would re-point com1 at the first real serial port (here the system console) whenever
# the server starts; the lane manages dosdevices/com1 itself. The rest keeps Wine from offering
# downloads or desktop menus.
export WINEDLLOVERRIDES="mountmgr.sys=d;winemenubuilder.exe=d;mscoree=d;mshtml=d"
export GTEST_COLOR=no
# The shim refuses real serial devices; /dev/full, which nothing here uses, is refused as well so
# that the "guard" case can check the refusal without going near a real port.
export KORVAND_SHIM_FORBID=/dev/full
wine=(wine)
com1=$WINEPREFIX/dosdevices/com1
sim_pid=""

cleanup() {
    if [ -n "$sim_pid" ]; then
        kill "$sim_pid" 2>/dev/null || true
        wait "$sim_pid" 2>/dev/null || true
    fi
    rm -f "$com1"
    wineserver -k 2>/dev/null || true
}
trap cleanup EXIT

# Only links the lane makes may stand for a port; a stale one could name a real device.
clear_ports() {
    if [ -d "$WINEPREFIX/dosdevices" ]; then
        find "$WINEPREFIX/dosdevices" -maxdepth 1 -type l \( -iname 'com*' -o -iname 'lpt*' \) \
            -delete
    fi
}

mkdir -p "$WINEPREFIX"
wineserver -k 2>/dev/null || true
clear_ports
# The server opens the devices for the program, so it needs the shim as well. Its output goes
# to a file: it keeps pipes open for seconds after the program ends.
LD_PRELOAD=$shim setsid wineserver -p >"$lane/wineserver.log" 2>&1 </dev/null
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    say "creating the Wine prefix $WINEPREFIX (once, about 10 s)"
    LD_PRELOAD=$shim "${wine[@]}" wineboot -i >"$lane/wineboot.log" 2>&1 </dev/null
    clear_ports
fi

# --- cases --------------------------------------------------------------------------------------
passed=0
failed=0
failures=()

to_windows_path() { printf 'Z:%s' "${1//\//\\}"; }

# Starts the simulator with the given options and links com1 to its line. With --deaf, com1 is
# instead a line whose device never reads.
start_sim() {
    local log=$1
    shift
    if [ "${1-}" = "--deaf" ]; then
        "$deaf_line" "$com1" >"$log" 2>&1 </dev/null &
    else
        "$sim" --log --link "$com1" "$@" >"$log" 2>&1 </dev/null &
    fi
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

stop_sim() {
    if [ -n "$sim_pid" ]; then
        kill "$sim_pid" 2>/dev/null || true
        wait "$sim_pid" 2>/dev/null || true
        sim_pid=""
    fi
    rm -f "$com1"
}

# Runs a Windows program, output to a file (Wine's server would hold a pipe open).
run_windows() {
    local out=$1
    shift
    LD_PRELOAD=$shim timeout -k 10 120 "${wine[@]}" "$@" >"$out" 2>&1 </dev/null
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

# Passes a test's cable requests to the device: each line the test adds to the file is one
# SIGUSR2, which pulls the device's cable, or plugs it back in. Runs until stopped.
relay_cable() {
    local file=$1 done=0 lines
    while true; do
        lines=0
        [ ! -f "$file" ] || lines=$(wc -l <"$file")
        while [ "$done" -lt "$lines" ]; do
            kill -USR2 "$sim_pid"
            done=$((done + 1))
        done
        sleep 0.05
    done
}

gtest_case() {
    local name=$1 exe=$2 filter=$3
    shift 3
    local out=$lane/$name.out simlog=$lane/$name.sim.log cable=$lane/$name.cable status=0 relay
    if [ "${1-}" = "--no-device" ]; then
        stop_sim
        run_windows "$out" "$build/tests/$exe" --gtest_filter="$filter" || status=$?
    else
        rm -f "$cable"
        start_sim "$simlog" "$@" || { check "$name: simulator" false; return; }
        relay_cable "$cable" &
        relay=$!
        KORVAND_SIM_LOG=$(to_windows_path "$simlog") KORVAND_SIM_CABLE=$(to_windows_path "$cable") \
            run_windows "$out" "$build/tests/$exe" --gtest_filter="$filter" || status=$?
        kill "$relay" 2>/dev/null || true
        wait "$relay" 2>/dev/null || true
        stop_sim
    fi
    count_gtest "$name" "$out" "$status"
}

# The rx lines of a simulator log, as bare hex.
received_frames() { sed -n 's/^ *[0-9.]* rx  \([0-9A-F ]*[0-9A-F]\)  .*/\1/p' "$1"; }

console_case() {
    local name=console out=$lane/console.out simlog=$lane/console.sim.log status=0
    start_sim "$simlog" || { check "$name: simulator" false; return; }
    run_windows "$out" "$build/tools/korvand_console.exe" --voltage 120 --current 30 --ticks 5 ||
        status=$?
    stop_sim
    local expected=$'33 03 01 78 DA\n33 04 01 1E 18'
    for _ in 1 2 3 4 5; do
        expected+=$'\n33 02 00 AB\n33 04 01 1E 18\n33 03 01 78 DA'
    done
    check "$name: start-up and 5 ticks run (exit $status)" test "$status" -eq 0
    check "$name: frames byte-exact on the line" test "$(received_frames "$simlog")" = "$expected"
    check "$name: no rejected frame" test "$(grep -c ' bad ' "$simlog" || true)" -eq 0
    check "$name: readings printed" grep -q '^reading 012\.0 V 001\.2 A' <(tr -d '\r' <"$out")
}

# The shim's guard against real ports, tried on /dev/full: com1 pointing there must not open.
guard_case() {
    local out=$lane/guard.out status=0
    ln -sfn /dev/full "$com1"
    run_windows "$out" "$build/tools/korvand_console.exe" --ticks 0 || status=$?
    rm -f "$com1"
    check "guard: a forbidden device behind com1 does not open (exit $status)" \
        grep -q '^korvand_console: cannot open com1: ' <(tr -d '\r' <"$out")
}

all_cases=(protocol serial names line split quiet vanish returning deaf console guard)
selected=("$@")
[ ${#selected[@]} -gt 0 ] || selected=("${all_cases[@]}")

for case_name in "${selected[@]}"; do
    case $case_name in
        protocol) gtest_case protocol korvand_protocol_tests.exe '*' --no-device ;;
        serial) gtest_case serial korvand_serial_tests.exe '*' --no-device ;;
        names) gtest_case names korvand_port_win32_tests.exe \
            'PortDevicePath.*:OpenPort.*:ListSerialPorts.*:Com1Missing.*' --no-device ;;
        line) gtest_case line korvand_port_win32_tests.exe 'Com1Line.*:Com1LinePort.*' ;;
        split) gtest_case split korvand_port_win32_tests.exe 'Com1SplitLine.*' --split-ms 60 ;;
        quiet) gtest_case quiet korvand_port_win32_tests.exe 'Com1Quiet.*:Com1QuietPort.*' --silent ;;
        vanish) gtest_case vanish korvand_port_win32_tests.exe 'Com1Vanishing.*' \
            --vanish-after 3 ;;
        returning) gtest_case returning korvand_port_win32_tests.exe 'Com1Returning.*' ;;
        deaf) gtest_case deaf korvand_port_win32_tests.exe 'Com1Deaf.*' --deaf ;;
        console) console_case ;;
        guard) guard_case ;;
        *)
            say "unknown case '$case_name' (cases: ${all_cases[*]})"
            exit 2
            ;;
    esac
done

say "took $(($(date +%s) - started)) s; logs in $lane"
if [ $failed -ne 0 ]; then
    say "failed: ${failures[*]}"
fi
echo "wine-lane: $passed passed, $failed failed"
[ $failed -eq 0 ]
