#pragma once

// A port that records every call and can be told to fail any single one, so that each failure
// path of set-up, sending and the receive worker runs without hardware. Calls are recorded by
// the name of the Port operation ("readLineSettings", "write", "waitForInput", ...); wakeWaiter
// is not recorded.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "port.h"

namespace korvand::testing {

class FakePort : public Port {
public:
    /// The reason a failing call gives.
    static std::error_code injectedError() { return std::make_error_code(std::errc::io_error); }

    /// Makes the nth call (1-based) of the named operation fail; 0 clears it.
    void failOn(const std::string& call, int nth = 1) {
        std::lock_guard lock(m_mutex);
        m_failOn[call] = nth;
    }
    /// Makes every call of the named operation from the nth on fail.
    void failFrom(const std::string& call, int nth = 1) {
        std::lock_guard lock(m_mutex);
        m_failFrom[call] = nth;
    }
    /// Answers writes as pending instead of done (the write still counts as sent).
    void answerWritesPending(bool pending) {
        std::lock_guard lock(m_mutex);
        m_pending = pending;
    }
    /// From now on every wait reports the line hung up, as a vanished device does.
    void hangUp() {
        std::lock_guard lock(m_mutex);
        m_hungUp = true;
        m_cv.notify_all();
    }

    /// Every call in order, by name.
    std::vector<std::string> calls() const {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }
    /// Every write's bytes, in order.
    std::vector<std::vector<std::uint8_t>> writes() const {
        std::lock_guard lock(m_mutex);
        return m_writes;
    }
    LineSettings lineSettings() const {
        std::lock_guard lock(m_mutex);
        return m_line;
    }
    Timeouts timeouts() const {
        std::lock_guard lock(m_mutex);
        return m_timeouts;
    }
    /// Whether watchInput() has succeeded.
    bool watchingInput() const {
        std::lock_guard lock(m_mutex);
        return m_watching;
    }
    /// The limit the last finishPendingWrite() was given.
    std::optional<std::chrono::milliseconds> pendingWriteLimit() const {
        std::lock_guard lock(m_mutex);
        return m_writeLimit;
    }

    std::error_code readLineSettings(LineSettings& settings) override {
        if (!record("readLineSettings")) return injectedError();
        std::lock_guard lock(m_mutex);
        settings = m_line;
        return {};
    }
    std::error_code applyLineSettings(const LineSettings& settings) override {
        if (!record("applyLineSettings")) return injectedError();
        std::lock_guard lock(m_mutex);
        m_line = settings;
        return {};
    }
    std::error_code readTimeouts(Timeouts& timeouts) override {
        if (!record("readTimeouts")) return injectedError();
        std::lock_guard lock(m_mutex);
        timeouts = m_timeouts;
        return {};
    }
    std::error_code applyTimeouts(const Timeouts& timeouts) override {
        if (!record("applyTimeouts")) return injectedError();
        std::lock_guard lock(m_mutex);
        m_timeouts = timeouts;
        return {};
    }
    std::error_code purge() override { return result(record("purge")); }
    std::error_code watchInput() override {
        if (!record("watchInput")) return injectedError();
        std::lock_guard lock(m_mutex);
        m_watching = true;
        return {};
    }
    std::error_code finishPendingWrite(std::chrono::milliseconds limit) override {
        const bool ok = record("finishPendingWrite");
        std::lock_guard lock(m_mutex);
        m_writeLimit = limit;
        return ok ? std::error_code{} : std::make_error_code(std::errc::timed_out);
    }
    std::error_code prepareWriter() override { return result(record("prepareWriter")); }
    WriteResult write(const std::uint8_t* bytes, std::size_t count) override {
        if (!record("write")) return {WriteStatus::Failed, injectedError()};
        std::lock_guard lock(m_mutex);
        m_writes.emplace_back(bytes, bytes + count);
        return {m_pending ? WriteStatus::Pending : WriteStatus::Done, {}};
    }
    std::error_code prepareWaiter() override { return result(record("prepareWaiter")); }
    WaitResult waitForInput() override {
        if (!record("waitForInput")) return {WaitStatus::Failed, injectedError()};
        std::unique_lock lock(m_mutex);
        m_cv.wait(lock, [&] { return m_woken || m_hungUp || !m_input.empty(); });
        if (m_woken) {
            m_woken = false;
            return {WaitStatus::Woken, {}};
        }
        if (m_hungUp) {
            return {WaitStatus::HungUp, {}};
        }
        return {WaitStatus::Input, {}};
    }
    void wakeWaiter() override {
        std::lock_guard lock(m_mutex);
        m_woken = true;
        m_cv.notify_all();
    }
    CountResult clearErrorsAndCountInput() override {
        if (!record("clearErrorsAndCountInput")) return {0, injectedError()};
        std::lock_guard lock(m_mutex);
        return {m_input.size(), {}};
    }
    CountResult read(std::uint8_t* bytes, std::size_t max) override {
        if (!record("read")) return {0, injectedError()};
        std::lock_guard lock(m_mutex);
        std::size_t n = 0;
        while (n < max && !m_input.empty()) {
            bytes[n++] = m_input.front();
            m_input.pop_front();
        }
        return {n, {}};
    }

    /// Queues bytes as if the device had sent them, and wakes a waiter.
    void receive(const std::vector<std::uint8_t>& bytes) {
        std::lock_guard lock(m_mutex);
        m_input.insert(m_input.end(), bytes.begin(), bytes.end());
        m_cv.notify_all();
    }

private:
    static std::error_code result(bool ok) { return ok ? std::error_code{} : injectedError(); }

    bool record(const std::string& call) {
        std::lock_guard lock(m_mutex);
        m_calls.push_back(call);
        const int nth = ++m_counts[call];
        const auto once = m_failOn.find(call);
        if (once != m_failOn.end() && once->second == nth) return false;
        const auto from = m_failFrom.find(call);
        return from == m_failFrom.end() || nth < from->second;
    }

    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<std::string> m_calls;
    std::map<std::string, int> m_counts;
    std::map<std::string, int> m_failOn;
    std::map<std::string, int> m_failFrom;
    std::vector<std::vector<std::uint8_t>> m_writes;
    std::deque<std::uint8_t> m_input;
    LineSettings m_line{9600, 7, Parity::Even, StopBits::Two, LineParityCheck | LineOutX | LineInX};
    Timeouts m_timeouts{1, 2, 3, 4, 5};
    std::optional<std::chrono::milliseconds> m_writeLimit;
    bool m_watching = false;
    bool m_pending = false;
    bool m_woken = false;
    bool m_hungUp = false;
};

}  // namespace korvand::testing
