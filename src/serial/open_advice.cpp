// What the operator reads when the port will not open: the same text in the error box and on
// stderr, built without the window so that every program of the product can tell it.

#include "open_advice.h"

#include <cstddef>

#include "open_advice_platform.h"
#include "port.h"
#include "port_name.h"

namespace korvand {

namespace {

// Enough to find one's port in; a machine with dozens of virtual ports would fill the screen.
constexpr std::size_t MaxListedPorts = 12;

// Builds the text from the ports passed in and looks none up itself, so the same error and list
// give the same text on one platform. An empty list gets its own wording, since there would be
// nothing to choose from.
std::string NoSuchPortAdvice(const OpenError& error, const std::vector<std::string>& ports) {
    std::string text;
    if (ports.empty()) {
        text = std::string("No serial port was found on this machine.\n") +
               "Connect the device and start the panel again,\n" +
               "with --port PATH if its port is not " + error.portName() + ".";
    } else {
        text = "The serial ports this machine has:\n";
        for (std::size_t i = 0; i < ports.size() && i < MaxListedPorts; ++i) {
            text += "    " + ports[i] + "\n";
        }
        // With 15 ports the loop lists indices 0 to 11 and this adds "and 3 more"; with exactly 12
        // there is no such line.
        if (ports.size() > MaxListedPorts) {
            text += "    and " + std::to_string(ports.size() - MaxListedPorts) + " more\n";
        }
        text += "Start the panel with --port PATH to use one of them.";
    }
    // Empty on Windows. The line break goes in front of the note and only when there is one, so
    // the text never ends in a newline.
    const std::string note = StableNameNote();
    if (!note.empty()) {
        text += "\n" + note;
    }
    return text;
}

}  // namespace

OpenAdviceFacts LookUpOpenAdviceFacts(const OpenError& error) {
    OpenAdviceFacts facts;
    switch (error.failure()) {
        case OpenFailure::NoSuchPort:
            facts.ports = ListSerialPorts();
            break;
        case OpenFailure::PermissionDenied:
            // The operator's name may be "com1", which on Linux has to become /dev/ttyS0 before
            // the node can be examined.
            facts.deviceGroup = DeviceNodeGroup(PortDevicePath(error.portName()));
            break;
        case OpenFailure::InUse:
        case OpenFailure::NotSerialPort:
        case OpenFailure::Other:
            break;
    }
    return facts;
}

// Does no lookup of its own: facts left empty still give usable text, such as asking the
// administrator when the group is unknown.
std::string OpenFailureAdvice(const OpenError& error, const OpenAdviceFacts& facts) {
    std::string advice;
    switch (error.failure()) {
        case OpenFailure::PermissionDenied:
            advice = PermissionAdvice(PortDevicePath(error.portName()), facts.deviceGroup);
            break;
        case OpenFailure::NoSuchPort:
            advice = NoSuchPortAdvice(error, facts.ports);
            break;
        case OpenFailure::InUse:
            advice =
                "Another program holds the port (is another panel or korvandctl running?).\n"
                "Close it and start again.";
            break;
        case OpenFailure::NotSerialPort:
            advice = PortDevicePath(error.portName()) + " is not a serial port.\n" +
                     "Start the panel with --port PATH to name a serial port.";
            break;
        case OpenFailure::Other:
            advice = "Start the panel with --port PATH to use another port.";
            break;
    }
    // The blank line sets the system's reason apart from what to do about it.
    return "Cannot open port " + PortLabel(error.portName()) + ":\n" + error.reason() + "\n\n" +
           advice;
}

// The facts are gathered now, not when the open failed, so a port plugged in since then is listed.
std::string OpenFailureAdvice(const OpenError& error) {
    return OpenFailureAdvice(error, LookUpOpenAdviceFacts(error));
}

}  // namespace korvand
