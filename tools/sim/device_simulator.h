#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "frames.h"

namespace korvand::sim {

/// The simulated device and its faults; every field has a command-line option in korvand-sim.
struct SimOptions {
    double voltsPerStep = 0.1;  ///< output voltage limit per voltage set-point step
    double ampsPerStep = 0.1;   ///< output current limit per current set-point step
    double loadOhms = 10.0;     ///< resistive load on the output
    /// Fault: write each reading in two pieces this far apart (nullopt: one piece).
    std::optional<std::chrono::milliseconds> splitReadings;
    /// Fault: corrupt every K-th reading's checksum (0: never).
    unsigned corruptEvery = 0;
    /// Fault: this many garbage bytes before every reading (0: none).
    std::size_t garbageBytes = 0;
    /// Fault: never answer polls.
    bool silent = false;
    /// Fault: hang up the line (close the master) this long after start (nullopt: never, unless
    /// vanishEvery is set).
    std::optional<std::chrono::milliseconds> vanishAfter;
    /// Fault: come back this long after each timed hang-up, on a new pseudo-terminal (nullopt:
    /// stay away for good).
    std::optional<std::chrono::milliseconds> vanishFor;
    /// Fault: hang up again this long after each timed hang-up began, every time (nullopt: once).
    /// Needs vanishFor, and must be longer. The first hang-up is at vanishAfter, or at vanishEvery
    /// when vanishAfter is not set.
    std::optional<std::chrono::milliseconds> vanishEvery;
    /// Where --log writes one line per frame received (nullptr: no log).
    std::ostream* log = nullptr;
    /// Put a symlink to the slave at this path (empty: none). It is taken away while the device
    /// is away and put back, pointing at the new slave, when it returns.
    std::string link;
    /// Called on the device thread after each hang-up (may be empty).
    std::function<void()> onVanish;
    /// Called on the device thread after each return, with the new slave's path (may be empty).
    std::function<void(const std::string& slavePath)> onReturn;
    /// Seed of the garbage bytes, so that a faulty run can be repeated.
    std::uint32_t garbageSeed = 1;
};

/// A request frame as the device received it, checksum included.
struct ReceivedFrame {
    std::chrono::steady_clock::time_point at;
    std::vector<std::uint8_t> bytes;
};

/// The device's answer to a poll with the given set-points: constant voltage or constant current
/// into the load, as decimal digits with the tenths in digit 4 (clamped at 999.9).
ReadingDigits ModelReading(const SimOptions& options, int voltageSetPoint, int currentSetPoint);

/// The digits the device shows for a voltage and a current given in tenths (123: 012.3), each
/// clamped to 0..999.9.
ReadingDigits TenthsReading(long long voltageTenths, long long currentTenths);

/// Former name of EncodeReading(digits), the same bytes; kept until every caller says
/// EncodeReading.
inline ReadingFrameBytes ReadingFrame(const ReadingDigits& digits) { return EncodeReading(digits); }

/// Finds request frames in bytes received across any number of reads, checking every checksum.
class RequestParser {
public:
    /// Adds bytes; returns the complete valid frames they finish, in order.
    std::vector<std::vector<std::uint8_t>> feed(const std::uint8_t* bytes, std::size_t count);
    /// Candidate frames dropped for a bad checksum or an impossible length.
    std::size_t badFrames() const noexcept { return m_bad; }
    /// Bytes skipped while looking for the sync byte (not counted as bad frames).
    std::size_t skippedBytes() const noexcept { return m_skipped; }
    /// Bytes held for a frame not yet complete; never more than one set-point frame.
    std::size_t pendingBytes() const noexcept { return m_pending.size(); }
    /// Takes the candidates rejected since the last call (at most the latest 64; for logging).
    std::vector<std::vector<std::uint8_t>> takeRejected();
    /// Forgets the bytes of a frame not yet complete (the line they came on is gone); the counts
    /// stay.
    void dropPending() noexcept { m_pending.clear(); }

    /// The longest request frame; nothing longer is ever held.
    static constexpr std::size_t MaxRequestSize = 5;

private:
    void settle(std::vector<std::vector<std::uint8_t>>& complete);
    void reject(std::size_t count);

    std::vector<std::uint8_t> m_pending;
    std::size_t m_bad = 0;
    std::size_t m_skipped = 0;
    std::vector<std::vector<std::uint8_t>> m_rejected;
};

/// A power device on the master side of a pseudo-terminal. It runs its own thread; the panel
/// opens slavePath() like any serial port. It can vanish (hang up the line) and come back on a new
/// pseudo-terminal, as a device does whose cable was pulled and plugged in again: its set-points
/// and everything it recorded stay. Thread-safe.
class DeviceSimulator {
public:
    /// Opens the pseudo-terminal and starts the device. Throws std::system_error when the line or
    /// the link cannot be made, std::invalid_argument for vanish timings that do not fit together.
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
    /// Throws std::system_error when the line is gone or does not take them all in that write.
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
