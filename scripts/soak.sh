#!/usr/bin/env bash
# Soak: the panel's window (offscreen) against the device simulator, a separate process, for
# MINUTES at the normal 200 ms poll cadence; then a table of readings sent against readings
# shown, the panel's resident memory at start and end, and the panel's average CPU load.
# Not a CI test. Exit status 1 when a goal is missed.
#
#   bash scripts/soak.sh [MINUTES]     default 30; decimals allowed
#   KORVAND_SOAK_BUILD=dir             build directory (default build-soak)
#   KORVAND_SOAK_SIM_OPTIONS="..."     more options for korvand-sim, e.g. a fault such as
#                                      "--corrupt-every 10" that must make the soak fail
set -euo pipefail
# shellcheck source-path=SCRIPTDIR source=strict.sh
source "$(dirname "${BASH_SOURCE[0]}")/strict.sh"
cd "$(dirname "$0")/.."

minutes=${1:-30}
if ! [[ $minutes =~ ^[0-9]+([.][0-9]+)?$ ]]; then
    echo "usage: bash scripts/soak.sh [MINUTES]" >&2
    exit 2
fi
build=${KORVAND_SOAK_BUILD:-build-soak}
read -r -a sim_options <<<"${KORVAND_SOAK_SIM_OPTIONS:-}"

launcher=()
if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" \
    -DKORVAND_BUILD_TESTS=OFF -DKORVAND_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target korvand-soak korvand-sim >/dev/null

work=$(mktemp -d)
sim_pid=
# shellcheck disable=SC2317  # only ever called by the trap below
cleanup() {
    if [ -n "$sim_pid" ] && kill -0 "$sim_pid" 2>/dev/null; then
        kill -TERM "$sim_pid" 2>/dev/null || true
        wait "$sim_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

# The device logs one "tx" line per reading it sends; its first line is the line's path.
"$build/tools/sim/korvand-sim" --log "${sim_options[@]}" >"$work/sim.log" 2>"$work/sim.err" &
sim_pid=$!
port=
for _ in $(seq 100); do
    port=$(head -n 1 "$work/sim.log" 2>/dev/null || true)
    [ -n "$port" ] && break
    sleep 0.1
done
if [ -z "$port" ]; then
    echo "soak: the device simulator did not start" >&2
    cat "$work/sim.err" >&2
    exit 1
fi

echo "soak: ${minutes} min on $port ..."
QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$work" \
    "$build/tools/soak/korvand-soak" --port "$port" --minutes "$minutes" >"$work/soak.out"

kill -TERM "$sim_pid"
wait "$sim_pid" || true
sim_pid=

figures=(readings_shown error_boxes rss_start_kib rss_end_kib rss_peak_kib cpu_seconds wall_seconds
    cpu_percent)
for figure in "${figures[@]}"; do
    if ! grep -q "^$figure=[0-9]" "$work/soak.out"; then
        echo "soak: the runner reported no $figure" >&2
        exit 1
    fi
done
value() { sed -n "s/^$1=//p" "$work/soak.out"; }
sent=$(grep -c '^ *[0-9.]* tx ' "$work/sim.log" || true)
shown=$(value readings_shown)
boxes=$(value error_boxes)
rss_start=$(value rss_start_kib)
rss_end=$(value rss_end_kib)
rss_peak=$(value rss_peak_kib)
cpu=$(value cpu_seconds)
wall=$(value wall_seconds)
cpu_percent=$(value cpu_percent)
lost=$((sent - shown))
growth=$((rss_end - rss_start))

# Each goal is judged here, in this shell, so that a miss reaches the exit status.
missed=0
lost_ok=ok
if [ "$lost" -ne 0 ] || [ "$boxes" -ne 0 ]; then
    lost_ok=MISSED
    missed=1
fi
memory_ok=ok
if [ "$growth" -ge 1024 ]; then
    memory_ok=MISSED
    missed=1
fi
cpu_ok=ok
if ! awk -v p="$cpu_percent" 'BEGIN { exit !(p < 1.0) }'; then
    cpu_ok=MISSED
    missed=1
fi

printf '\n%-34s %16s   %s\n' "soak of ${minutes} min" "figure" "goal"
printf '%-34s %16s\n' "readings sent (device)" "$sent"
printf '%-34s %16s\n' "readings shown (panel)" "$shown"
printf '%-34s %16s   %s\n' "readings lost" "$lost" "0: $lost_ok"
printf '%-34s %16s\n' "error boxes" "$boxes"
printf '%-34s %13s KiB\n' "resident memory at start" "$rss_start"
printf '%-34s %13s KiB\n' "resident memory at end" "$rss_end"
printf '%-34s %13s KiB\n' "resident memory peak" "$rss_peak"
printf '%-34s %13s KiB   %s\n' "resident memory growth" "$growth" "< 1024 KiB: $memory_ok"
printf '%-34s %14s s\n' "panel CPU time (all its threads)" "$cpu"
printf '%-34s %14s s\n' "measured wall time" "$wall"
printf '%-34s %14s %%   %s\n' "panel CPU load, one core = 100 %" "$cpu_percent" "< 1 %: $cpu_ok"
exit "$missed"
