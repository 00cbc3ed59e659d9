#include "reading_text.h"

#include <cstdio>
#include <ctime>

namespace korvand::ctl {

namespace {

// Minutes east of UTC at the given instant, from the C library alone: strftime's %z gives a
// zone name rather than an offset on Windows.
long UtcOffsetMinutes(const std::tm& local, const std::tm& utc) {
    long days = local.tm_yday - utc.tm_yday;
    if (local.tm_year != utc.tm_year) {
        // Across a new year the offset is at most a day either way.
        days = local.tm_year > utc.tm_year ? 1 : -1;
    }
    return ((days * 24 + local.tm_hour - utc.tm_hour) * 60) + local.tm_min - utc.tm_min;
}

std::string ValueOrRaw(const ReadingDigits& digits, int row) {
    if (const std::optional<int> tenths = RowTenths(digits, row)) {
        return TenthsText(*tenths);
    }
    return "?[" + RawDigits(digits).substr(static_cast<std::size_t>(row) * 5, 4) + "]";
}

std::string NumberOrEmpty(const ReadingDigits& digits, int row, const char* empty) {
    const std::optional<int> tenths = RowTenths(digits, row);
    return tenths ? TenthsText(*tenths) : empty;
}

}  // namespace

std::optional<int> RowTenths(const ReadingDigits& digits, int row) {
    int tenths = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        const std::uint8_t digit = digits[static_cast<std::size_t>(row) * 4 + i];
        if (digit > 9) {
            return std::nullopt;
        }
        tenths = tenths * 10 + digit;
    }
    return tenths;
}

std::string TenthsText(int tenths) {
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}

std::string RawDigits(const ReadingDigits& digits) {
    std::string text;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i == 4) {
            text += ' ';
        }
        text += "0123456789ABCDEF"[digits[i] & 0x0F];
    }
    return text;
}

std::string LocalIsoTime(std::chrono::system_clock::time_point at) {
    const auto sinceEpoch = at.time_since_epoch();
    const auto seconds = std::chrono::floor<std::chrono::seconds>(sinceEpoch);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch - seconds).count();
    const std::time_t whole =
        std::chrono::system_clock::to_time_t(std::chrono::system_clock::time_point(seconds));
    // The tool formats on its main thread only, so the C library's shared results are safe.
    // gmtime and localtime may share one result, so each is copied before the other is called.
    std::tm utc{};
    std::tm local{};
    if (const std::tm* parts = std::gmtime(&whole)) {
        utc = *parts;
    }
    if (const std::tm* parts = std::localtime(&whole)) {
        local = *parts;
    }
    const long offset = UtcOffsetMinutes(local, utc);
    const long offsetAbs = offset < 0 ? -offset : offset;

    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02ld:%02ld",
                  local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                  local.tm_min, local.tm_sec, static_cast<int>(millis), offset < 0 ? '-' : '+',
                  offsetAbs / 60, offsetAbs % 60);
    return text;
}

std::string PlainLine(const Reading& reading) {
    return ValueOrRaw(reading.digits, 0) + " V  " + ValueOrRaw(reading.digits, 1) + " A";
}

std::string CsvHeader() { return "time,volts,amps,raw"; }

std::string CsvRow(const Reading& reading) {
    // None of the fields can hold a comma, a quote or a line break, so none needs quoting.
    return LocalIsoTime(reading.at) + "," + NumberOrEmpty(reading.digits, 0, "") + "," +
           NumberOrEmpty(reading.digits, 1, "") + "," + RawDigits(reading.digits);
}

std::string JsonLine(const Reading& reading) {
    return "{\"time\":\"" + LocalIsoTime(reading.at) +
           "\",\"volts\":" + NumberOrEmpty(reading.digits, 0, "null") +
           ",\"amps\":" + NumberOrEmpty(reading.digits, 1, "null") + ",\"raw\":\"" +
           RawDigits(reading.digits) + "\"}";
}

}  // namespace korvand::ctl
