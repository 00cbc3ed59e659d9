/*
 * Turns one reading into a line of plain text, CSV or JSON. The three writers take the number from
 * RowTenths and the digits from RawDigits, and differ in what they put for a row that gives no
 * number: its bracketed raw digits, an empty field or null.
 */
#include "reading_text.h"

#include "reading_log.h"

namespace korvand::ctl {

namespace {

std::string ValueOrRaw(const ReadingDigits& digits, ReadingRow row) {
    if (const std::optional<int> tenths = RowTenths(digits, row)) {
        return TenthsText(*tenths);
    }
    // RawDigits puts the voltage row at 0 and, past the space, the current row at 5: "1A23 0456"
    // gives "?[1A23]" for the voltage.
    return "?[" + RawDigits(digits).substr(row == ReadingRow::Voltage ? 0 : 5, 4) + "]";
}

std::string NumberOrEmpty(const ReadingDigits& digits, ReadingRow row, const char* empty) {
    const std::optional<int> tenths = RowTenths(digits, row);
    return tenths ? TenthsText(*tenths) : empty;
}

}  // namespace

std::string RawDigits(const ReadingDigits& digits) {
    std::string text;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i == 4) {
            text += ' ';
        }
        // The mask keeps the index within the sixteen characters: a byte of 0x1A is written as
        // "A".
        text += "0123456789ABCDEF"[digits[i] & 0x0F];
    }
    return text;
}

std::string PlainLine(const Reading& reading) {
    return ValueOrRaw(reading.digits, ReadingRow::Voltage) + " V  " +
           ValueOrRaw(reading.digits, ReadingRow::Current) + " A";
}

std::string CsvHeader() { return "time,volts,amps,raw"; }

std::string CsvRow(const Reading& reading) {
    // None of the fields can hold a comma, a quote or a line break, so none needs quoting.
    return LocalIsoTime(reading.at) + "," + NumberOrEmpty(reading.digits, ReadingRow::Voltage, "") +
           "," + NumberOrEmpty(reading.digits, ReadingRow::Current, "") + "," +
           RawDigits(reading.digits);
}

std::string JsonLine(const Reading& reading) {
    return "{\"time\":\"" + LocalIsoTime(reading.at) +
           "\",\"volts\":" + NumberOrEmpty(reading.digits, ReadingRow::Voltage, "null") +
           ",\"amps\":" + NumberOrEmpty(reading.digits, ReadingRow::Current, "null") +
           ",\"raw\":\"" + RawDigits(reading.digits) + "\"}";
}

}  // namespace korvand::ctl
