#include "Unit3.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "port_error.h"
#include "reading_assembler.h"

namespace korvand {

TCom1Thread::TCom1Thread(Port& port, HandOver handOver, LineLost lineLost)
    : m_port(port),
      m_handOver(std::move(handOver)),
      m_lineLost(std::move(lineLost)),
      m_thread([this](std::stop_token stop) { Execute(std::move(stop)); }) {}

TCom1Thread::~TCom1Thread() { Stop(); }

void TCom1Thread::Terminate() {
    // The port remembers a wake that comes before the wait, so the order against the body's stop
    // check does not matter: the next or current wait returns at once.
    m_thread.request_stop();
    m_port.wakeWaiter();
}

void TCom1Thread::Stop() {
    Terminate();
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

void TCom1Thread::Execute(std::stop_token stop) {
    // Nothing may leave the thread; whatever ends it is told to the panel as a lost line.
    std::string reason;
    try {
        reason = Run(stop);
    } catch (const std::exception& error) {
        reason = std::string("receive worker failed: ") + error.what();
    } catch (...) {
        reason = "receive worker failed";
    }
    m_finished.store(true);
    if (!reason.empty() && m_lineLost && !stop.stop_requested()) {
        try {
            m_lineLost(reason);
        } catch (...) {
            // Nobody is left to tell: the hand-over to the panel itself failed.
        }
    }
}

std::string TCom1Thread::Run(const std::stop_token& stop) {
    if (const std::error_code error = m_port.prepareWaiter()) {
        return "Error creating read event: " + SystemErrorText(error);
    }
    // The port's own start-up selects the same events and reports a failure there; here the
    // result adds nothing.
    static_cast<void>(m_port.watchInput());

    ReadingAssembler assembler;
    const ReadingAssembler::Sink sink = [this](const ReadingDigits& digits) { m_handOver(digits); };
    FrameBuffer rxBuffer{};

    while (!stop.stop_requested()) {
        const WaitResult waited = m_port.waitForInput();
        switch (waited.status) {
            case WaitStatus::Woken:
                continue;
            case WaitStatus::HungUp:
            case WaitStatus::Failed:
                // A hung-up line never recovers, and a wait that failed for good would fail again
                // at once: waiting on would only spin a core.
                if (stop.stop_requested()) return {};
                if (waited.status == WaitStatus::HungUp) return "line hung up";
                return waited.error ? "wait failed: " + SystemErrorText(waited.error)
                                    : std::string("wait failed");
            case WaitStatus::Input:
                break;
        }
        // Clearing also resets line errors (framing, parity, overrun); they are otherwise
        // ignored, and a damaged frame simply fails its checksum. At most one buffer a cycle;
        // the rest stays queued and wakes the next wait at once.
        const std::size_t got = m_port.readQueued(rxBuffer.data(), rxBuffer.size()).count;
        assembler.feed(rxBuffer.data(), std::min(got, rxBuffer.size()), sink);
    }
    return {};
}

}  // namespace korvand
