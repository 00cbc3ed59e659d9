#pragma once

#include <atomic>
#include <functional>
#include <stop_token>
#include <string>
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
    /// Told why the worker ended by itself: "line hung up", "wait failed: ...", ...
    using LineLost = std::function<void(const std::string& reason)>;

    /// Starts the thread at once. handOver is called on the worker thread for each reading; it
    /// must not throw and must route the digits to the UI thread itself. lineLost, if given, is
    /// called once on the worker thread when the worker ends for any reason but a stop request:
    /// the line hung up, its wait failed for good, its waiting side could not be readied, or
    /// something it called threw (Finished() is already true then). A worker that ends unseen
    /// would leave the panel waiting for readings that never come.
    TCom1Thread(Port& port, HandOver handOver, LineLost lineLost = {});
    /// Requests the stop, wakes the wait and joins.
    ~TCom1Thread();

    TCom1Thread(const TCom1Thread&) = delete;
    TCom1Thread& operator=(const TCom1Thread&) = delete;

    /// Sets the stop flag and wakes the wait; returns without waiting for the thread.
    void Terminate();
    /// Terminate() and wait until the thread has ended.
    void Stop();
    /// True once the body has returned (stopped, waiting side not ready, or the line lost).
    bool Finished() const noexcept { return m_finished.load(); }

private:
    void Execute(std::stop_token stop);
    // Empty when asked to stop, else why the worker ends.
    std::string Run(const std::stop_token& stop);

    Port& m_port;
    HandOver m_handOver;
    LineLost m_lineLost;
    std::atomic<bool> m_finished{false};
    std::jthread m_thread;  // last: starts after every other member is ready
};

}  // namespace korvand
