#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <system_error>
#include <thread>

#include "log_file_handle.h"

namespace korvand {

/// How many rows the log keeps while its file cannot be written: an hour of readings at the
/// 200 ms poll (18,000) with room for the set-point and switch rows between them.
inline constexpr std::size_t HeldRowsCapacity = 20000;

/// How often a log that cannot be written tries again.
inline constexpr std::chrono::milliseconds LogRetryPeriod{2000};

/// The writer's settings; tests shorten them.
struct LogWriterOptions {
    std::size_t capacity = HeldRowsCapacity;
    std::chrono::milliseconds retryPeriod = LogRetryPeriod;
};

/// What the writer tells its owner, from the writer's thread.
struct LogReport {
    enum class Kind {
        Failed,   ///< the file cannot be written; rows are kept from now on
        Resumed,  ///< every kept row is written and the `log` row after them
    };
    Kind kind = Kind::Failed;
    std::error_code reason;    ///< Failed: the system's reason
    std::size_t heldBack = 0;  ///< Resumed: rows that were kept and are now written
    std::size_t dropped = 0;   ///< Resumed: the oldest rows dropped past the capacity
};

/// What was left when the writer finished.
struct LogLeft {
    std::size_t unwritten = 0;  ///< rows kept and not written, those dropped included
    std::size_t dropped = 0;    ///< of them, the oldest dropped past the capacity
    std::error_code reason;     ///< why the last write failed, if it did
    bool finished = true;       ///< false: the last try was still blocked in the system
};

/// Writes the log's rows on a thread of its own, so that a slow or stalled disk never holds up
/// the caller. Rows come in by value and go out in order, each whole: a row the system took only
/// in part is cut back off the file. While the file cannot be written the rows are kept, up to the
/// capacity (then the oldest are dropped and counted), and the write is tried again every retry
/// period; once every kept row is written, a resume row says how many were kept and dropped.
class LogWriter {
public:
    /// Called on the writer's thread; must not throw and must not call back into the writer.
    using Reporter = std::function<void(const LogReport& report)>;
    /// Makes the row (without its line end) that follows the rows kept through a failure.
    /// Called on the writer's thread.
    using ResumeRow = std::function<std::string(std::size_t heldBack, std::size_t dropped)>;

    /// Starts writing rows at the end of file, whose first end bytes are whole rows.
    LogWriter(LogFile file, std::uint64_t end, ResumeRow resumeRow, Reporter report,
              LogWriterOptions options = {});
    /// finish(), then joins the thread (which waits for a write the system still blocks).
    ~LogWriter();
    LogWriter(const LogWriter&) = delete;
    LogWriter& operator=(const LogWriter&) = delete;

    /// Queues a row (without its line end); never blocks on the disk. Throws only when memory
    /// runs out.
    void push(std::string row);
    /// Stops taking rows: one more try for the rows still kept, waited for at most limit.
    LogLeft finish(std::chrono::milliseconds limit);

    /// True from a failed write until the kept rows are written again.
    bool failing() const;
    /// Rows queued and not yet written.
    std::size_t held() const;

private:
    void run(std::stop_token stop);
    // Writes what is queued, in order; false at the first failure.
    bool drain(std::unique_lock<std::mutex>& lock);
    std::error_code writeWhole(const std::string& row);
    void failed(std::unique_lock<std::mutex>& lock, std::error_code reason);
    // The oldest rows go past the capacity; called with m_mutex held.
    void dropPastCapacity();
    std::size_t pendingLocked() const { return m_rows.size() + m_inFlight; }

    const LogWriterOptions m_options;
    const ResumeRow m_resumeRow;
    const Reporter m_report;
    // The writer thread's own: never touched by another thread once it runs.
    LogFile m_file;
    std::uint64_t m_end = 0;  // the size of the whole rows written
    bool m_cutPending = false;

    mutable std::mutex m_mutex;
    std::condition_variable_any m_wake;
    std::condition_variable m_doneSignal;
    // Guarded by m_mutex:
    std::deque<std::string> m_rows;
    std::size_t m_inFlight = 0;
    std::size_t m_heldBack = 0;
    std::size_t m_dropped = 0;
    bool m_failing = false;
    std::error_code m_reason;
    std::chrono::steady_clock::time_point m_retryAt;
    bool m_done = false;
    LogLeft m_left;

    std::jthread m_thread;  // last: starts once everything above is ready
};

}  // namespace korvand
