#pragma once

// Helpers for the tests of the Win32 port on "com1": a port that counts what the receive worker
// does with it, a collector of readings, and the device's own record of the frames it received.

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Unit3.h"
#include "port.h"
#include "reading_collector.h"

namespace korvand::testing {

using Bytes = std::vector<std::uint8_t>;

/// Generous: Wine and the machines here are slow and shared.
inline constexpr std::chrono::seconds Deadline{10};

/// FormatMessageA's text for a system error code, trimmed; what the operator would read.
inline std::string SystemText(DWORD error) {
    char* buffer = nullptr;
    const DWORD length = ::FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<LPSTR>(&buffer), 0, nullptr);
    std::string text(buffer != nullptr ? buffer : "", length);
    ::LocalFree(buffer);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}

/// Forwards every call to the real port and records what the waiting side saw.
class CountingPort final : public Port {
public:
    explicit CountingPort(Port& inner) : m_inner(inner) {}

    bool getLineSettings(LineSettings& settings) override {
        return m_inner.getLineSettings(settings);
    }
    bool setLineSettings(const LineSettings& settings) override {
        return m_inner.setLineSettings(settings);
    }
    bool getTimeouts(Timeouts& timeouts) override { return m_inner.getTimeouts(timeouts); }
    bool setTimeouts(const Timeouts& timeouts) override { return m_inner.setTimeouts(timeouts); }
    bool purge() override { return m_inner.purge(); }
    bool setEventMask(std::uint32_t mask) override { return m_inner.setEventMask(mask); }
    bool ensureWriteEvent() override { return m_inner.ensureWriteEvent(); }
    void waitPendingWrite() override { m_inner.waitPendingWrite(); }
    WriteStatus write(const std::uint8_t* bytes, std::size_t count) override {
        return m_inner.write(bytes, count);
    }
    bool createReadEvent() override { return m_inner.createReadEvent(); }

    WaitStatus waitLineEvent() override {
        {
            std::lock_guard lock(m_mutex);
            ++m_waitsStarted;
            m_changed.notify_all();
        }
        const WaitStatus status = m_inner.waitLineEvent();
        std::lock_guard lock(m_mutex);
        m_statuses.push_back(status);
        m_changed.notify_all();
        return status;
    }
    void wakeWait() override { m_inner.wakeWait(); }
    std::size_t clearErrorsAndQueued() override { return m_inner.clearErrorsAndQueued(); }
    std::size_t read(std::uint8_t* bytes, std::size_t max) override {
        const std::size_t got = m_inner.read(bytes, max);
        std::lock_guard lock(m_mutex);
        m_reads.push_back(got);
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
    /// Waits until at least count waits have begun; false at the deadline.
    bool waitForWaitsStarted(std::size_t count) const {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, Deadline, [&] { return m_waitsStarted >= count; });
    }

private:
    Port& m_inner;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::size_t m_waitsStarted = 0;
    std::vector<WaitStatus> m_statuses;
    std::vector<std::size_t> m_reads;
};

/// Runs action on another thread and tells whether it returned by the deadline. A late action
/// is released by rescue, so a hang shows as a failure, not as a stuck test run.
inline bool ReturnsInTime(const std::function<void()>& action,
                          const std::function<void()>& rescue) {
    std::promise<void> done;
    auto future = done.get_future();
    std::thread runner([&] {
        action();
        done.set_value();
    });
    const bool inTime = future.wait_for(Deadline) == std::future_status::ready;
    if (!inTime) {
        rescue();
    }
    runner.join();
    return inTime;
}

/// The frames the device logged, read through Wine's Z: drive from the file the lane names in
/// KORVAND_SIM_LOG (a Windows path).
struct DeviceLog {
    std::vector<Bytes> received;  ///< "rx" lines: valid requests, byte for byte
    std::size_t rejected = 0;     ///< "bad" lines
};

/// The log's path, or empty when the test does not run in the lane.
inline std::string DeviceLogPath() {
    const char* path = std::getenv("KORVAND_SIM_LOG");
    return path != nullptr ? path : "";
}

/// Reads the log as it is now. Lines look like "     1.204 rx  33 03 01 78 DA  set voltage 120":
/// a time stamp, the kind, then the bytes in hex up to a double space.
inline DeviceLog ReadDeviceLog(const std::string& path) {
    DeviceLog log;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string stamp;
        std::string kind;
        fields >> stamp >> kind;
        if (kind == "bad") {
            ++log.rejected;
            continue;
        }
        if (kind != "rx") {
            continue;
        }
        const auto start = line.find("rx  ") + 4;
        const auto end = line.find("  ", start);
        std::istringstream hex(line.substr(start, end - start));
        Bytes bytes;
        unsigned value = 0;
        while (hex >> std::hex >> value) {
            bytes.push_back(static_cast<std::uint8_t>(value));
        }
        log.received.push_back(bytes);
    }
    return log;
}

}  // namespace korvand::testing
