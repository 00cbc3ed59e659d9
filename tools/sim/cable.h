#pragma once

// The device's cable: the pseudo-terminal it is plugged into now, the link that names it, and
// the hang-ups and returns of a cable pulled and plugged in again, timed or asked for.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "device_log.h"
#include "pseudo_terminal.h"
#include "sim_options.h"

namespace korvand::sim {

/// Throws std::invalid_argument for vanish timings that do not fit together: a negative time, or
/// vanishEvery without vanishFor or not longer than it.
void CheckVanishTimings(const SimOptions& options);

/// The line the device is plugged into. The device thread drives it; write() and sendRaw() may
/// come from any thread.
class Cable {
public:
    using Clock = std::chrono::steady_clock;

    /// Opens the first pseudo-terminal, places the link and plans the timed hang-ups of options.
    /// Throws std::system_error when the line or the link cannot be made.
    Cable(const SimOptions& options, Clock::time_point start, DeviceLog& log);

    Cable(const Cable&) = delete;
    Cable& operator=(const Cable&) = delete;

    /// True while plugged in.
    bool up() const noexcept { return static_cast<bool>(m_line.master); }
    /// The master, or -1 while away.
    int master() const noexcept { return m_line.master.get(); }
    /// The slave's path: the current one, or while away the one that was pulled.
    const std::string& slavePath() const noexcept { return m_line.slavePath; }

    /// The next timed hang-up or return (nullopt: none planned).
    std::optional<Clock::time_point> nextChange() const;
    /// True when a timed hang-up is due at now; the cycle then moves on to the next one.
    bool takeDueVanish(Clock::time_point now);
    /// How long a timed hang-up stays away (nullopt: for good).
    std::optional<std::chrono::milliseconds> timedAway() const noexcept { return m_vanishFor; }
    /// True when a return is due at now.
    bool returnDue(Clock::time_point now) const noexcept {
        return m_returnAt && now >= *m_returnAt;
    }
    /// Ends the cycle of timed hang-ups.
    void stopCycle() noexcept { m_vanishAt.reset(); }
    /// Tries the return again after this long.
    void retryReturnIn(std::chrono::milliseconds wait) { m_returnAt = Clock::now() + wait; }

    /// Pulls the cable, to come back after returnAfter (nullopt: only when plugged in). The master
    /// is closed and the link removed, so the panel sees a hang-up. Returns false when already
    /// away, and then only moves the return.
    bool pull(std::optional<std::chrono::milliseconds> returnAfter);
    /// Plugs the cable into a new pseudo-terminal and points the link at it. Throws
    /// std::system_error when it cannot; the cable then stays away.
    void plugIn();

    /// Writes to the line without blocking; as ::write, and -1 with EPIPE while away.
    ssize_t write(const std::uint8_t* bytes, std::size_t count);
    /// Writes bytes in one write. Throws std::system_error when the line is away, fails, or does
    /// not take them all.
    void sendRaw(std::span<const std::uint8_t> bytes);

private:
    DeviceLog& m_log;
    std::optional<std::chrono::milliseconds> m_vanishFor;
    std::optional<std::chrono::milliseconds> m_vanishEvery;
    std::optional<Clock::time_point> m_vanishAt;
    std::optional<Clock::time_point> m_returnAt;
    std::optional<OwnedLink> m_link;
    /// Guards m_line.master against a replacement while another thread writes; the device thread
    /// takes it around its own writes and whenever it changes the line.
    std::mutex m_writeMutex;
    PseudoTerminal m_line;
    /// Opened at the hang-up, while the old line still holds its number, so that the device
    /// comes back under a name of its own.
    std::optional<PseudoTerminal> m_spare;
};

}  // namespace korvand::sim
