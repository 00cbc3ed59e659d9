#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include "device_link.h"
#include "frames.h"
#include "port.h"
#include "reading_text.h"

namespace korvand {
class TCom1Thread;
}

namespace korvand::ctl {

/// What opening a port gave: the port, or the message that says why not.
struct OpenedPort {
    std::unique_ptr<Port> port;
    std::string message;
};

/// Opens the named port as the panel does. On failure the message names the port, its device
/// and the reason, and says plainly when another program (the panel) holds the port.
OpenedPort OpenLinkPort(const std::string& name);

/// The port opened and set up exactly as the panel does it, with the receive worker handing
/// every reading into a queue. The port is held for the life of the object.
class Link : public DeviceLink {
public:
    /// Opens the port, starts the worker, sets up and purges the port and selects its line
    /// events, in the panel's order. Throws LinkError.
    explicit Link(std::string portName);
    /// Stops the worker, then closes the port.
    ~Link() override;

    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    /// The port as messages name it: "port com1 (/dev/ttyS0)".
    std::string label() const override;

    /// Sends a set-point frame and pauses 20 ms after it, as the panel does. Throws LinkError.
    void sendSetPoint(const RequestFrame& frame);

    /// The frames of the given set-points as the panel sends them, voltage first.
    void setPoints(std::optional<std::uint8_t> voltage,
                   std::optional<std::uint8_t> current) override;

    /// Both set-points 0, as the panel's switch sends them.
    void off() override;

    /// Forgets earlier readings, sends a poll and waits up to limit for the next reading.
    /// Throws LinkError when the write fails or the line hangs up meanwhile.
    PollOutcome poll(std::chrono::milliseconds limit, Reading& reading,
                     const std::atomic<bool>& interrupted) override;

private:
    void send(const RequestFrame& frame);

    std::string m_portName;
    std::unique_ptr<Port> m_port;

    std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::deque<Reading> m_readings;

    std::unique_ptr<TCom1Thread> m_worker;  // last: stopped before the port closes
};

}  // namespace korvand::ctl
