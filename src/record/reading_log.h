#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "frames.h"
#include "log_writer.h"
#include "reading_value.h"
#include "panel_event.h"

namespace korvand {

/// The log's header row, without its line end. The columns, in order:
/// time (local, ISO 8601 with milliseconds and UTC offset), event (reading, setpoint, output,
/// link, log), output (on, off), voltage_setpoint and current_setpoint (steps 0..255), voltage and
/// current (the measured value, e.g. 12.3; empty when a digit is above 9), voltage_digits and
/// current_digits (the digits as shown, see DigitsText), detail (the link's "lost: <reason>" or
/// "back"; the log's "resumed: ..."; for a set-point while the output is off, the remembered
/// set-points the switch will send: "remembered: voltage 120, current 15"), origin (who or what
/// caused it: operator, remote, sequence, limit, link, device).
inline constexpr std::string_view ReadingLogHeader =
    "time,event,output,voltage_setpoint,current_setpoint,voltage,current,voltage_digits,"
    "current_digits,detail,origin";

/// A log file could not be opened or written. what() names the file and gives the system's
/// reason; code() is that reason.
class LogError : public std::runtime_error {
public:
    LogError(const std::string& message, std::error_code code)
        : std::runtime_error(message), m_code(code) {}
    /// The system's reason.
    const std::error_code& code() const noexcept { return m_code; }

private:
    std::error_code m_code;
};

/// The local time zone's offset from UTC at a moment (daylight saving included). Platform file.
std::chrono::seconds LocalUtcOffset(std::chrono::system_clock::time_point at);

/// A moment as local ISO 8601 with milliseconds and offset, e.g. 2026-12-15T10:09:24.123+01:00.
/// Sub-milliseconds are cut off; seconds of the offset are dropped.
std::string FormatLogTime(std::chrono::system_clock::time_point at, std::chrono::seconds utcOffset);

/// The same in the local time zone at that moment: the log's and korvandctl's time column.
std::string LocalIsoTime(std::chrono::system_clock::time_point at);

/// One row of four display digits as shown: "012.3". A digit above 9 is written as its decimal
/// value in brackets, so every digit stays readable on its own: "0[15]2.3".
std::string DigitsText(std::uint8_t d1, std::uint8_t d2, std::uint8_t d3, std::uint8_t d4);

/// The measured value of a row, without leading zeros ("12.3", "0.5"); empty when a digit is
/// above 9.
std::string ReadingNumber(const ReadingDigits& digits, ReadingRow row);

/// A CSV field: quoted, with its quotes doubled, when it holds a comma, a quote, CR or LF.
std::string CsvField(std::string_view text);

/// The event's row (without its line end), times formatted with the given offset.
std::string ReadingLogRow(const PanelEvent& event, std::chrono::seconds utcOffset);

/// The text of a log failure: what, the file's name in quotes (UTF-8) and the system's reason
/// (left out when there is none).
std::string LogFailureText(std::string_view what, const std::filesystem::path& path,
                           std::error_code reason);

/// The `log` event's row (without its line end) at a moment: the detail says how many rows were
/// held back while the file could not be written and how many of them were dropped.
std::string ResumedLogRow(std::chrono::system_clock::time_point at, std::chrono::seconds utcOffset,
                          std::size_t heldBack, std::size_t dropped);

/// A CSV log of the panel's events (RFC 4180, CRLF line ends): one row per reading shown and one
/// per set-point change, output switch or link event. Rows are made on the caller's thread and
/// written by a LogWriter on its own thread, each whole; while the file cannot be written they are
/// kept and tried again (see LogWriter), and a `log` row follows them once they are written.
class ReadingLog final : public PanelListener {
public:
    /// Gives the UTC offset for a moment; LocalUtcOffset outside tests. Also called on the
    /// writer's thread.
    using OffsetSource = std::function<std::chrono::seconds(std::chrono::system_clock::time_point)>;
    /// How long closing waits for the last try of the rows still kept.
    static constexpr std::chrono::milliseconds CloseLimit{2000};

    explicit ReadingLog(OffsetSource offset = LocalUtcOffset, LogWriterOptions options = {});
    /// Closes the file, waiting for every writer (also one still blocked in the system).
    ~ReadingLog() override;

    ReadingLog(const ReadingLog&) = delete;
    ReadingLog& operator=(const ReadingLog&) = delete;

    /// Told, on the writer's thread, when the file cannot be written and when writing works
    /// again; set before open. Must not throw.
    void setReporter(LogWriter::Reporter reporter) { m_report = std::move(reporter); }

    /// Opens a file for appending: a last row cut short is cut off, and the header row is written
    /// when the file is new or empty. The file logged to before is closed once this one is open,
    /// and what it left is returned. Throws LogError when the file cannot be opened, read, cut or
    /// its header written; logging then goes on as it was.
    LogLeft open(const std::filesystem::path& path);
    /// Stops logging: one more try for rows still kept, waited for at most limit; returns what
    /// could not be written.
    LogLeft close(std::chrono::milliseconds limit = CloseLimit) noexcept;
    /// True while rows are being logged.
    bool isOpen() const noexcept { return m_writer != nullptr; }
    /// True while the file cannot be written and rows are kept.
    bool failing() const { return m_writer && m_writer->failing(); }
    /// Rows not yet written.
    std::size_t held() const { return m_writer ? m_writer->held() : 0; }
    /// The file last opened.
    const std::filesystem::path& path() const noexcept { return m_path; }

    /// Queues the event's row; nothing while closed. Throws only when memory runs out.
    void write(const PanelEvent& event);

    /// write, without throwing.
    void panelEvent(const PanelEvent& event) noexcept override;

private:
    OffsetSource m_offset;
    LogWriterOptions m_options;
    LogWriter::Reporter m_report;
    std::filesystem::path m_path;
    // Writers whose last try the system still blocked when they were closed, joined at the end.
    std::vector<std::unique_ptr<LogWriter>> m_closing;
    std::unique_ptr<LogWriter> m_writer;
};

}  // namespace korvand
