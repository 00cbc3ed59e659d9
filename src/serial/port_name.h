#pragma once

#include <string>

namespace korvand {

/// N for a port name "comN" (any case) with N from 1 up, digits only and no leading zero;
/// 0 for any other name.
unsigned ComPortNumber(const std::string& name);

/// How messages name a port: "com1 (/dev/ttyS0)", the name as given and the device it maps to,
/// or the name alone where it is the device itself.
std::string PortLabel(const std::string& name);

}  // namespace korvand
