#include "log_writer.h"

#include <exception>
#include <utility>

namespace korvand {

LogFile OpenWholeRows(const std::filesystem::path& path, std::uint64_t& end,
                      std::error_code& error) {
    LogFile file(path, error);
    if (error) return {};
    std::uint64_t size = 0;
    if ((error = file.size(size))) return {};
    // Back from the end a piece at a time to the last CRLF; each piece reaches one byte into the
    // piece after it, so a CRLF split between two is still seen.
    constexpr std::uint64_t Piece = 4096;
    std::string bytes;
    std::uint64_t whole = 0;
    for (std::uint64_t to = size; to > 0;) {
        const std::uint64_t from = to > Piece ? to - Piece : 0;
        bytes.resize(static_cast<std::size_t>((to < size ? to + 1 : to) - from));
        std::size_t got = 0;
        if ((error = file.readAt(from, bytes.data(), bytes.size(), got))) return {};
        bytes.resize(got);
        const std::size_t crlf = bytes.rfind("\r\n");
        if (crlf != std::string::npos) {
            whole = from + crlf + 2;
            break;
        }
        to = from;
    }
    if (whole < size && (error = file.truncate(whole))) return {};
    end = whole;
    return file;
}

LogWriter::LogWriter(LogFile file, std::uint64_t end, ResumeRow resumeRow, Reporter report,
                     LogWriterOptions options)
    : m_options(options),
      m_resumeRow(std::move(resumeRow)),
      m_report(std::move(report)),
      m_file(std::move(file)),
      m_end(end),
      m_thread([this](std::stop_token stop) { run(std::move(stop)); }) {}

LogWriter::~LogWriter() = default;

void LogWriter::push(std::string row) {
    bool wake = false;
    {
        const std::lock_guard lock(m_mutex);
        m_rows.push_back(std::move(row));
        dropPastCapacity();
        // A failing writer waits for its retry time, not for rows.
        wake = !m_failing;
    }
    if (wake) m_wake.notify_one();
}

LogLeft LogWriter::finish(std::chrono::milliseconds limit) {
    // Also wakes the writer's wait, for the last try.
    m_thread.request_stop();
    std::unique_lock lock(m_mutex);
    if (m_doneSignal.wait_for(lock, limit, [this] { return m_done; })) return m_left;
    return {pendingLocked() + m_dropped, m_dropped, m_reason, false};
}

bool LogWriter::failing() const {
    const std::lock_guard lock(m_mutex);
    return m_failing;
}

std::size_t LogWriter::held() const {
    const std::lock_guard lock(m_mutex);
    return pendingLocked();
}

void LogWriter::run(std::stop_token stop) {
    std::unique_lock lock(m_mutex);
    while (!stop.stop_requested()) {
        if (m_failing) {
            m_wake.wait_until(lock, stop, m_retryAt, [] { return false; });
            if (stop.stop_requested()) break;
            if (std::chrono::steady_clock::now() < m_retryAt) continue;
        } else if (!m_wake.wait(lock, stop, [this] { return !m_rows.empty(); })) {
            break;
        }
        drain(lock);
    }
    // The last try for what is still kept.
    drain(lock);
    m_left = {pendingLocked() + m_dropped, m_dropped, m_failing ? m_reason : std::error_code(),
              true};
    m_done = true;
    m_doneSignal.notify_all();
}

bool LogWriter::drain(std::unique_lock<std::mutex>& lock) {
    for (;;) {
        if (m_rows.empty()) {
            if (!m_failing && m_dropped == 0) return true;
            // Every kept row is in the file: the resume row says what happened.
            const std::size_t heldBack = m_heldBack;
            const std::size_t dropped = m_dropped;
            lock.unlock();
            std::error_code error;
            try {
                error = writeWhole(m_resumeRow(heldBack, dropped));
            } catch (const std::exception&) {
                error = std::make_error_code(std::errc::not_enough_memory);
            }
            lock.lock();
            if (error) {
                failed(lock, error);
                return false;
            }
            m_heldBack = 0;
            m_dropped -= dropped;
            m_failing = false;
            m_reason.clear();
            lock.unlock();
            if (m_report) m_report({LogReport::Kind::Resumed, {}, heldBack, dropped});
            lock.lock();
            continue;
        }
        std::string row = std::move(m_rows.front());
        m_rows.pop_front();
        ++m_inFlight;
        lock.unlock();
        const std::error_code error = writeWhole(row);
        lock.lock();
        --m_inFlight;
        if (error) {
            // Back at the front, kept with the rest; past the capacity it is the oldest.
            m_rows.push_front(std::move(row));
            dropPastCapacity();
            failed(lock, error);
            return false;
        }
        if (m_failing || m_dropped > 0) ++m_heldBack;
    }
}

std::error_code LogWriter::writeWhole(const std::string& row) {
    if (m_cutPending) {
        if (const std::error_code error = m_file.truncate(m_end)) return error;
        m_cutPending = false;
    }
    const std::string line = row + "\r\n";
    if (const std::error_code error = m_file.append(line)) {
        // The part of the row that got in goes now, or before the next try.
        m_cutPending = static_cast<bool>(m_file.truncate(m_end));
        return error;
    }
    m_end += line.size();
    return {};
}

void LogWriter::dropPastCapacity() {
    while (m_rows.size() > m_options.capacity) {
        m_rows.pop_front();
        ++m_dropped;
    }
}

void LogWriter::failed(std::unique_lock<std::mutex>& lock, std::error_code reason) {
    m_reason = reason;
    m_retryAt = std::chrono::steady_clock::now() + m_options.retryPeriod;
    if (m_failing) return;
    m_failing = true;
    lock.unlock();
    if (m_report) m_report({LogReport::Kind::Failed, reason, 0, 0});
    lock.lock();
}

}  // namespace korvand
