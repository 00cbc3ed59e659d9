/*
 * Holds the simulated device's end of a pseudo-terminal and makes it hang up and return. Two
 * planned times steer this: takeDueVanish() moves the hang-up time on, pull() closes the line and
 * sets the return time, and plugIn() installs a new line and clears it. Writes from other threads
 * share a mutex with the steps that replace or close the line.
 */
#include "cable.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace korvand::sim {

void CheckVanishTimings(const SimOptions& options) {
    for (const auto* time : {&options.vanishAfter, &options.vanishFor, &options.vanishEvery}) {
        if (*time && time->value().count() < 0) {
            throw std::invalid_argument("vanish timings must not be negative");
        }
    }
    if (options.vanishEvery) {
        if (!options.vanishFor) {
            throw std::invalid_argument(
                "vanishEvery needs vanishFor: a device that never returns "
                "cannot vanish again");
        }
        // Equal times are refused too: away for 3 s every 3 s, the next hang-up would be due at
        // the moment of the return.
        if (*options.vanishEvery <= *options.vanishFor) {
            throw std::invalid_argument("vanishEvery must be longer than vanishFor");
        }
    }
}

Cable::Cable(const SimOptions& options, Clock::time_point start, DeviceLog& log)
    : m_log(log), m_vanishFor(options.vanishFor), m_vanishEvery(options.vanishEvery) {
    // Runs before anything is opened, so bad timings leave no terminal or link behind.
    CheckVanishTimings(options);
    // vanishAfter sets only the first hang-up; without it the first comes one full period after
    // the start.
    if (options.vanishAfter) {
        m_vanishAt = start + *options.vanishAfter;
    } else if (options.vanishEvery) {
        m_vanishAt = start + *options.vanishEvery;
    }
    m_line = OpenPseudoTerminal();
    if (!options.link.empty()) {
        m_link.emplace(options.link);
        m_link->pointAt(m_line.slavePath);
    }
}

std::optional<Cable::Clock::time_point> Cable::nextChange() const {
    if (m_vanishAt && m_returnAt) {
        return std::min(*m_vanishAt, *m_returnAt);
    }
    // At most one time is set here, and with none the result is empty.
    return m_vanishAt ? m_vanishAt : m_returnAt;
}

bool Cable::takeDueVanish(Clock::time_point now) {
    if (!m_vanishAt || now < *m_vanishAt) {
        return false;
    }
    // Due at 10 s with a period of 10 s and noticed at 25 s, the time moves to 20 and then 30, so
    // missed hang-ups are skipped. The loop ends because CheckVanishTimings() leaves only periods
    // above zero.
    if (m_vanishEvery) {
        // Counted from when it was due, so that a slow wake-up does not stretch the cycle.
        do {
            *m_vanishAt += *m_vanishEvery;
        } while (*m_vanishAt <= now);
    } else {
        m_vanishAt.reset();
    }
    return true;
}

bool Cable::pull(std::optional<std::chrono::milliseconds> returnAfter) {
    // Done before the check for an absent line, so a pull while away replaces the planned return,
    // or cancels it when returnAfter is empty.
    m_returnAt.reset();
    if (returnAfter) {
        m_returnAt = Clock::now() + *returnAfter;
    }
    if (!up()) {
        return false;
    }
    try {
        m_spare = OpenPseudoTerminal();
    } catch (const std::exception& error) {
        // The return opens one then; its name may be the old one.
        m_log.line(std::string("no new line opened yet: ") + error.what());
    }
    {
        // Without the lock another thread could be inside write() with a descriptor that is being
        // closed. The slave path stays in place for slavePath().
        const std::lock_guard lock(m_writeMutex);
        m_line.master.reset();
        m_line.slaveKeep.reset();
    }
    if (m_link) {
        // Gone while the device is, as a /dev/serial/by-id link goes when the cable is pulled.
        m_link->remove();
    }
    return true;
}

void Cable::plugIn() {
    // If opening or the link throws, m_line is still without a master and m_returnAt is unchanged,
    // so the return can be tried again.
    PseudoTerminal fresh = m_spare ? std::move(*m_spare) : OpenPseudoTerminal();
    m_spare.reset();
    if (m_link) {
        m_link->pointAt(fresh.slavePath);
    }
    m_returnAt.reset();
    const std::lock_guard lock(m_writeMutex);
    // Last, so that the line counts as up only once the link leads to it.
    m_line = std::move(fresh);
}

ssize_t Cable::write(const std::uint8_t* bytes, std::size_t count) {
    const std::lock_guard lock(m_writeMutex);
    if (!m_line.master) {
        errno = EPIPE;
        return -1;
    }
    return ::write(m_line.master.get(), bytes, count);
}

void Cable::sendRaw(std::span<const std::uint8_t> bytes) {
    const ssize_t written = write(bytes.data(), bytes.size());
    // EPIPE gets its own text; other errors, EAGAIN among them, keep their code for the caller to
    // tell apart.
    if (written < 0) {
        if (errno == EPIPE) {
            throw std::system_error(std::make_error_code(std::errc::broken_pipe), "line hung up");
        }
        throw std::system_error(errno, std::generic_category(), "write");
    }
    if (static_cast<std::size_t>(written) != bytes.size()) {
        // Apart from a line that took nothing (EAGAIN): that write may simply be tried again.
        throw std::system_error(std::make_error_code(std::errc::message_size),
                                "line took only part of the bytes");
    }
}

}  // namespace korvand::sim
