#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "frames.h"

namespace korvand {

/// Finds reading frames in a byte stream that arrives in arbitrary pieces.
/// Bytes not yet used are kept; each eight-byte candidate starting at a sync byte is examined
/// on its own, and a rejected candidate costs one byte before the search resumes. The same stream
/// yields the same readings however it is cut.
class ReadingAssembler {
public:
    using Sink = std::function<void(const ReadingDigits&)>;

    /// Adds count bytes and calls sink for every reading they complete, in stream order.
    void feed(const std::uint8_t* bytes, std::size_t count, const Sink& sink);

    /// Bytes held back waiting for the rest of a candidate (at most seven).
    std::size_t pending() const noexcept { return m_size; }

    /// Forgets the held-back bytes.
    void reset() noexcept { m_size = 0; }

private:
    void scan(const Sink& sink);

    // Seven held-back bytes plus one feed chunk at a time is all that is ever kept.
    std::array<std::uint8_t, 2 * ReadingFrameSize> m_buffer{};
    std::size_t m_size = 0;
};

}  // namespace korvand
