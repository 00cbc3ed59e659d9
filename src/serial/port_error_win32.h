#pragma once

// A Win32 error code as the std::error_code the port interface reports, for the win32 files.

#include <windows.h>

#include <system_error>

namespace korvand {

/// The Win32 error as an error code of the system category.
inline std::error_code SystemError(DWORD error) {
    return {static_cast<int>(error), std::system_category()};
}

/// The calling thread's last Win32 error.
inline std::error_code LastError() { return SystemError(::GetLastError()); }

}  // namespace korvand
