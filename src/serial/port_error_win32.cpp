// The one place on Windows where a system error becomes text: the system's words in the user's
// language, fetched as UTF-16 and given on as UTF-8 whatever the ANSI code page is.

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <system_error>

#include "port_error.h"

namespace korvand {

namespace {

struct LocalFreeDeleter {
    void operator()(wchar_t* text) const noexcept { ::LocalFree(text); }
};

// Invalid UTF-16 (a lone surrogate) becomes U+FFFD, so the result is always valid UTF-8.
std::string Utf8FromWide(const wchar_t* text, int length) {
    if (length <= 0) {
        return {};
    }
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    if (size <= 0) {
        return {};
    }
    std::string utf8(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text, length, utf8.data(), size, nullptr, nullptr);
    return utf8;
}

bool IsTrailingSpace(wchar_t c) { return c == L'\r' || c == L'\n' || c == L' ' || c == L'\t'; }

UINT g_consoleCodePageBefore = 0;

void RestoreConsoleCodePage() {
    // Text still buffered is UTF-8 and must reach the console before its code page goes back.
    (void)std::fflush(nullptr);
    // The console may be gone by now; there is nothing left to do about it then.
    (void)::SetConsoleOutputCP(g_consoleCodePageBefore);
}

}  // namespace

std::string SystemMessage(const std::error_code& error) {
    if (error.category() != std::system_category()) {
        return error.message();
    }
    wchar_t* buffer = nullptr;
    // Language 0: the thread's, then the user's, then the system's, then English.
    DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(error.value()), 0, reinterpret_cast<LPWSTR>(&buffer), 0,
        nullptr);
    const std::unique_ptr<wchar_t, LocalFreeDeleter> owned(buffer);
    if (length == 0 || buffer == nullptr) {
        return "system error " + std::to_string(error.value());
    }
    // The system's texts end with a line break, which would split the product's one-line texts.
    while (length > 0 && IsTrailingSpace(buffer[length - 1])) {
        --length;
    }
    std::string text = Utf8FromWide(buffer, static_cast<int>(length));
    return text.empty() ? "system error " + std::to_string(error.value()) : text;
}

OpenFailure ClassifyOpenFailure(const std::error_code& error) {
    if (error.category() == std::system_category()) {
        switch (static_cast<DWORD>(error.value())) {
            case ERROR_FILE_NOT_FOUND:
            case ERROR_PATH_NOT_FOUND:
            case ERROR_DEV_NOT_EXIST:
            case ERROR_INVALID_NAME:
                return OpenFailure::NoSuchPort;
            // A port another program holds is refused with "access denied".
            case ERROR_ACCESS_DENIED:
            case ERROR_SHARING_VIOLATION:
            case ERROR_BUSY:
                return OpenFailure::InUse;
            case ERROR_INVALID_FUNCTION:
            case ERROR_NOT_SUPPORTED:
                return OpenFailure::NotSerialPort;
            default:
                return OpenFailure::Other;
        }
    }
    const std::error_condition condition = error.default_error_condition();
    if (condition == std::errc::permission_denied) return OpenFailure::PermissionDenied;
    if (condition == std::errc::no_such_file_or_directory || condition == std::errc::no_such_device)
        return OpenFailure::NoSuchPort;
    if (condition == std::errc::device_or_resource_busy) return OpenFailure::InUse;
    if (condition == std::errc::inappropriate_io_control_operation)
        return OpenFailure::NotSerialPort;
    return OpenFailure::Other;
}

void UseUtf8Console() {
    const UINT before = ::GetConsoleOutputCP();
    // No console (0), or one that already shows UTF-8: nothing to change or put back.
    if (before == 0 || before == CP_UTF8 || g_consoleCodePageBefore != 0) {
        return;
    }
    if (::SetConsoleOutputCP(CP_UTF8) == FALSE) {
        return;
    }
    // The console belongs to the shell that started the program, which keeps its code page.
    g_consoleCodePageBefore = before;
    std::atexit(RestoreConsoleCodePage);
}

}  // namespace korvand
