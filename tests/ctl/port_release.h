#pragma once

// Whether korvandctl let go of the port properly. A port closed only by the death of its process
// stays exclusive while the device's side holds the line open, and shuts out every later
// non-root opener; root opens it anyway, so the tests look at the flag itself.

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "unique_fd.h"

namespace korvand::testing {

/// Whether the terminal at path is still exclusive; nullopt when it cannot be looked at.
inline std::optional<bool> LeftExclusive(const std::string& path) {
    const UniqueFd fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    int exclusive = -1;
    if (!fd || ::ioctl(fd.get(), TIOCGEXCL, &exclusive) != 0) {
        return std::nullopt;
    }
    return exclusive != 0;
}

}  // namespace korvand::testing
