#pragma once

#include <string>

namespace korvand {

/// N for a port name "comN" (any case) with N from 1 up, digits only and no leading zero;
/// 0 for any other name.
unsigned ComPortNumber(const std::string& name);

}  // namespace korvand
