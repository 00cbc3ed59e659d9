#pragma once

// A port that records every call and can be told to fail any single one, so that each failure
// path of set-up and sending runs without hardware.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "port.h"

namespace korvand::testing {

class FakePort : public Port {
public:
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
    std::uint32_t eventMask() const {
        std::lock_guard lock(m_mutex);
        return m_mask;
    }

    bool getLineSettings(LineSettings& settings) override {
        if (!record("GetCommState")) return false;
        std::lock_guard lock(m_mutex);
        settings = m_line;
        return true;
    }
    bool setLineSettings(const LineSettings& settings) override {
        if (!record("SetCommState")) return false;
        std::lock_guard lock(m_mutex);
        m_line = settings;
        return true;
    }
    bool getTimeouts(Timeouts& timeouts) override {
        if (!record("GetCommTimeouts")) return false;
        std::lock_guard lock(m_mutex);
        timeouts = m_timeouts;
        return true;
    }
    bool setTimeouts(const Timeouts& timeouts) override {
        if (!record("SetCommTimeouts")) return false;
        std::lock_guard lock(m_mutex);
        m_timeouts = timeouts;
        return true;
    }
    bool purge() override { return record("PurgeComm"); }
    bool setEventMask(std::uint32_t mask) override {
        if (!record("SetCommMask")) return false;
        std::lock_guard lock(m_mutex);
        m_mask = mask;
        return true;
    }
    bool ensureWriteEvent() override { return record("CreateWriteEvent"); }
    void waitPendingWrite() override { record("WaitPendingWrite"); }
    WriteStatus write(const std::uint8_t* bytes, std::size_t count) override {
        if (!record("WriteFile")) return WriteStatus::Failed;
        std::lock_guard lock(m_mutex);
        m_writes.emplace_back(bytes, bytes + count);
        return m_pending ? WriteStatus::Pending : WriteStatus::Done;
    }
    bool createReadEvent() override { return record("CreateReadEvent"); }
    WaitStatus waitLineEvent() override {
        if (!record("WaitCommEvent")) return WaitStatus::Failed;
        std::unique_lock lock(m_mutex);
        m_cv.wait(lock, [&] { return m_woken || !m_input.empty(); });
        if (m_woken) {
            m_woken = false;
            return WaitStatus::Woken;
        }
        return WaitStatus::Event;
    }
    void wakeWait() override {
        std::lock_guard lock(m_mutex);
        m_woken = true;
        m_cv.notify_all();
    }
    std::size_t clearErrorsAndQueued() override {
        record("ClearCommError");
        std::lock_guard lock(m_mutex);
        return m_input.size();
    }
    std::size_t read(std::uint8_t* bytes, std::size_t max) override {
        record("ReadFile");
        std::lock_guard lock(m_mutex);
        std::size_t n = 0;
        while (n < max && !m_input.empty()) {
            bytes[n++] = m_input.front();
            m_input.pop_front();
        }
        return n;
    }

    /// Queues bytes as if the device had sent them, and wakes a waiter.
    void receive(const std::vector<std::uint8_t>& bytes) {
        std::lock_guard lock(m_mutex);
        m_input.insert(m_input.end(), bytes.begin(), bytes.end());
        m_cv.notify_all();
    }

private:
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
    std::uint32_t m_mask = 0;
    bool m_pending = false;
    bool m_woken = false;
};

}  // namespace korvand::testing
