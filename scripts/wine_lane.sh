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
lane=$build/lane
lane_name=wine-lane
# shellcheck source-path=SCRIPTDIR source=wine_common.sh
source "$root/scripts/wine_common.sh"
trap wine_cleanup EXIT

# --- packages (idempotent: quick when all is present) -------------------------------------------
step "installing the packages the lane needs"
bash "$root/scripts/setup.sh" --windows </dev/null

# --- builds -------------------------------------------------------------------------------------
step "cross-building into $build"
mkdir -p "$lane"
step_log "$lane/configure.log"
cmake -S "$root/win" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/win/mingw-w64.cmake" \
    >"$lane/configure.log" 2>&1
step_log "$lane/build.log"
ninja -C "$build" >"$lane/build.log" 2>&1
build_simulator
build_shim
step "building the line whose device never reads"
deaf_line=$lane/deaf_line
build_helper "$root/win/preload/deaf_line.c" "$deaf_line"

# --- Wine ---------------------------------------------------------------------------------------
# The shim refuses real serial devices; /dev/full, which nothing here uses, is refused as well so
# that the "guard" case can check the refusal without going near a real port.
export KORVAND_SHIM_FORBID=/dev/full
start_wine

# --- cases --------------------------------------------------------------------------------------
# With --deaf, com1 is a line whose device never reads instead of the simulator.
start_line() {
    local log=$1
    shift
    if [ "${1-}" = "--deaf" ]; then
        start_device "$log" "$deaf_line" "$com1"
    else
        start_sim "$log" "$@"
    fi
}

# Passes a test's cable requests to the device: each line the test adds to the file is one
# SIGUSR2, which pulls the device's cable, or plugs it back in. Runs until stopped, or until the
# device is gone.
relay_cable() {
    local file=$1 done=0 lines
    while kill -0 "$sim_pid" 2>/dev/null; do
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
        run_windows 120 "$out" "$build/tests/$exe" --gtest_filter="$filter" || status=$?
    else
        rm -f "$cable"
        start_line "$simlog" "$@" || { check "$name: simulator" false; return; }
        relay_cable "$cable" &
        relay=$!
        KORVAND_SIM_LOG=$(to_windows_path "$simlog") KORVAND_SIM_CABLE=$(to_windows_path "$cable") \
            run_windows 120 "$out" "$build/tests/$exe" --gtest_filter="$filter" || status=$?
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
    run_windows 120 "$out" "$build/tools/korvand_console.exe" --voltage 120 --current 30 --ticks 5 ||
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
    run_windows 120 "$out" "$build/tools/korvand_console.exe" --ticks 0 || status=$?
    rm -f "$com1"
    check "guard: a forbidden device behind com1 does not open (exit $status)" \
        grep -q '^korvand_console: cannot open com1: ' <(tr -d '\r' <"$out")
}

# The program's output is valid UTF-8 and gives the reason in Russian, after the expected start.
says_in_russian() {
    local out=$1 start=$2
    iconv -f UTF-8 -t UTF-8 "$out" >/dev/null 2>&1 &&
        grep -q "^$start""Файл не найден" <(tr -d '\r' <"$out")
}

# Runs a Windows program through cmd in a console of its own: the program, then chcp, which says
# the console's code page once the program has ended. Wine gives a console to a program on a
# terminal only, so script(1) gives it one; its transcript goes to the file.
in_console() {
    local out=$1 program
    program=$(to_windows_path "$2")
    shift 2
    local line
    line=$(printf '%q ' wine cmd /c "$program $* & chcp")
    LD_PRELOAD=$shim timeout -k 10 120 script -qec "$line" /dev/null >"$out" 2>&1 </dev/null
}

# A console transcript as plain text: Wine's cursor moves over spaces become spaces again, and
# its other control sequences go.
console_text() { perl -pe 's/\e\[(\d*)C/" " x ($1 || 1)/ge; s/\e\[[0-9;?]*[A-Za-z]//g; s/\r//g' "$1"; }

# Without com1, under a Russian locale: the system's reasons as UTF-8, in Russian, from the port's
# own tests and from the messages of korvand_console.exe and korvandctl.exe.
russian_case() {
    local status=0
    stop_sim
    in_russian gtest_case russian korvand_port_win32_tests.exe 'RussianSystemMessages.*' --no-device
    in_russian run_windows 120 "$lane/russian-console.out" "$build/tools/korvand_console.exe" \
        --ticks 0 || status=$?
    check "russian: korvand_console.exe cannot open com1, and says why (exit $status)" \
        says_in_russian "$lane/russian-console.out" 'korvand_console: cannot open com1: '
    status=0
    in_russian run_windows 120 "$lane/russian-ctl.out" "$build/korvandctl/korvandctl.exe" read ||
        status=$?
    check "russian: korvandctl.exe read exits 1 without com1 (exit $status)" test "$status" -eq 1
    check "russian: ... and says why" \
        says_in_russian "$lane/russian-ctl.out" 'korvandctl: cannot open port com1: '
    status=0
    in_russian in_console "$lane/russian-console.tty" "$build/tests/korvand_port_win32_tests.exe" \
        --gtest_filter='RussianConsole.*' || status=$?
    console_text "$lane/russian-console.tty" >"$lane/russian-console.out"
    count_gtest "russian console" "$lane/russian-console.out" "$status"
    check "russian: ... and the console's code page is 866 again after it" \
        grep -q ': 866$' <(tail -n 1 "$lane/russian-console.out")
}

all_cases=(protocol serial names line split quiet vanish returning deaf console guard russian)
selected=("$@")
[ ${#selected[@]} -gt 0 ] || selected=("${all_cases[@]}")

for case_name in "${selected[@]}"; do
    current_step="case $case_name"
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
        russian) russian_case ;;
        *)
            say "unknown case '$case_name' (cases: ${all_cases[*]})"
            exit 2
            ;;
    esac
done

summarize
