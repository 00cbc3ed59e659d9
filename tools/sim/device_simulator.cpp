/*
 * Forwards the public calls to Impl, which runs the device on its own thread. Queries copy values
 * out of Shared through read(), and waits pass waitFor() a condition on that same state. The calls
 * that vanish or reappear go through ask(), which queues a request, wakes the thread and blocks
 * until it has been carried out. sendRaw instead goes straight to the cable on the calling thread.
 */
#include "device_simulator.h"

#include <utility>

#include "device_thread.h"

namespace korvand::sim {

DeviceSimulator::DeviceSimulator(SimOptions options)
    : m_impl(std::make_unique<Impl>(std::move(options))) {}

// Defined here because unique_ptr needs the complete Impl to delete it. Destroying the jthread
// requests a stop, whose callback wakes the poll, and then joins.
DeviceSimulator::~DeviceSimulator() = default;

std::string DeviceSimulator::slavePath() const {
    return m_impl->read([](const Impl::Shared& state) { return state.slavePath; });
}

std::vector<ReceivedFrame> DeviceSimulator::frames() const {
    return m_impl->read([](const Impl::Shared& state) { return state.frames; });
}

std::size_t DeviceSimulator::badFrames() const {
    return m_impl->read([](const Impl::Shared& state) { return state.badFrames; });
}

// Counts from the start of the device, not from this call: to wait for one more frame, pass
// frames().size() + 1.
bool DeviceSimulator::waitForFrames(std::size_t count, std::chrono::milliseconds deadline) const {
    return m_impl->waitFor(
        deadline, [count](const Impl::Shared& state) { return state.frames.size() >= count; });
}

// handleFrame() stores a frame and its set-point in the same record() call, so a frame seen
// through waitForFrames() has already taken effect here.
int DeviceSimulator::voltageSetPoint() const {
    return m_impl->read([](const Impl::Shared& state) { return state.model.voltageSetPoint(); });
}

int DeviceSimulator::currentSetPoint() const {
    return m_impl->read([](const Impl::Shared& state) { return state.model.currentSetPoint(); });
}

// A reading counts once its last piece is written; one still queued when the line hangs up is
// dropped and never counted.
std::size_t DeviceSimulator::readingsSent() const {
    return m_impl->read([](const Impl::Shared& state) { return state.readings.size(); });
}

std::vector<ReadingDigits> DeviceSimulator::readings() const {
    return m_impl->read([](const Impl::Shared& state) { return state.readings; });
}

// Entry i belongs to entry i of readings(), as both grow together.
std::vector<std::chrono::steady_clock::time_point> DeviceSimulator::readingTimes() const {
    return m_impl->read([](const Impl::Shared& state) { return state.readingTimes; });
}

bool DeviceSimulator::waitForReadings(std::size_t count, std::chrono::milliseconds deadline) const {
    return m_impl->waitFor(
        deadline, [count](const Impl::Shared& state) { return state.readings.size() >= count; });
}

bool DeviceSimulator::vanished() const {
    return m_impl->read([](const Impl::Shared& state) { return state.away; });
}

// Looks at the present state, so an absence that is already over does not satisfy it;
// waitForHangUps() counts those too.
bool DeviceSimulator::waitForVanish(std::chrono::milliseconds deadline) const {
    return m_impl->waitFor(deadline, [](const Impl::Shared& state) { return state.away; });
}

std::size_t DeviceSimulator::hangUps() const {
    return m_impl->read([](const Impl::Shared& state) { return state.hangUps; });
}

bool DeviceSimulator::waitForHangUps(std::size_t count, std::chrono::milliseconds deadline) const {
    return m_impl->waitFor(deadline,
                           [count](const Impl::Shared& state) { return state.hangUps >= count; });
}

std::size_t DeviceSimulator::returns() const {
    return m_impl->read([](const Impl::Shared& state) { return state.returns; });
}

bool DeviceSimulator::waitForReturns(std::size_t count, std::chrono::milliseconds deadline) const {
    return m_impl->waitFor(deadline,
                           [count](const Impl::Shared& state) { return state.returns >= count; });
}

void DeviceSimulator::sendRaw(std::span<const std::uint8_t> bytes) { m_impl->cable.sendRaw(bytes); }

// Must not be called from onVanish or onReturn, nor may the two calls below: those callbacks run
// on the device thread, which would wait for itself.
void DeviceSimulator::vanish() { m_impl->ask(Impl::Ask::Vanish); }

void DeviceSimulator::vanishFor(std::chrono::milliseconds away) {
    m_impl->ask(Impl::Ask::VanishFor, away);
}

// A failed return reaches the caller through the request's future. Once the device thread has
// ended this throws operation_canceled, while the vanish calls simply return.
void DeviceSimulator::reappear() { m_impl->ask(Impl::Ask::Reappear); }

}  // namespace korvand::sim
