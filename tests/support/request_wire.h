#pragma once

// A request frame's bytes as they go on the line, checksum included.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "frames.h"

namespace korvand::testing {

inline std::vector<std::uint8_t> Wire(const RequestFrame& frame) {
    FrameBuffer buffer = frame.buffer;
    const std::size_t length = FinishFrame(buffer, frame.n);
    return {buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(length)};
}

}  // namespace korvand::testing
