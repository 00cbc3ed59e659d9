// Reading latency: from the device's write of a reading on the pseudo-terminal to its digits
// reaching the receive worker's hand-over, next to the floor measured in the same run: the same
// write waking a bare poll() on the slave. Prints "figure<TAB>ours<TAB>reference<TAB>unit" rows.
//
//   korvand_latency_bench [SAMPLES]    (default: $KORVAND_BENCH_SAMPLES, else 2000)
// Settings: KORVAND_BENCH_GAP_US (quiet time before each sample, 2000), KORVAND_BENCH_ROUNDS (8).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "Unit3.h"
#include "bench_support.h"
#include "device_simulator.h"
#include "port.h"
#include "sending.h"

namespace {

using korvand::ReadingDigits;
using korvand::bench::Probe;
using korvand::bench::ReadingBytes;

// Every sample's digits differ from the one before, so that no reading repeats the last.
std::vector<double> MeasureWorker(int samples, std::chrono::microseconds gap) {
    korvand::sim::DeviceSimulator sim;
    auto opened = korvand::OpenPort(sim.slavePath());
    if (!opened.port) throw std::runtime_error("cannot open the port: " + opened.error.message());
    korvand::SetupPort(*opened.port);
    korvand::SelectLineEvents(*opened.port);
    Probe probe;
    korvand::TCom1Thread worker(*opened.port, [&](const ReadingDigits&) { probe.arrived(); });
    return probe.run(
        samples,
        [&](int i) {
            const auto digit = static_cast<std::uint8_t>(i % 10);
            sim.sendRaw(ReadingBytes({digit, digit, digit, digit, 0, 0, 0, 0}));
        },
        gap);
}

}  // namespace

int main(int argc, char** argv) {
    using korvand::bench::Percentile;
    using korvand::bench::PrintRow;
    const int samples =
        argc > 1 ? std::atoi(argv[1]) : korvand::bench::EnvInt("KORVAND_BENCH_SAMPLES", 2000);
    const int rounds = std::max(1, korvand::bench::EnvInt("KORVAND_BENCH_ROUNDS", 8));
    const std::chrono::microseconds gap(korvand::bench::EnvInt("KORVAND_BENCH_GAP_US", 2000));
    if (samples < rounds) {
        std::fprintf(stderr, "latency_bench: at least %d samples\n", rounds);
        return 2;
    }
    try {
        // Interleave the two so that both see the same machine.
        std::vector<double> floor;
        std::vector<double> ours;
        for (int round = 0; round < rounds; ++round) {
            const auto f = korvand::bench::MeasureFloor(samples / rounds, gap);
            const auto o = MeasureWorker(samples / rounds, gap);
            floor.insert(floor.end(), f.begin(), f.end());
            ours.insert(ours.end(), o.begin(), o.end());
        }
        PrintRow("reading latency, median", Percentile(ours, 0.5), Percentile(floor, 0.5), "us");
        PrintRow("reading latency, 99th percentile", Percentile(ours, 0.99),
                 Percentile(floor, 0.99), "us");
    } catch (const std::exception& error) {
        std::fprintf(stderr, "latency_bench: %s\n", error.what());
        return 1;
    }
    return 0;
}
