#include "reading_log.h"

#include <array>
#include <exception>

namespace korvand {

namespace {

using std::chrono::system_clock;

std::string TwoDigits(long long value) {
    std::string text = std::to_string(value);
    return value < 10 ? "0" + text : text;
}

const char* EventName(PanelEventKind kind) {
    switch (kind) {
        case PanelEventKind::Reading:
            return "reading";
        case PanelEventKind::SetPoint:
            return "setpoint";
        case PanelEventKind::Output:
            return "output";
        case PanelEventKind::Link:
            return "link";
        case PanelEventKind::Limit:
            return "limit";
        case PanelEventKind::Stale:
        case PanelEventKind::Live:
            // The rows of readings, and their absence, already tell it.
            return nullptr;
    }
    return nullptr;
}

}  // namespace

std::string FormatLogTime(system_clock::time_point at, std::chrono::seconds utcOffset) {
    using namespace std::chrono;
    // ISO 8601 offsets have whole minutes; the local time must agree with the offset printed.
    const minutes offset = duration_cast<minutes>(utcOffset);
    const auto local = floor<milliseconds>(at) + offset;
    const auto day = floor<days>(local);
    const year_month_day date{day};
    const hh_mm_ss clock{local - day};

    std::string text = std::to_string(static_cast<int>(date.year()));
    text += '-' + TwoDigits(static_cast<unsigned>(date.month()));
    text += '-' + TwoDigits(static_cast<unsigned>(date.day()));
    text += 'T' + TwoDigits(clock.hours().count());
    text += ':' + TwoDigits(clock.minutes().count());
    text += ':' + TwoDigits(clock.seconds().count());
    const auto millis = clock.subseconds().count();
    text +=
        '.' + std::string(millis < 100 ? (millis < 10 ? "00" : "0") : "") + std::to_string(millis);
    const auto offsetMinutes = offset.count();
    const auto absMinutes = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
    text += offsetMinutes < 0 ? '-' : '+';
    text += TwoDigits(absMinutes / 60) + ':' + TwoDigits(absMinutes % 60);
    return text;
}

std::string LocalIsoTime(system_clock::time_point at) {
    return FormatLogTime(at, LocalUtcOffset(at));
}

std::string DigitsText(std::uint8_t d1, std::uint8_t d2, std::uint8_t d3, std::uint8_t d4) {
    std::string text;
    const auto put = [&text](std::uint8_t digit) {
        if (digit > 9) {
            text += '[' + std::to_string(digit) + ']';
        } else {
            text += static_cast<char>('0' + digit);
        }
    };
    put(d1);
    put(d2);
    put(d3);
    text += '.';
    put(d4);
    return text;
}

std::string ReadingNumber(const ReadingDigits& digits, ReadingRow row) {
    const std::optional<int> tenths = RowTenths(digits, row);
    return tenths ? TenthsText(*tenths) : std::string();
}

std::string CsvField(std::string_view text) {
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

std::string ReadingLogRow(const PanelEvent& event, std::chrono::seconds utcOffset) {
    std::string voltage, current, voltageDigits, currentDigits;
    if (event.kind == PanelEventKind::Reading && event.reading) {
        const ReadingDigits& d = *event.reading;
        voltage = ReadingNumber(d, ReadingRow::Voltage);
        current = ReadingNumber(d, ReadingRow::Current);
        voltageDigits = DigitsText(d[0], d[1], d[2], d[3]);
        currentDigits = DigitsText(d[4], d[5], d[6], d[7]);
    }
    std::string detail = event.detail;
    if (event.kind == PanelEventKind::SetPoint && event.outputOn == 0 && detail.empty()) {
        // Off, a set-point waits for the switch: the row says what it will send.
        detail = "remembered: voltage " + std::to_string(event.savedVoltage) + ", current " +
                 std::to_string(event.savedCurrent);
    }
    const std::array<std::string, 11> fields{
        FormatLogTime(event.at, utcOffset),
        EventName(event.kind) != nullptr ? EventName(event.kind) : "",
        event.outputOn != 0 ? "on" : "off",
        std::to_string(event.voltageSetPoint),
        std::to_string(event.currentSetPoint),
        voltage,
        current,
        voltageDigits,
        currentDigits,
        detail,
        std::string(OriginName(event.origin)),
    };
    std::string row = CsvField(fields[0]);
    for (std::size_t i = 1; i < fields.size(); ++i) {
        row += ',';
        row += CsvField(fields[i]);
    }
    return row;
}

std::string LogFailureText(std::string_view what, const std::filesystem::path& path,
                           std::error_code reason) {
    // UTF-8 whatever the platform's narrow encoding, which may not hold the name.
    const std::u8string name = path.u8string();
    std::string text = std::string(what) + " \"" + std::string(name.begin(), name.end()) + '"';
    if (reason) text += ": " + reason.message();
    return text;
}

std::string ResumedLogRow(system_clock::time_point at, std::chrono::seconds utcOffset,
                          std::size_t heldBack, std::size_t dropped) {
    // The row is about the log, not the panel: the panel's columns, and the origin, stay empty.
    return FormatLogTime(at, utcOffset) + ",log,,,,,,,," +
           CsvField("resumed: " + std::to_string(heldBack) + " rows held back, " +
                    std::to_string(dropped) + " dropped") +
           ",";
}

ReadingLog::ReadingLog(OffsetSource offset, LogWriterOptions options)
    : m_offset(std::move(offset)), m_options(options) {}

ReadingLog::~ReadingLog() {
    (void)close();
    // Joins any writer the system still blocks.
    m_closing.clear();
}

LogLeft ReadingLog::open(const std::filesystem::path& path) {
    std::uint64_t end = 0;
    std::error_code error;
    LogFile file = OpenWholeRows(path, end, error);
    if (error) throw LogError(LogFailureText("Cannot open log file", path, error), error);
    if (end == 0) {
        const std::string header = std::string(ReadingLogHeader) + "\r\n";
        if ((error = file.append(header))) {
            // Nothing but a part of the header can be in the file: the next open starts again.
            (void)file.truncate(0);
            throw LogError(LogFailureText("Cannot write log file", path, error), error);
        }
        end = header.size();
    }
    auto writer = std::make_unique<LogWriter>(
        std::move(file), end,
        [offset = m_offset](std::size_t heldBack, std::size_t dropped) {
            const auto now = system_clock::now();
            return ResumedLogRow(now, offset(now), heldBack, dropped);
        },
        m_report, m_options);
    // Only now that the new file is open does the old one go.
    const LogLeft left = close();
    m_writer = std::move(writer);
    m_path = path;
    return left;
}

LogLeft ReadingLog::close(std::chrono::milliseconds limit) noexcept {
    if (!m_writer) return {};
    const LogLeft left = m_writer->finish(limit);
    if (!left.finished) {
        // Joining now would hold the caller for as long as the system blocks the write.
        try {
            m_closing.push_back(std::move(m_writer));
        } catch (const std::exception&) {
            // Out of memory: the writer is joined here after all.
        }
    }
    m_writer.reset();
    return left;
}

void ReadingLog::write(const PanelEvent& event) {
    if (!m_writer || EventName(event.kind) == nullptr) return;
    m_writer->push(ReadingLogRow(event, m_offset(event.at)));
}

void ReadingLog::panelEvent(const PanelEvent& event) noexcept {
    try {
        write(event);
    } catch (const std::exception&) {
        // Out of memory building a row: drop the row, as the listener must not throw.
    }
}

}  // namespace korvand
