#include "reading_text.h"

#include "reading_log.h"

namespace korvand::ctl {

namespace {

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
