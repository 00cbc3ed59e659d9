#pragma once

// The device's thread and the state it shares with the threads that watch it; only the
// simulator's own files include this.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <future>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cable.h"
#include "device_log.h"
#include "device_simulator.h"
#include "reading_faults.h"
#include "unique_fd.h"

namespace korvand::sim {

struct DeviceSimulator::Impl {
    using Clock = std::chrono::steady_clock;

    /// Bytes due on the line at a given time; a reading ends with its last piece.
    struct Output {
        Clock::time_point due;
        std::vector<std::uint8_t> bytes;
        std::optional<ReadingDigits> completes;
    };

    enum class Ask { Vanish, VanishFor, Reappear };
    /// What another thread asks of the device thread, and how it hears that it is done.
    struct Request {
        Ask ask;
        std::chrono::milliseconds away;
        std::promise<void> done;
    };

    /// What the device thread records and other threads look at, under mutex.
    struct Shared {
        explicit Shared(const SimOptions& options) : model(options) {}

        DeviceModel model;
        std::vector<ReceivedFrame> frames;
        std::size_t badFrames = 0;
        std::vector<ReadingDigits> readings;
        std::vector<Clock::time_point> readingTimes;
        std::string slavePath;
        bool away = false;
        std::size_t hangUps = 0;
        std::size_t returns = 0;
        std::deque<Request> requests;
        bool threadEnded = false;
    };

    explicit Impl(SimOptions simOptions);

    /// What look(shared) gives, under the lock.
    template <class Look>
    auto read(Look look) const {
        const std::lock_guard lock(mutex);
        return look(std::as_const(shared));
    }
    /// Waits until test(shared) holds; false at the deadline.
    template <class Test>
    bool waitFor(std::chrono::milliseconds deadline, Test test) const {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, deadline, [&] { return test(std::as_const(shared)); });
    }
    /// Changes the shared state under the lock, then wakes whoever waits on it.
    template <class Change>
    void record(Change change) {
        {
            const std::lock_guard lock(mutex);
            change(shared);
        }
        changed.notify_all();
    }

    void ask(Ask what, std::chrono::milliseconds awayFor = {});
    void wake();
    void run(const std::stop_token& stop);
    /// Carries out what other threads asked for; true when the line changed.
    bool takeRequests();
    void readRequests();
    void handleFrame(const std::vector<std::uint8_t>& frame);
    void queueReading();
    /// Writes what is due; returns true when the line would not take more just now.
    bool flushDue();
    /// Hangs up the line, to come back after returnAfter (nullopt: only when asked). While away,
    /// only moves the return.
    void hangUp(std::optional<std::chrono::milliseconds> returnAfter);
    /// Comes back on a new pseudo-terminal and points the link at it; throws when it cannot.
    void comeBack();
    /// comeBack(), or when that fails: say so and try again in a second.
    std::exception_ptr tryComeBack();

    SimOptions options;
    Clock::time_point start = Clock::now();
    DeviceLog log;
    UniqueFd wakeFd;
    Cable cable;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    Shared shared;

    // Device thread only.
    RequestParser parser;
    ReadingFaults faults;
    std::deque<Output> outputs;

    /// Last: it stops and joins before anything it uses goes away.
    std::jthread thread;
};

}  // namespace korvand::sim
