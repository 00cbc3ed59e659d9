#!/usr/bin/env bash
# Installs what is missing, checks the scripts with shellcheck, builds everything and runs every
# test: the plain build, then the whole suite again under AddressSanitizer with
# UndefinedBehaviorSanitizer and under ThreadSanitizer, each fuzz target for a bounded time, and
# the Windows serial link under Wine. Every build treats warnings as errors and goes through
# ccache when it is installed.
#
#   bash scripts/test.sh            every lane (what CI runs)
#   bash scripts/test.sh --quick    the scripts and the plain build only
set -euo pipefail
# shellcheck source-path=SCRIPTDIR source=strict.sh
source "$(dirname "${BASH_SOURCE[0]}")/strict.sh"
cd "$(dirname "$0")/.."

quick=0
case "${1:-}" in
    "") ;;
    --quick) quick=1 ;;
    *) echo "usage: bash scripts/test.sh [--quick]" >&2; exit 2 ;;
esac

bash scripts/setup.sh </dev/null

passed=0
failed=0
# count STATUS: one more passed for 0, one more failed otherwise.
count() {
    if [ "$1" -eq 0 ]; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
    fi
}

# Line tables only (-g1): a failure's stack still names files and lines, and the builds take a
# good part less time than with full debug information.
configure=(-G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
    -DKORVAND_BUILD_BENCH=OFF -DKORVAND_WERROR=ON)
if command -v ccache >/dev/null; then
    configure+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

# lane NAME BUILD-DIR [CMAKE-OPTION...]: builds into BUILD-DIR and runs its tests.
lane() {
    local name=$1 dir=$2
    shift 2
    echo "== $name"
    if ! cmake -S . -B "$dir" "${configure[@]}" "$@" >/dev/null || ! cmake --build "$dir"; then
        echo "$name: the build failed"
        failed=$((failed + 1))
        return 0
    fi
    local log="$dir/ctest.log" status=0
    ctest --test-dir "$dir" --output-on-failure --timeout 600 2>&1 | tee "$log" || status=$?
    local total fails
    total=$(sed -n 's/.*tests failed out of \([0-9]*\).*/\1/p' "$log" | tail -n 1)
    fails=$(sed -n 's/.* \([0-9]*\) tests failed out of.*/\1/p' "$log" | tail -n 1)
    passed=$((passed + ${total:-0} - ${fails:-0}))
    failed=$((failed + ${fails:-0}))
    if [ "$status" -ne 0 ] && [ "${fails:-0}" -eq 0 ]; then
        failed=$((failed + 1))
    fi
}

echo "== shell scripts (shellcheck)"
status=0
shellcheck scripts/*.sh .ci/run || status=$?
count "$status"

lane plain build
if [ "$quick" -eq 0 ]; then
    export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
    export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
    lane "address and undefined-behaviour sanitizers" build-asan \
        -DKORVAND_SANITIZE=address,undefined
    lane "thread sanitizer" build-tsan -DKORVAND_SANITIZE=thread
    echo "== fuzzing"
    status=0
    bash scripts/fuzz.sh 40 || status=$?
    count "$status"
    echo "== Windows serial link under Wine"
    status=0
    bash scripts/wine_lane.sh | tee build-win-lane.log || status=$?
    summary=$(sed -n 's/^wine-lane: \([0-9]*\) passed, \([0-9]*\) failed$/\1 \2/p' build-win-lane.log)
    summary=${summary:-0 1}  # no summary: the lane broke off before its cases
    passed=$((passed + ${summary%% *}))
    failed=$((failed + ${summary##* }))
    if [ "$status" -ne 0 ] && [ "${summary##* }" = 0 ]; then
        failed=$((failed + 1))
    fi
fi

echo "tests: $passed passed, $failed failed"
# The summary stays the last line: the failures were reported where they happened.
[ "$failed" -eq 0 ] || exit 1
