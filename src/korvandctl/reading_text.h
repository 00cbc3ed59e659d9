#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "frames.h"

namespace korvand::ctl {

/// A reading as it arrived: the digits and the wall-clock time of their hand-over.
struct Reading {
    ReadingDigits digits{};
    std::chrono::system_clock::time_point at;
};

/// One row's value in tenths (d1 d2 d3 . d4), row 0 the voltage and row 1 the current;
/// nullopt when a digit is above 9 and the number cannot be written.
std::optional<int> RowTenths(const ReadingDigits& digits, int row);

/// The value as a number a spreadsheet reads: no leading zeros, one decimal ("12.3", "0.5").
std::string TenthsText(int tenths);

/// The eight digits as received, one hexadecimal character each (10 to 15 are A to F): voltage
/// digits 1 to 4, a space, current digits 1 to 4, e.g. "0123 0456". The space keeps it text in a
/// spreadsheet.
std::string RawDigits(const ReadingDigits& digits);

/// "12.3 V  0.5 A"; a row that cannot be written shows "?" and its raw digits: "?[1A23] V".
std::string PlainLine(const Reading& reading);

/// The header of the CSV output.
std::string CsvHeader();
/// One CSV row: time, volts, amps, raw; a row that cannot be written leaves its number empty.
std::string CsvRow(const Reading& reading);

/// One JSON object on one line: {"time":..., "volts":12.3, "amps":0.5, "raw":"0123 0456"};
/// a row that cannot be written is null.
std::string JsonLine(const Reading& reading);

}  // namespace korvand::ctl
