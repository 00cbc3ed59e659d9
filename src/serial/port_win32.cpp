// The serial port on Windows: which device a port name is, and opening it as one overlapped
// handle; a handle that is no serial port is refused.

#include "port_win32.h"

#include <memory>
#include <string>
#include <utility>

#include "port_error_win32.h"
#include "port_name.h"

namespace korvand {

Win32Port::Win32Port(UniqueHandle handle, UniqueHandle wakeEvent)
    : m_wakeEvent(std::move(wakeEvent)), m_handle(std::move(handle)) {}

std::string PortDevicePath(const std::string& name) {
    const unsigned number = ComPortNumber(name);
    // Only COM1 to COM9 are reserved DOS names; higher ports exist only in the device space.
    if (number >= 10) {
        return "\\\\.\\COM" + std::to_string(number);
    }
    return name;
}

OpenResult OpenPort(const std::string& name) {
    const std::string path = PortDevicePath(name);
    UniqueHandle handle(::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr));
    if (!handle) {
        return {nullptr, LastError()};
    }
    // What the communications calls answer on a handle that is no serial port.
    if (::GetFileType(handle.get()) != FILE_TYPE_CHAR) {
        return {nullptr, SystemError(ERROR_INVALID_FUNCTION)};
    }
    UniqueHandle wakeEvent(::CreateEventA(nullptr, FALSE, FALSE, nullptr));
    if (!wakeEvent) {
        return {nullptr, LastError()};
    }
    return {std::make_unique<Win32Port>(std::move(handle), std::move(wakeEvent)), {}};
}

}  // namespace korvand
