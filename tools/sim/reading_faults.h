#pragma once

// The faults a reading can suffer on its way to the panel: a corrupted checksum, garbage before
// it, a split into two writes, or no answer at all.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "frames.h"
#include "sim_options.h"

namespace korvand::sim {

/// Bytes of a reading written together, due this long after the piece before them (the first
/// piece: at once).
struct ReadingPiece {
    std::chrono::milliseconds delay{0};
    std::vector<std::uint8_t> bytes;
};

/// A reading as the faults put it on the line.
struct FaultyReading {
    ReadingFrameBytes frame{};         ///< the reading's eight bytes, its checksum as sent
    std::vector<ReadingPiece> pieces;  ///< in line order; the reading is complete with the last
    std::string note;                  ///< for the log: the faults applied ("" when none)
};

/// Applies the faults of SimOptions to each reading in turn. Only the device thread uses it.
class ReadingFaults {
public:
    explicit ReadingFaults(const SimOptions& options);

    /// False for a silent device, which records polls but answers none.
    bool answersPolls() const noexcept { return !m_silent; }
    /// What the next reading, encoded as frame, becomes on the line.
    FaultyReading apply(const ReadingFrameBytes& frame);

private:
    unsigned m_corruptEvery;
    std::size_t m_garbageBytes;
    std::optional<std::chrono::milliseconds> m_split;
    bool m_silent;
    std::size_t m_readings = 0;
    std::minstd_rand m_random;
};

}  // namespace korvand::sim
