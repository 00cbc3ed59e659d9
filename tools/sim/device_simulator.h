#pragma once

// The device simulator as tests and tools use it: the device on its thread, with its model, its
// receiver and its options.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "device_model.h"
#include "frames.h"
#include "request_parser.h"
#include "sim_options.h"

namespace korvand::sim {

/// A request frame as the device received it, checksum included.
struct ReceivedFrame {
    std::chrono::steady_clock::time_point at;
    std::vector<std::uint8_t> bytes;
};

/// Former name of EncodeReading(digits), the same bytes; kept until every caller says
/// EncodeReading.
inline ReadingFrameBytes ReadingFrame(const ReadingDigits& digits) { return EncodeReading(digits); }

/// A power device on the master side of a pseudo-terminal. It runs its own thread; the panel
/// opens slavePath() like any serial port. It can vanish (hang up the line) and come back on a new
/// pseudo-terminal, as a device does whose cable was pulled and plugged in again: its set-points
/// and everything it recorded stay. Thread-safe.
class DeviceSimulator {
public:
    /// Opens the pseudo-terminal and starts the device. Throws std::system_error when the line or
    /// the link cannot be made, std::invalid_argument for vanish timings that do not fit together
    /// or battery settings out of range.
    explicit DeviceSimulator(SimOptions options = {});
    /// Stops the thread and closes the master (and removes the link).
    ~DeviceSimulator();

    DeviceSimulator(const DeviceSimulator&) = delete;
    DeviceSimulator& operator=(const DeviceSimulator&) = delete;

    /// Path of the slave side, e.g. /dev/pts/7: the new one after each return; while away, the
    /// one that vanished.
    std::string slavePath() const;

    /// Valid request frames received so far, in order.
    std::vector<ReceivedFrame> frames() const;
    /// Candidate frames rejected so far.
    std::size_t badFrames() const;
    /// Waits until at least count valid frames have arrived; false at the deadline.
    bool waitForFrames(std::size_t count, std::chrono::milliseconds deadline) const;
    /// Last set-points received (0 before any).
    int voltageSetPoint() const;
    int currentSetPoint() const;
    /// Readings written so far.
    std::size_t readingsSent() const;
    /// Digits of every reading written so far, in order (corrupted ones included).
    std::vector<ReadingDigits> readings() const;
    /// When the last byte of each reading so far was written, in order (steady_clock).
    std::vector<std::chrono::steady_clock::time_point> readingTimes() const;
    /// Waits until at least count readings have been written; false at the deadline.
    bool waitForReadings(std::size_t count, std::chrono::milliseconds deadline) const;

    /// True while the line is hung up (after a vanish, before the return).
    bool vanished() const;
    /// Waits until the line is hung up; false at the deadline.
    bool waitForVanish(std::chrono::milliseconds deadline) const;
    /// Hang-ups so far, timed or asked for.
    std::size_t hangUps() const;
    /// Waits until at least count hang-ups have happened; false at the deadline.
    bool waitForHangUps(std::size_t count, std::chrono::milliseconds deadline) const;
    /// Returns on a new pseudo-terminal so far.
    std::size_t returns() const;
    /// Waits until the device has come back at least count times; false at the deadline.
    bool waitForReturns(std::size_t count, std::chrono::milliseconds deadline) const;

    /// Writes bytes to the line at once, in one write (for tests of the receiving side).
    /// Throws std::system_error when the line is gone (broken_pipe), takes none of them for now
    /// (resource_unavailable_try_again: nothing was written) or takes only part (message_size).
    void sendRaw(std::span<const std::uint8_t> bytes);
    /// Hangs up the line now and stays away until reappear(); a timed cycle of vanishes stops.
    /// The master is closed before this returns. Harmless when already away.
    void vanish();
    /// Hangs up the line now (closed before this returns) and comes back by itself after away,
    /// on a new pseudo-terminal. While already away, sets the return to away from now.
    void vanishFor(std::chrono::milliseconds away);
    /// Comes back now on a new pseudo-terminal: before this returns the new slave is open, the
    /// link points at it and slavePath() names it. Nothing happens while the line is up. Throws
    /// std::system_error when no pseudo-terminal can be opened or the link cannot be placed; the
    /// device then tries again every second.
    void reappear();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace korvand::sim
