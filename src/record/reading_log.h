#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

#include "frames.h"
#include "reading_value.h"
#include "panel_event.h"

namespace korvand {

/// The log's header row, without its line end. The columns, in order:
/// time (local, ISO 8601 with milliseconds and UTC offset), event (reading, setpoint, output,
/// link), output (on, off), voltage_setpoint and current_setpoint (steps 0..255), voltage and
/// current (the measured value, e.g. 12.3; empty when a digit is above 9), voltage_digits and
/// current_digits (the digits as shown, see DigitsText), detail (the link's "lost: <reason>" or
/// "back").
inline constexpr std::string_view ReadingLogHeader =
    "time,event,output,voltage_setpoint,current_setpoint,voltage,current,voltage_digits,"
    "current_digits,detail";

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

/// A CSV log of the panel's events (RFC 4180, CRLF line ends): one row per reading shown and one
/// per set-point change, output switch or link event. Each row is written and flushed on its own,
/// so a crash loses at most the row being written. After a failure the log is closed.
class ReadingLog final : public PanelListener {
public:
    /// Gives the UTC offset for a moment; LocalUtcOffset outside tests.
    using OffsetSource = std::function<std::chrono::seconds(std::chrono::system_clock::time_point)>;
    /// Told of a failure in panelEvent, after the log has closed; must not throw. Events that
    /// arrive meanwhile (a modal error box runs the event loop) are not logged.
    using ErrorHandler = std::function<void(const LogError& error)>;

    explicit ReadingLog(OffsetSource offset = LocalUtcOffset);
    /// Closes the file.
    ~ReadingLog() override;

    ReadingLog(const ReadingLog&) = delete;
    ReadingLog& operator=(const ReadingLog&) = delete;

    /// Opens a file for appending (closing any file open before) and writes the header row when
    /// the file is new or empty. Throws LogError when the file cannot be opened or the header
    /// cannot be written; the log is then closed.
    void open(const std::filesystem::path& path);
    /// Stops logging. Every row is already on disk.
    void close() noexcept;
    /// True while rows are being written.
    bool isOpen() const noexcept { return m_file != nullptr; }
    /// The file last opened.
    const std::filesystem::path& path() const noexcept { return m_path; }

    /// Writes the event's row; nothing while closed. Throws LogError when the row cannot be
    /// written; the log is then closed.
    void write(const PanelEvent& event);

    /// Called with the failure when panelEvent could not write.
    void setErrorHandler(ErrorHandler handler) { m_onError = std::move(handler); }

    /// write, with a failure handed to the error handler instead of thrown.
    void panelEvent(const PanelEvent& event) noexcept override;

private:
    void writeLine(std::string line);
    [[noreturn]] void fail(const char* what, int error);

    OffsetSource m_offset;
    ErrorHandler m_onError;
    std::filesystem::path m_path;
    std::FILE* m_file = nullptr;
};

/// Opens a file for reading and appending, binary, not inherited by child processes; nullptr
/// with errno set on failure. Platform file.
std::FILE* OpenLogFile(const std::filesystem::path& path);

}  // namespace korvand
