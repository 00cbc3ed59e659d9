#include "Unit3.h"

#include <algorithm>
#include <utility>

#include "reading_assembler.h"

namespace korvand {

TCom1Thread::TCom1Thread(Port& port, HandOver handOver)
    : m_port(port),
      m_handOver(std::move(handOver)),
      m_thread([this](std::stop_token stop) { Execute(std::move(stop)); }) {}

TCom1Thread::~TCom1Thread() { Stop(); }

void TCom1Thread::Terminate() {
    // The port remembers a wake that comes before the wait, so the order against the body's stop
    // check does not matter: the next or current wait returns at once.
    m_thread.request_stop();
    m_port.wakeWait();
}

void TCom1Thread::Stop() {
    Terminate();
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

void TCom1Thread::Execute(std::stop_token stop) {
    // Nothing may leave the thread: an error here ends the worker without a message, and the
    // rest of the program goes on.
    try {
        Run(stop);
    } catch (...) {
    }
    m_finished.store(true);
}

void TCom1Thread::Run(const std::stop_token& stop) {
    if (!m_port.createReadEvent()) {
        // "Error creating read event" is never shown: the worker just ends.
        return;
    }
    // The port's own start-up selects these events too and reports a failure there; here the
    // result adds nothing.
    static_cast<void>(m_port.setEventMask(EvRxChar | EvRxFlag));

    ReadingAssembler assembler;
    const ReadingAssembler::Sink sink = [this](const ReadingDigits& digits) { m_handOver(digits); };
    FrameBuffer rxBuffer{};

    while (!stop.stop_requested()) {
        switch (m_port.waitLineEvent()) {
            case WaitStatus::Woken:
                continue;
            case WaitStatus::HungUp:
            case WaitStatus::Failed:
                // A hung-up line never recovers, and a failed wait (on POSIX a bad descriptor or
                // no memory) would fail again at once: waiting on would only spin a core.
                return;
            case WaitStatus::Event:
                break;
        }
        // Clearing also resets line errors (framing, parity, overrun); they are otherwise
        // ignored, and a damaged frame simply fails its checksum.
        const std::size_t queued = m_port.clearErrorsAndQueued();
        if (queued == 0) {
            continue;
        }
        // At most one buffer a cycle; the rest stays queued and wakes the next wait at once.
        const std::size_t got = m_port.read(rxBuffer.data(), std::min(queued, rxBuffer.size()));
        assembler.feed(rxBuffer.data(), std::min(got, rxBuffer.size()), sink);
    }
}

}  // namespace korvand
