#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for a bounded time (default 60 s) on a copy of
# its committed seed corpus. A crash fails the run and leaves the input in build-fuzz/.
set -euo pipefail
# shellcheck source-path=SCRIPTDIR source=strict.sh
source "$(dirname "${BASH_SOURCE[0]}")/strict.sh"
cd "$(dirname "$0")/.."
seconds=${1:-60}

bash scripts/setup.sh </dev/null
launcher=()
if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" \
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" \
    -DCMAKE_CXX_COMPILER=clang++ -DKORVAND_FUZZ=ON -DKORVAND_SANITIZE=address,undefined \
    -DKORVAND_WERROR=ON -DKORVAND_BUILD_GUI=OFF -DKORVAND_BUILD_TESTS=OFF -DKORVAND_BUILD_BENCH=OFF
targets=()
for corpus in tests/fuzz/corpus/*/; do targets+=("korvand_$(basename "$corpus")_fuzz"); done
cmake --build build-fuzz --target "${targets[@]}"

for corpus in tests/fuzz/corpus/*/; do
    name=$(basename "$corpus")
    work=build-fuzz/corpus-$name
    rm -rf "$work" && mkdir -p "$work" && cp "$corpus"* "$work"/
    echo "fuzzing $name for ${seconds}s"
    (cd build-fuzz && "./tests/fuzz/korvand_${name}_fuzz" -max_total_time="$seconds" \
        -print_final_stats=1 "corpus-$name" 2>"fuzz-$name.log") || {
        tail -40 "build-fuzz/fuzz-$name.log"
        echo "fuzzer $name found a failure"
        exit 1
    }
    grep -E 'stat::number_of_executed_units|Done' "build-fuzz/fuzz-$name.log" | tail -2
done
