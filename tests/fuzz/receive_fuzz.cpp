// Fuzzes the receive path: arbitrary bytes in arbitrary pieces through the reassembler.

#include <vector>

#include "frames.h"
#include "fuzz_input.h"
#include "reading_assembler.h"

namespace {

using korvand::ReadingDigits;
using korvand::fuzz::Check;

// Every eight-byte window that starts at a sync byte and passes on its own, scanning left to right
// and skipping past each accepted one.
std::vector<ReadingDigits> Reference(const std::vector<std::uint8_t>& stream) {
    std::vector<ReadingDigits> out;
    std::size_t pos = 0;
    while (pos + korvand::ReadingFrameSize <= stream.size()) {
        if (stream[pos] == korvand::FrameSync) {
            if (const auto digits = korvand::ExamineReading8(stream.data() + pos)) {
                out.push_back(*digits);
                pos += korvand::ReadingFrameSize;
                continue;
            }
        }
        ++pos;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto [cuts, stream] = korvand::fuzz::SplitInput(data, size);

    std::vector<ReadingDigits> whole;
    korvand::ReadingAssembler one;
    one.feed(stream.data(), stream.size(), [&](const ReadingDigits& d) { whole.push_back(d); });

    std::vector<ReadingDigits> pieces;
    korvand::ReadingAssembler many;
    std::size_t pos = 0;
    for (std::size_t i = 0; pos < stream.size(); ++i) {
        // Pieces of 0..31 bytes; a piece of zero bytes is a wake-up with nothing new.
        const std::size_t want = cuts.empty() ? 1 : cuts[i % cuts.size()] % 32;
        const std::size_t take = std::min(want, stream.size() - pos);
        many.feed(stream.data() + pos, take, [&](const ReadingDigits& d) { pieces.push_back(d); });
        pos += take;
        if (i > 4 * stream.size() + 64) break;  // all-zero cuts: finish in one piece below
    }
    if (pos < stream.size()) {
        many.feed(stream.data() + pos, stream.size() - pos,
                  [&](const ReadingDigits& d) { pieces.push_back(d); });
    }

    const auto expected = Reference(stream);
    Check(whole == expected);
    Check(pieces == expected);
    Check(one.pending() < korvand::ReadingFrameSize);
    Check(many.pending() < korvand::ReadingFrameSize);
    for (const auto& digits : expected) {
        for (const auto digit : digits) Check(digit <= 15);
    }
    return 0;
}
