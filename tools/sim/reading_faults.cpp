/*
 * Turns each encoded reading into the pieces to write and a note for the log. The checksum is
 * damaged first, then garbage goes in front, then the cut is made, so the faults combine.
 */
#include "reading_faults.h"

namespace korvand::sim {

namespace {

/// Where a split reading is cut: after its header.
constexpr std::ptrdiff_t SplitAt = 3;

}  // namespace

ReadingFaults::ReadingFaults(const SimOptions& options)
    : m_corruptEvery(options.corruptEvery),
      m_garbageBytes(options.garbageBytes),
      m_split(options.splitReadings),
      m_silent(options.silent),
      m_random(options.garbageSeed) {}

FaultyReading ReadingFaults::apply(const ReadingFrameBytes& frame) {
    FaultyReading out;
    out.frame = frame;
    ++m_readings;
    // The count already includes this reading: with 3, the third, sixth and ninth are hit. Zero
    // must be ruled out before the modulo.
    if (m_corruptEvery != 0 && m_readings % m_corruptEvery == 0) {
        out.frame[7] = static_cast<std::uint8_t>(~out.frame[7]);
        out.note += "  corrupt checksum";
    }

    std::vector<std::uint8_t> head;
    std::uniform_int_distribution<int> anyButSync(0, 254);
    for (std::size_t i = 0; i < m_garbageBytes; ++i) {
        // No garbage byte is the sync byte, so the garbage can never pass for a reading.
        const int value = anyButSync(m_random);
        // Values from the sync byte up move one higher, leaving 255 equally likely bytes.
        head.push_back(static_cast<std::uint8_t>(value >= FrameSync ? value + 1 : value));
    }
    if (m_garbageBytes != 0) {
        out.note += "  after " + std::to_string(m_garbageBytes) + " garbage bytes";
    }

    // Garbage travels with the first piece: 2 garbage bytes before a split reading give pieces of
    // 5 and 5.
    const auto cut = m_split ? out.frame.begin() + SplitAt : out.frame.end();
    head.insert(head.end(), out.frame.begin(), cut);
    out.pieces.push_back({std::chrono::milliseconds(0), std::move(head)});
    if (m_split) {
        out.note += "  split";
        out.pieces.push_back({*m_split, std::vector<std::uint8_t>(cut, out.frame.end())});
    }
    return out;
}

}  // namespace korvand::sim
