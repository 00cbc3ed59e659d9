#pragma once

#include <string>
#include <vector>

#include "port_error.h"

namespace korvand {

/// What the advice on a failed open needs to know about this machine besides the failure.
struct OpenAdviceFacts {
    /// The serial ports this machine has (ListSerialPorts()); used when there is no such port.
    std::vector<std::string> ports;
    /// The group whose members may open the device node (its name, or its number when it has
    /// none); empty when unknown or when the platform has no such notion. Used when the
    /// permission was refused.
    std::string deviceGroup;
};

/// Looks up what the advice for this failure needs, and only that: the port list when there is
/// no such port, the device node's group when permission was refused. Opens nothing; what
/// cannot be found stays empty.
OpenAdviceFacts LookUpOpenAdviceFacts(const OpenError& error);

/// The text an operator reads when the port cannot be opened at start-up: the port (its name and
/// the device it maps to), the system's reason, and what to do about it. Lines are short, one
/// sentence or one listed port each, for a message box and for stderr alike; no newline at the
/// end.
std::string OpenFailureAdvice(const OpenError& error, const OpenAdviceFacts& facts);

/// OpenFailureAdvice with the facts of this machine.
std::string OpenFailureAdvice(const OpenError& error);

}  // namespace korvand
