// The Windows side of the advice on a failed open: no groups own a COM port, and its name is
// what the system gives it.

#include <string>

#include "open_advice_platform.h"

namespace korvand {

std::string DeviceNodeGroup(const std::string& /*devicePath*/) { return {}; }

std::string PermissionAdvice(const std::string& devicePath, const std::string& /*group*/) {
    return "Windows refused access to " + devicePath + ".\n" +
           "Another program may hold the port,\n"
           "or opening it may need administrator rights.";
}

std::string StableNameNote() { return {}; }

}  // namespace korvand
