#include "port_error.h"

namespace korvand {

std::string SystemErrorText(const std::error_code& error) {
    std::string text = SystemMessage(error);
    // "Device or resource busy" and "Inappropriate ioctl for device" leave an operator guessing.
    switch (ClassifyOpenFailure(error)) {
        case OpenFailure::InUse:
            text += " (port is in use by another program)";
            break;
        case OpenFailure::NotSerialPort:
            text += " (not a serial port)";
            break;
        default:
            break;
    }
    return text;
}

}  // namespace korvand
