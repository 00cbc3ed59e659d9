// Decoding cost against the line's own limit: at 28800 baud and ten bit times per byte, at most
// 360 eight-byte readings arrive per second.

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "frames.h"
#include "reading_assembler.h"

namespace korvand {
namespace {

// Builds one reading with a valid checksum, its four data bytes drawn from overlapping 8-bit
// windows of seed.
std::vector<std::uint8_t> ReadingBytes(std::uint32_t seed) {
    std::vector<std::uint8_t> bytes{FrameSync, CmdPoll, 0x04};
    for (int i = 0; i < 4; ++i) {
        // The mask keeps bits 0 and 3 of each nibble, so that a digit can only be 0, 1, 8 or 9.
        // Seed 0x1234 gives 0x10, 0x01, 0x10, 0x01.
        bytes.push_back(static_cast<std::uint8_t>(((seed >> (4 * i)) & 0x99u)));
    }
    bytes.push_back(Crc8(bytes.data(), bytes.size()));
    return bytes;
}

// count readings; with garbage, as many random bytes again, spread between them.
std::vector<std::uint8_t> Stream(std::size_t count, bool garbage) {
    // A fixed seed gives the same bytes in every run, so that timings compare like with like.
    std::mt19937 random(42);
    std::vector<std::uint8_t> stream;
    for (std::size_t i = 0; i < count; ++i) {
        if (garbage) {
            // The garbage goes ahead of its reading, so the stream always ends with a complete
            // one.
            for (std::size_t g = 0; g < ReadingFrameSize; ++g) {
                stream.push_back(static_cast<std::uint8_t>(random()));
            }
        }
        const auto reading = ReadingBytes(static_cast<std::uint32_t>(random()));
        stream.insert(stream.end(), reading.begin(), reading.end());
    }
    return stream;
}

void BM_Crc8(benchmark::State& state) {
    // The size is rounded down to whole readings; the byte count below uses the real size.
    const auto data = Stream(static_cast<std::size_t>(state.range(0)) / ReadingFrameSize, false);
    for (auto _ : state) {
        benchmark::DoNotOptimize(Crc8(data.data(), data.size()));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(data.size()));
}
BENCHMARK(BM_Crc8)->Arg(8)->Arg(4096);

void BM_ExamineReading(benchmark::State& state) {
    FrameBuffer buffer{};
    const auto reading = ReadingBytes(0x1234);
    std::copy(reading.begin(), reading.end(), buffer.begin());
    for (auto _ : state) {
        // Makes the compiler assume that the buffer may have changed, so that it cannot examine it
        // once and reuse the result.
        benchmark::DoNotOptimize(buffer);
        benchmark::DoNotOptimize(ExamineReading(buffer));
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_ExamineReading);

// The worker reads at most 16 bytes a cycle, so the stream is fed in 16-byte pieces.
void ReceivePath(benchmark::State& state, bool garbage) {
    constexpr std::size_t readings = 10000;
    const auto stream = Stream(readings, garbage);
    std::size_t found = 0;
    for (auto _ : state) {
        // A new assembler for each pass, so that no partial frame carries over from the last.
        ReadingAssembler assembler;
        found = 0;
        for (std::size_t pos = 0; pos < stream.size(); pos += FrameBufferSize) {
            // The last piece may be shorter than the rest; the minimum keeps the feed inside the
            // stream.
            const std::size_t size = std::min(FrameBufferSize, stream.size() - pos);
            assembler.feed(stream.data() + pos, size, [&](const ReadingDigits&) { ++found; });
        }
        benchmark::DoNotOptimize(found);
    }
    // Checks the last pass only, and only for a shortfall: extra readings found in the garbage
    // would not fail it.
    if (found < readings) {
        state.SkipWithError("readings were lost");
    }
    // Counts readings, not bytes, so the rate can be set against the line's 360 a second. With
    // garbage, the cost of skipping it is charged to the readings.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(readings));
}

void BM_ReceivePathClean(benchmark::State& state) { ReceivePath(state, false); }
void BM_ReceivePathHalfGarbage(benchmark::State& state) { ReceivePath(state, true); }
BENCHMARK(BM_ReceivePathClean);
BENCHMARK(BM_ReceivePathHalfGarbage);

}  // namespace
}  // namespace korvand

BENCHMARK_MAIN();
