#pragma once

// What the receive worker's tests share: the readings it hands over, collected on the worker
// thread and waited for on the test thread, and a bounded run of a call that might hang (a stop,
// a join).

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "Unit3.h"
#include "frames.h"
#include "reading_frames.h"
#include "wait.h"

namespace korvand::testing {

/// Readings handed over by the worker thread, waited for by the test thread.
class Collector {
public:
    TCom1Thread::HandOver handOver() {
        return [this](const ReadingDigits& digits) {
            std::lock_guard lock(m_mutex);
            m_readings.push_back(digits);
            m_cv.notify_all();
        };
    }
    bool waitFor(std::size_t count, std::chrono::milliseconds deadline = TestDeadline) {
        std::unique_lock lock(m_mutex);
        return m_cv.wait_for(lock, deadline, [&] { return m_readings.size() >= count; });
    }
    std::vector<ReadingDigits> readings() const {
        std::lock_guard lock(m_mutex);
        return m_readings;
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<ReadingDigits> m_readings;
};

/// Runs action on another thread and tells whether it returned by the deadline. A late action
/// is released by rescue, so a hang shows as a failure, not as a stuck test run.
inline bool ReturnsInTime(const std::function<void()>& action, const std::function<void()>& rescue,
                          std::chrono::milliseconds deadline = TestDeadline) {
    std::promise<void> done;
    auto future = done.get_future();
    std::thread runner([&] {
        action();
        done.set_value();
    });
    const bool inTime = future.wait_for(deadline) == std::future_status::ready;
    if (!inTime) {
        rescue();
    }
    runner.join();
    return inTime;
}

}  // namespace korvand::testing
