#include "reading_log.h"

#include <array>
#include <cerrno>
#include <cstdlib>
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
    const std::array<std::string, 10> fields{
        FormatLogTime(event.at, utcOffset),
        EventName(event.kind) != nullptr ? EventName(event.kind) : "",
        event.outputOn != 0 ? "on" : "off",
        std::to_string(event.voltageSetPoint),
        std::to_string(event.currentSetPoint),
        voltage,
        current,
        voltageDigits,
        currentDigits,
        event.detail,
    };
    std::string row = CsvField(fields[0]);
    for (std::size_t i = 1; i < fields.size(); ++i) {
        row += ',';
        row += CsvField(fields[i]);
    }
    return row;
}

ReadingLog::ReadingLog(OffsetSource offset) : m_offset(std::move(offset)) {}

ReadingLog::~ReadingLog() { close(); }

void ReadingLog::open(const std::filesystem::path& path) {
    close();
    m_path = path;
    errno = 0;
    m_file = OpenLogFile(path);
    if (m_file == nullptr) fail("Cannot open log file", errno);

    // Reading a byte rather than asking for the size: ftell's long is 32 bits on Windows.
    errno = 0;
    if (std::fseek(m_file, 0, SEEK_SET) != 0) fail("Cannot open log file", errno);
    const int first = std::fgetc(m_file);
    if (first == EOF && std::ferror(m_file) != 0) fail("Cannot read log file", errno);
    int last = first;
    if (first != EOF && std::fseek(m_file, -1, SEEK_END) == 0) last = std::fgetc(m_file);
    // Switching from reading to writing needs a positioning call; appends go to the end anyway.
    if (std::fseek(m_file, 0, SEEK_END) != 0) fail("Cannot open log file", errno);
    if (first == EOF) {
        writeLine(std::string(ReadingLogHeader));
    } else if (last != '\n') {
        // A crash may have cut the last row short; the next row must not be glued to it.
        writeLine({});
    }
}

void ReadingLog::close() noexcept {
    if (m_file == nullptr) return;
    // Every row was flushed when written, so closing has nothing left to lose.
    (void)std::fclose(m_file);
    m_file = nullptr;
}

void ReadingLog::write(const PanelEvent& event) {
    if (m_file == nullptr || EventName(event.kind) == nullptr) return;
    writeLine(ReadingLogRow(event, m_offset(event.at)));
}

void ReadingLog::panelEvent(const PanelEvent& event) noexcept {
    try {
        write(event);
    } catch (const LogError& error) {
        if (m_onError) m_onError(error);
    } catch (const std::exception&) {
        // Out of memory building a row: drop the row, as the listener must not throw.
    }
}

void ReadingLog::writeLine(std::string line) {
    line += "\r\n";
    errno = 0;
    if (std::fwrite(line.data(), 1, line.size(), m_file) != line.size() ||
        std::fflush(m_file) != 0) {
        fail("Cannot write log file", errno);
    }
}

void ReadingLog::fail(const char* what, int error) {
    close();
    // A C library that failed without saying why still failed.
    const std::error_code code = error != 0 ? std::error_code(error, std::generic_category())
                                            : std::make_error_code(std::errc::io_error);
    // UTF-8 whatever the platform's narrow encoding, which may not hold the name.
    const std::u8string name = m_path.u8string();
    throw LogError(
        std::string(what) + " \"" + std::string(name.begin(), name.end()) + "\": " + code.message(),
        code);
}

}  // namespace korvand
