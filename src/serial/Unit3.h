#pragma once

#include <atomic>
#include <functional>
#include <stop_token>
#include <thread>

#include "frames.h"
#include "port.h"

namespace korvand {

/// The receive worker: one background thread that waits on the port, reads what has arrived
/// (at most 16 bytes a cycle), finds reading frames in the stream and hands their digits over in
/// order. It never writes to the port and never touches the window.
class TCom1Thread {
public:
    using HandOver = std::function<void(const ReadingDigits&)>;

    /// Starts the thread at once. handOver is called on the worker thread for each reading; it
    /// must not throw and must route the digits to the UI thread itself.
    TCom1Thread(Port& port, HandOver handOver);
    /// Requests the stop, wakes the wait and joins.
    ~TCom1Thread();

    TCom1Thread(const TCom1Thread&) = delete;
    TCom1Thread& operator=(const TCom1Thread&) = delete;

    /// Sets the stop flag and wakes the wait; returns without waiting for the thread.
    void Terminate();
    /// Terminate() and wait until the thread has ended.
    void Stop();
    /// True once the body has returned (stopped, no read event, or the device vanished).
    bool Finished() const noexcept { return m_finished.load(); }

private:
    void Execute(std::stop_token stop);
    void Run(const std::stop_token& stop);

    Port& m_port;
    HandOver m_handOver;
    std::atomic<bool> m_finished{false};
    std::jthread m_thread;  // last: starts after every other member is ready
};

}  // namespace korvand
