/*
 * Runs a command's requests over the serial port itself. Frames go out on the calling thread,
 * while a worker hands each reading to a callback that queues it under m_mutex and signals
 * m_arrived; poll() sends a request and waits on that queue. Failures to open, select events or
 * send reach the caller as LinkError with the port's label.
 */
#include "link.h"

#include <thread>
#include <utility>

#include "Unit3.h"
#include "port_error.h"
#include "port_name.h"
#include "sending.h"

namespace korvand::ctl {

namespace {

// The panel's pause after each set-point frame.
constexpr std::chrono::milliseconds SetPointPause{20};
// How often a wait looks at the interrupt flag and at the worker.
constexpr std::chrono::milliseconds WaitSlice{20};

// "port com1 (/dev/ttyS0)"
std::string PortText(const std::string& name) { return "port " + PortLabel(name); }

}  // namespace

// Reports failure through the message with a null port and leaves throwing to the caller, as the
// constructor does.
OpenedPort OpenLinkPort(const std::string& name) {
    OpenResult opened = OpenPort(name);
    if (opened.port) {
        return {std::move(opened.port), {}};
    }
    if (ClassifyOpenFailure(opened.error) == OpenFailure::InUse) {
        return {nullptr, PortText(name) + " is in use by another program (is the panel running?)"};
    }
    return {nullptr, "cannot open " + PortText(name) + ": " + SystemErrorText(opened.error)};
}

Link::Link(std::string portName) : m_portName(std::move(portName)) {
    OpenedPort opened = OpenLinkPort(m_portName);
    if (!opened.port) {
        throw LinkError(opened.message);
    }
    m_port = std::move(opened.port);

    m_worker = std::make_unique<TCom1Thread>(*m_port, [this](const ReadingDigits& digits) {
        // Stamped on arrival with the wall clock, before any wait for the lock.
        const Reading reading{digits, std::chrono::system_clock::now()};
        {
            std::lock_guard lock(m_mutex);
            m_readings.push_back(reading);
        }
        m_arrived.notify_all();
    });

    // As on the panel: a port that refuses its set-up or purge keeps the driver's settings.
    static_cast<void>(SetupPort(*m_port));
    static_cast<void>(PurgePort(*m_port));
    try {
        // Unlike the set-up and purge above, a failure here is fatal to the link.
        SelectLineEvents(*m_port);
    } catch (const PortError& error) {
        throw LinkError(label() + ": " + error.what());
    }
}

std::string Link::label() const { return PortText(m_portName); }

// The worker was given *m_port, so it is stopped and destroyed before the port goes.
Link::~Link() {
    if (m_worker) {
        m_worker->Stop();
    }
    m_worker.reset();
    m_port.reset();
}

void Link::send(const RequestFrame& frame) {
    try {
        SendFrame(*m_port, frame);
    } catch (const PortError& error) {
        throw LinkError(label() + ": " + error.what());
    }
}

// The pause also follows the last frame, so a poll() right after it keeps the distance; setting
// both values takes at least 40 ms.
void Link::sendSetPoint(const RequestFrame& frame) {
    send(frame);
    std::this_thread::sleep_for(SetPointPause);
}

// An absent value sends nothing and leaves that set-point alone, whereas 0 is sent like any other.
void Link::setPoints(std::optional<std::uint8_t> voltage, std::optional<std::uint8_t> current) {
    if (voltage) {
        sendSetPoint(SetVoltageFrame(*voltage));
    }
    if (current) {
        sendSetPoint(SetCurrentFrame(*current));
    }
}

void Link::off() { setPoints(0, 0); }

PollOutcome Link::poll(std::chrono::milliseconds limit, Reading& reading,
                       const std::atomic<bool>& interrupted) {
    {
        // Drops readings left from before this poll. Clearing after the send could throw away a
        // quick answer.
        std::lock_guard lock(m_mutex);
        m_readings.clear();
    }
    send(PollFrame());

    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::unique_lock lock(m_mutex);
    for (;;) {
        // Checked first, so a reading already queued wins over an interrupt, a hang-up or a passed
        // deadline, even with a limit of zero.
        if (!m_readings.empty()) {
            reading = m_readings.front();
            m_readings.pop_front();
            return PollOutcome::Reading;
        }
        if (interrupted.load()) {
            return PollOutcome::Interrupted;
        }
        // The worker ends by itself only when the line hung up or its wait failed for good.
        if (m_worker->Finished()) {
            throw LinkError(label() + ": the line hung up or failed");
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            return PollOutcome::Silent;
        }
        // Waiting releases the lock, which lets the callback queue a reading. The flag does not
        // wake this wait, hence the slices: with 50 ms left it waits up to 20, with 7 left up to
        // 7.
        m_arrived.wait_for(
            lock, std::min<std::chrono::steady_clock::duration>(WaitSlice, deadline - now));
    }
}

}  // namespace korvand::ctl
