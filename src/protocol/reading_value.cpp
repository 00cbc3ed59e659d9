/*
 * Turns a row's digits into integer tenths, and tenths into decimal text, without floating point.
 */
#include "reading_value.h"

#include <cstddef>
#include <cstdlib>

namespace korvand {

std::optional<int> RowTenths(const ReadingDigits& digits, ReadingRow row) noexcept {
    const std::size_t first = row == ReadingRow::Voltage ? 0 : 4;
    int tenths = 0;
    for (std::size_t i = first; i < first + 4; ++i) {
        if (digits[i] > 9) return std::nullopt;
        tenths = tenths * 10 + digits[i];
    }
    return tenths;
}

std::string TenthsText(int tenths) {
    const int magnitude = std::abs(tenths);
    // The sign is written separately because -5 / 10 is 0, which would lose the minus.
    return (tenths < 0 ? "-" : "") + std::to_string(magnitude / 10) + "." +
           std::to_string(magnitude % 10);
}

}  // namespace korvand
