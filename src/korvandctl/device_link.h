#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "reading_text.h"

namespace korvand::ctl {

/// The way to the device failed; the message names the port or server and the reason.
class LinkError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// How a poll ended.
enum class PollOutcome {
    Reading,      ///< a valid reading came within the limit
    Silent,       ///< none came within the limit
    Interrupted,  ///< the interrupt flag was raised while waiting
};

/// The way to the device that a command runs over: the serial port itself, or a SCPI server
/// that holds it.
class DeviceLink {
public:
    virtual ~DeviceLink() = default;

    /// The way as messages name it: "port com1 (/dev/ttyS0)", "server 127.0.0.1:5025".
    virtual std::string label() const = 0;

    /// Sends the given set-points (steps), voltage first. Throws LinkError.
    virtual void setPoints(std::optional<std::uint8_t> voltage,
                           std::optional<std::uint8_t> current) = 0;

    /// Switches the device's output off. Throws LinkError.
    virtual void off() = 0;

    /// Switches the device's output on at these set-points. On the serial line that is sending
    /// them (the device has no switch of its own); a server's panel is also switched on. Throws
    /// LinkError.
    virtual void on(std::uint8_t voltage, std::uint8_t current) { setPoints(voltage, current); }

    /// True when the far end's own protection limits have tripped (a server's panel); the
    /// serial line has none. Throws LinkError.
    virtual bool protectionTripped() { return false; }

    /// Waits up to limit for the next reading. Throws LinkError.
    virtual PollOutcome poll(std::chrono::milliseconds limit, Reading& reading,
                             const std::atomic<bool>& interrupted) = 0;
};

}  // namespace korvand::ctl
