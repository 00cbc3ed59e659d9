// Fuzzes the simulator's request parser: arbitrary bytes in arbitrary pieces.

#include <vector>

#include "device_simulator.h"
#include "frames.h"
#include "fuzz_input.h"

namespace {

using korvand::fuzz::Check;
using Frames = std::vector<std::vector<std::uint8_t>>;

// Only the three requests, byte for byte as the protocol encodes them, count as valid.
bool IsValidRequest(const std::vector<std::uint8_t>& frame) {
    using korvand::EncodeRequest;
    if (frame.size() == 4) {
        return frame == EncodeRequest(korvand::PollFrame());
    }
    if (frame.size() == 5) {
        // The frame's own fourth byte goes back through both encoders, so any value from 0 to 255
        // passes, but every other byte must match one of the two encodings.
        return frame == EncodeRequest(korvand::SetVoltageFrame(frame[3])) ||
               frame == EncodeRequest(korvand::SetCurrentFrame(frame[3]));
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto [cuts, stream] = korvand::fuzz::SplitInput(data, size);

    korvand::sim::RequestParser one;
    const Frames whole = one.feed(stream.data(), stream.size());

    korvand::sim::RequestParser many;
    Frames pieces;
    std::size_t pos = 0;
    for (std::size_t i = 0; pos < stream.size(); ++i) {
        // Sizes run from 1 to 16, so each pass advances and the loop ends without a pass limit; a
        // cut of 35 gives 1 + 35 % 16 = 4 bytes. Without cuts the stream goes in byte by byte.
        const std::size_t want = cuts.empty() ? 1 : 1 + cuts[i % cuts.size()] % 16;
        const std::size_t take = std::min(want, stream.size() - pos);
        for (auto& frame : many.feed(stream.data() + pos, take)) pieces.push_back(std::move(frame));
        pos += take;
    }

    Check(whole == pieces);
    Check(one.badFrames() == many.badFrames());
    // The pieces already compared equal, so checking one list covers both.
    for (const auto& frame : whole) Check(IsValidRequest(frame));
    return 0;
}
