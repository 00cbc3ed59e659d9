#pragma once

#include <ostream>

#include "port.h"

namespace korvand {

// gtest prints these in failure messages; without them it would dump raw bytes.
inline void PrintTo(const LineSettings& s, std::ostream* os) {
    *os << "{baud " << s.baudRate << ", data " << int{s.dataBits} << ", parity "
        << static_cast<int>(s.parity) << ", stop " << static_cast<int>(s.stopBits) << ", flags 0x"
        << std::hex << s.flags << std::dec << "}";
}

inline void PrintTo(const Timeouts& t, std::ostream* os) {
    *os << "{interval " << t.readInterval << ", read " << t.readTotalMultiplier << "*n+"
        << t.readTotalConstant << ", write " << t.writeTotalMultiplier << "*n+"
        << t.writeTotalConstant << "}";
}

}  // namespace korvand
