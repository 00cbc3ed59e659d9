#!/usr/bin/env bash
# Builds the benchmarks (Release, in build-bench) and runs them all, then prints one table of
# what was measured next to the line's own limits and the floors measured in the same run:
# figure | ours | reference | ratio | target.
#
#   bash bench/run.sh                 # the full run, a few minutes
#   KORVAND_BENCH_QUICK=1 bash bench/run.sh   # a quick look, about a minute
#
# Settings (environment; the quick run's values in brackets):
#   KORVAND_BENCH_MIN_TIME       seconds per decoding benchmark            0.5  [0.05]
#   KORVAND_BENCH_SAMPLES        latency samples per path                  2000 [200]
#   KORVAND_BENCH_GAP_US         quiet time before each latency sample     2000
#   KORVAND_BENCH_ROUNDS         interleaved rounds of the latency paths   8    [4]
#   KORVAND_BENCH_RUN_SECONDS    the program's measured running time       60   [21]
#   KORVAND_BENCH_WARMUP_SECONDS running time before measuring starts      2    [1]
#   KORVAND_BENCH_STARTS         program starts timed                      5    [2]
#   KORVAND_BENCH_TRACE_SECONDS  system calls counted (strace), per group  10   [5]
#   KORVAND_BENCH_CTL_RUNS       korvandctl runs timed per command         200  [50]
#   KORVAND_BENCH_TREND_ROUNDS   rounds of the trend open against closed   5    [3]
#   KORVAND_BENCH_TREND_SECONDS  measured time of each of those rounds      20   [5]
#   KORVAND_BENCH_RECOVERIES     vanish-and-return cycles timed            20   [5]
#   KORVAND_BENCH_SCPI_SAMPLES   *IDN? round trips, server and echo each   2000 [400]
#   KORVAND_BENCH_SCPI_SECONDS   seconds of queries, and of the flood      5    [2]
#   KORVAND_BENCH_MEAS_SAMPLES   MEAS:VOLT? latencies                      50   [20]
# The raw rows go to build-bench/bench/results.tsv, what the programs say on stderr to
# build-bench/bench/stderr.log.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build-bench"

if [ "${KORVAND_BENCH_QUICK:-0}" = 1 ]; then
    : "${KORVAND_BENCH_MIN_TIME:=0.05}" "${KORVAND_BENCH_SAMPLES:=200}" "${KORVAND_BENCH_ROUNDS:=4}"
    : "${KORVAND_BENCH_RUN_SECONDS:=21}" "${KORVAND_BENCH_WARMUP_SECONDS:=1}"
    : "${KORVAND_BENCH_STARTS:=2}" "${KORVAND_BENCH_CTL_RUNS:=50}" "${KORVAND_BENCH_TREND_SECONDS:=5}"
    : "${KORVAND_BENCH_TRACE_SECONDS:=5}"
    : "${KORVAND_BENCH_TREND_ROUNDS:=3}" "${KORVAND_BENCH_RECOVERIES:=5}"
    : "${KORVAND_BENCH_SCPI_SAMPLES:=400}" "${KORVAND_BENCH_SCPI_SECONDS:=2}"
    : "${KORVAND_BENCH_MEAS_SAMPLES:=20}"
fi
: "${KORVAND_BENCH_MIN_TIME:=0.5}"
export KORVAND_BENCH_SAMPLES KORVAND_BENCH_GAP_US KORVAND_BENCH_ROUNDS KORVAND_BENCH_RUN_SECONDS \
    KORVAND_BENCH_WARMUP_SECONDS KORVAND_BENCH_STARTS KORVAND_BENCH_CTL_RUNS KORVAND_BENCH_TREND_SECONDS \
    KORVAND_BENCH_TREND_ROUNDS KORVAND_BENCH_RECOVERIES KORVAND_BENCH_TRACE_SECONDS \
    KORVAND_BENCH_SCPI_SAMPLES KORVAND_BENCH_SCPI_SECONDS KORVAND_BENCH_MEAS_SAMPLES \
    KORVAND_BENCH_TRIPS

bash "$root/scripts/setup.sh" </dev/null
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVAND_BUILD_TESTS=OFF \
    >/dev/null
gui=0
grep -q '^KORVAND_BUILD_GUI:BOOL=ON' "$build/CMakeCache.txt" && gui=1
targets=(korvand_decode_bench korvand_latency_bench korvand_ctl_bench)
[ "$gui" = 1 ] && targets+=(korvand_window_latency_bench korvand_program_bench korvand_trend_bench
    korvand_recovery_bench korvand_log_stall_bench korvand_scpi_bench korvand_trip_bench)
ninja -C "$build" "${targets[@]}" >/dev/null

bin="$build/bench"
rows="$bin/results.tsv"
log="$bin/stderr.log"
runtime="$(mktemp -d "${TMPDIR:-/tmp}/korvand-bench.XXXXXX")"
trap 'rm -rf "$runtime"' EXIT
: >"$rows"
: >"$log"

run() {  # run PROGRAM [ARGS...]: its rows to the table, its stderr to the log
    echo "== $*" >>"$log"
    if ! QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$runtime" "$@" >>"$rows" 2>>"$log"; then
        echo "bench/run.sh: $(basename "$1") failed; see $log" >&2
        tail -n 5 "$log" >&2
        exit 1
    fi
}

echo "decoding ..." >&2
# The line carries at most 28800 / 10 = 2880 bytes, 360 eight-byte readings, a second.
echo "== korvand_decode_bench" >>"$log"
"$bin/korvand_decode_bench" --benchmark_format=csv \
    --benchmark_min_time="$KORVAND_BENCH_MIN_TIME" 2>>"$log" |
    awk -F, '
        /^"BM_/ {
            name = $1; gsub(/"/, "", name)
            if ($9 == "true") { print "decode benchmark " name " failed: " $10 > "/dev/stderr"; exit 1 }
            if (name == "BM_Crc8/8")         printf "Crc8, one reading (8 bytes)\t%s\t2880\tB/s\n", $6
            if (name == "BM_Crc8/4096")      printf "Crc8, 4 KiB\t%s\t2880\tB/s\n", $6
            if (name == "BM_ExamineReading") printf "examining a reading\t%s\t360\treadings/s\n", $7
            if (name == "BM_ReceivePathClean")
                printf "receive path, clean stream\t%s\t360\treadings/s\n", $7
            if (name == "BM_ReceivePathHalfGarbage")
                printf "receive path, 50%% garbage\t%s\t360\treadings/s\n", $7
        }' >>"$rows"

echo "reading latency to the hand-over ..." >&2
run "$bin/korvand_latency_bench"
if [ "$gui" = 1 ]; then
    echo "reading latency to the window ..." >&2
    run "$bin/korvand_window_latency_bench"
    echo "the program at work (${KORVAND_BENCH_RUN_SECONDS:-60} s and starts) ..." >&2
    run "$bin/korvand_program_bench"
    echo "the trend window's cost (${KORVAND_BENCH_TREND_ROUNDS:-5} rounds of" \
        "${KORVAND_BENCH_TREND_SECONDS:-20} s) ..." >&2
    run "$bin/korvand_trend_bench"
    echo "link recovery after the device returns ..." >&2
    run "$bin/korvand_recovery_bench"
    echo "reading latency to the window with the log's disk stalled ..." >&2
    run "$bin/korvand_log_stall_bench"
    echo "SCPI over loopback (${KORVAND_BENCH_SCPI_SECONDS:-5} s of queries, then of flood) ..." >&2
    run "$bin/korvand_scpi_bench"
    echo "limit trips (${KORVAND_BENCH_TRIPS:-100}) ..." >&2
    run "$bin/korvand_trip_bench"
fi
echo "korvandctl read, start to exit ..." >&2
run "$bin/korvand_ctl_bench"

echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')," \
    "kernel $(uname -r), load average $(cut -d' ' -f1-3 /proc/loadavg), $(date -u '+%Y-%m-%d %H:%M UTC')"
echo
awk -F'\t' '
    function si(v, unit) {
        if (v >= 1e9) return sprintf("%.2f G%s", v / 1e9, unit)
        if (v >= 1e6) return sprintf("%.2f M%s", v / 1e6, unit)
        if (v >= 1e4) return sprintf("%.1f k%s", v / 1e3, unit)
        return v " " unit
    }
    function verdict(ok) { return ok ? "met" : "MISSED" }
    BEGIN {
        printf "| %-60s | %-18s | %-18s | %-9s | %-16s |\n", "figure", "ours", "reference", "ratio", "target"
        printf "|%s|%s|%s|%s|%s|\n", "--------------------------------------------------------------", "--------------------", "--------------------", "-----------", "------------------"
    }
    {
        figure = $1; ours = $2 + 0; ref = $3 + 0; unit = $4
        ratio = ref != 0 ? ours / ref : 0
        shown = ratio >= 100 ? sprintf("%.0fx", ratio) : ratio >= 0.1 ? sprintf("%.2fx", ratio) : sprintf("%.2gx", ratio)
        target = "-"
        if (unit == "B/s" || unit == "readings/s")
            target = ">= 10000x: " verdict(ratio >= 10000)
        else if (figure == "reading latency, median" || figure == "reading latency to the fields, median")
            target = "<= 2x: " verdict(ratio <= 2)
        else if (figure == "reading latency to the fields, log disk stalled, median")
            target = "<= 1.1x: " verdict(ratio <= 1.1)
        else if (figure == "*IDN? round trip, median")
            target = "<= 3x: " verdict(ratio <= 3)
        else if (figure == "FETC:VOLT? queries a second, one connection")
            target = ">= 6500/s: " verdict(ours >= 6500)
        else if (figure == "MEAS:VOLT? latency, maximum")
            target = "<= 210 ms: " verdict(ours <= 210)
        else if (figure == "poll period, median" || figure == "poll period under a 4-client flood, median")
            target = "+/-2 ms: " verdict(ours - ref <= 2 && ref - ours <= 2)
        else if (figure ~ /^link recovery, return to first reading shown/)
            target = "< 1.5 s: " verdict(ours < 1.5)
        else if (figure == "poll periods measured")
            target = ">= 100: " verdict(ours >= 100)
        else if (figure ~ /^trend window open/)
            target = "<= 1.5x: " verdict(ratio <= 1.5)
        else if (figure ~ /^trend history of one hour/)
            target = "<= +10 MiB: " verdict(ours - ref <= 10)
        else if (figure ~ /^CPU time per second/)
            target = "<= 2x: " verdict(ratio <= 2)
        else if (figure ~ /^peak resident memory/)
            target = "<= 1.3x: " verdict(ratio <= 1.3)
        printf "| %-60s | %-18s | %-18s | %-9s | %-16s |\n", figure, si($2, unit), si($3, unit), shown, target
    }' "$rows"
