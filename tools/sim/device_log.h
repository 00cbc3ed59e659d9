#pragma once

// The lines of korvand-sim --log: what the device received, rejected, sent, and when its line
// went and came back.

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "frames.h"

namespace korvand::sim {

/// Writes one line per event, stamped with seconds since start. Does nothing without a stream.
/// Only the device thread writes to it.
class DeviceLog {
public:
    DeviceLog(std::ostream* out, std::chrono::steady_clock::time_point start)
        : m_out(out), m_start(start) {}

    /// One event in words.
    void line(const std::string& text);
    /// A valid request: its bytes and what it asks.
    void received(const std::vector<std::uint8_t>& frame);
    /// A rejected candidate (at least its three header bytes) and why it was rejected.
    void rejected(const std::vector<std::uint8_t>& candidate);
    /// A reading as intended, before any fault touched it, with a note on the faults.
    void sent(const ReadingFrameBytes& frame, const ReadingDigits& digits, const std::string& note);

private:
    std::ostream* m_out;
    std::chrono::steady_clock::time_point m_start;
};

}  // namespace korvand::sim
