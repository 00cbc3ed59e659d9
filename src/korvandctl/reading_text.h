#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "frames.h"
#include "reading_value.h"

namespace korvand::ctl {

/// A reading as it arrived: the digits and the wall-clock time of their hand-over.
struct Reading {
    ReadingDigits digits{};
    std::chrono::system_clock::time_point at;
};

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
