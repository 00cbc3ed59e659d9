#pragma once

// Readings as test data: their bytes on the line, and a series in which every reading differs.

#include <cstdint>
#include <vector>

#include "frames.h"

namespace korvand::testing {

/// The eight bytes of a well-formed reading frame for the digits, as the device sends them.
inline std::vector<std::uint8_t> ReadingBytes(const ReadingDigits& digits) {
    const auto frame = EncodeReading(digits);
    return {frame.begin(), frame.end()};
}

/// A reading of its own for every n from 0 to 9999: the voltage shows n, the current 9999 - n.
inline ReadingDigits Numbered(unsigned n) {
    const unsigned m = 9999 - n;
    const auto digit = [](unsigned value, unsigned place) {
        return static_cast<std::uint8_t>(value / place % 10);
    };
    return {digit(n, 1000), digit(n, 100), digit(n, 10), digit(n, 1),
            digit(m, 1000), digit(m, 100), digit(m, 10), digit(m, 1)};
}

}  // namespace korvand::testing
