#pragma once

#include <optional>
#include <string>

#include "frames.h"

namespace korvand {

/// The two rows of a reading: voltage digits 1..4, then current digits 1..4.
enum class ReadingRow { Voltage = 0, Current = 1 };

/// A row's value in tenths, its digits read as d1 d2 d3 . d4 the way the display shows them
/// ("012.3" is 123); nullopt when a digit is above 9 and the digits are no number.
std::optional<int> RowTenths(const ReadingDigits& digits, ReadingRow row) noexcept;

/// A value in tenths as a number a person or a spreadsheet reads: no leading zeros, one decimal
/// ("12.3", "0.5"). Negative tenths keep their sign ("-0.5").
std::string TenthsText(int tenths);

}  // namespace korvand
