#pragma once

// A real port behind a wrapper that records what the receive worker does with it, so that a test
// on a real line knows when a wait has begun or a piece has been taken off the line.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "port.h"
#include "wait.h"

namespace korvand::testing {

class CountingPort final : public Port {
public:
    /// Forwards to inner, which must outlive this.
    explicit CountingPort(Port& inner) : m_inner(inner) {}
    /// Forwards to a port of its own.
    explicit CountingPort(std::unique_ptr<Port> owned)
        : m_owned(std::move(owned)), m_inner(*m_owned) {}

    std::error_code readLineSettings(LineSettings& s) override {
        return m_inner.readLineSettings(s);
    }
    std::error_code applyLineSettings(const LineSettings& s) override {
        return m_inner.applyLineSettings(s);
    }
    std::error_code readTimeouts(Timeouts& t) override { return m_inner.readTimeouts(t); }
    std::error_code applyTimeouts(const Timeouts& t) override { return m_inner.applyTimeouts(t); }
    std::error_code purge() override { return m_inner.purge(); }
    std::error_code watchInput() override { return m_inner.watchInput(); }
    std::error_code finishPendingWrite(std::chrono::milliseconds limit) override {
        return m_inner.finishPendingWrite(limit);
    }
    std::error_code prepareWriter() override { return m_inner.prepareWriter(); }
    WriteResult write(const std::uint8_t* bytes, std::size_t count) override {
        return m_inner.write(bytes, count);
    }
    std::error_code prepareWaiter() override { return m_inner.prepareWaiter(); }
    WaitResult waitForInput() override {
        {
            std::lock_guard lock(m_mutex);
            ++m_waitsStarted;
            m_changed.notify_all();
        }
        const WaitResult result = m_inner.waitForInput();
        std::lock_guard lock(m_mutex);
        m_statuses.push_back(result.status);
        m_changed.notify_all();
        return result;
    }
    void wakeWaiter() override { m_inner.wakeWaiter(); }
    CountResult clearErrorsAndCountInput() override { return m_inner.clearErrorsAndCountInput(); }
    CountResult read(std::uint8_t* bytes, std::size_t max) override {
        const CountResult got = m_inner.read(bytes, max);
        std::lock_guard lock(m_mutex);
        m_reads.push_back(got.count);
        m_bytesRead += got.count;
        m_changed.notify_all();
        return got;
    }

    /// Waits begun so far.
    std::size_t waitsStarted() const {
        std::lock_guard lock(m_mutex);
        return m_waitsStarted;
    }
    /// How each finished wait ended, in order.
    std::vector<WaitStatus> statuses() const {
        std::lock_guard lock(m_mutex);
        return m_statuses;
    }
    /// The byte count of every read, in order.
    std::vector<std::size_t> reads() const {
        std::lock_guard lock(m_mutex);
        return m_reads;
    }
    /// Bytes read so far.
    std::size_t bytesRead() const {
        std::lock_guard lock(m_mutex);
        return m_bytesRead;
    }
    /// Waits until at least count waits have begun; false at the deadline.
    bool waitForWaitsStarted(std::size_t count) const {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, TestDeadline, [&] { return m_waitsStarted >= count; });
    }
    /// Waits until at least count bytes have been read; false at the deadline.
    bool waitForBytesRead(std::size_t count) const {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, TestDeadline, [&] { return m_bytesRead >= count; });
    }

private:
    std::unique_ptr<Port> m_owned;
    Port& m_inner;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::size_t m_waitsStarted = 0;
    std::vector<WaitStatus> m_statuses;
    std::vector<std::size_t> m_reads;
    std::size_t m_bytesRead = 0;
};

}  // namespace korvand::testing
