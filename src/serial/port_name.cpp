/*
 * Recognises COM-style port names by their number and builds the label for messages, adding the
 * device path only where PortDevicePath gives something other than the name.
 */
#include "port_name.h"

#include <cctype>
#include <charconv>
#include <system_error>

#include "port.h"

namespace korvand {

unsigned ComPortNumber(const std::string& name) {
    // Rejecting a first digit of 0 rules out both "com0" and "com01", which leaves 0 free to mean
    // no match.
    if (name.size() < 4 || name[3] == '0') {
        return 0;
    }
    for (std::size_t i = 0; i < 3; ++i) {
        if (std::tolower(static_cast<unsigned char>(name[i])) != "com"[i]) {
            return 0;
        }
    }
    unsigned number = 0;
    const char* first = name.data() + 3;
    const char* last = name.data() + name.size();
    const auto [end, error] = std::from_chars(first, last, number);
    // Trailing text as in "com1x" stops the parse before last; a number too big for unsigned sets
    // error.
    if (error != std::errc{} || end != last) {
        return 0;
    }
    return number;
}

std::string PortLabel(const std::string& name) {
    const std::string device = PortDevicePath(name);
    return device == name ? name : name + " (" + device + ")";
}

}  // namespace korvand
