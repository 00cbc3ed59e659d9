// A GUI program on Windows starts without a console; this file gives its messages a way out.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "console.h"
#include "port_error.h"

namespace korvand {
namespace {

constexpr const wchar_t* Caption = L"Project1";

bool IsFileOrPipe(HANDLE handle) {
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return false;
    const DWORD type = GetFileType(handle);
    return type == FILE_TYPE_DISK || type == FILE_TYPE_PIPE;
}

// NUL, or another character device the starter chose, which is no console.
bool IsOtherDevice(HANDLE handle) {
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return false;
    DWORD mode = 0;
    return GetFileType(handle) == FILE_TYPE_CHAR && !GetConsoleMode(handle, &mode);
}

// Points a standard stream (descriptor 1 or 2) at a file: with freopen() where the C runtime
// can, else by giving the descriptor the file's handle. Wine's msvcrt leaves a stream that
// started without a handle at descriptor -2 and will not reopen it; msvcrt's FILE is open to
// MinGW, so the stream is given its descriptor back.
bool Reopen(FILE* stream, int fd, const wchar_t* path, const wchar_t* mode, DWORD create,
            DWORD flags) {
    if (_wfreopen(path, mode, stream) != nullptr) return true;
    const HANDLE handle =
        CreateFileW(path, GENERIC_READ | GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, create, flags,
                    nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    const int opened = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_BINARY);
    if (opened < 0) {
        CloseHandle(handle);
        return false;
    }
    const bool moved = _dup2(opened, fd) == 0;
    _close(opened);
    if (!moved) return false;
#if defined(__MINGW32__) && !defined(_UCRT)
    if (_fileno(stream) < 0) stream->_file = fd;
#endif
    return _fileno(stream) == fd;
}

// Messages written while no one can see them, shown in one box when the program ends.
struct Captured {
    FILE* stream = nullptr;
    bool active = false;
};
Captured g_out;
Captured g_err;

std::string ReadBack(const Captured& captured) {
    std::string text;
    if (!captured.active) return text;
    std::fflush(captured.stream);
    const int fd = _fileno(captured.stream);
    if (_lseek(fd, 0, SEEK_SET) != 0) return text;
    char buffer[1024];
    int n = 0;
    while ((n = _read(fd, buffer, sizeof buffer)) > 0) {
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

std::wstring Widen(const std::string& text) {
    if (text.empty()) return {};
    const int size = static_cast<int>(text.size());
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
    if (length <= 0) return {};
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), length);
    return wide;
}

void ShowCaptured() {
    const std::string out = ReadBack(g_out);
    const std::string err = ReadBack(g_err);
    if (out.empty() && err.empty()) return;
    const UINT icon = err.empty() ? MB_ICONINFORMATION : MB_ICONERROR;
    MessageBoxW(nullptr, Widen(out + err).c_str(), Caption, MB_OK | icon | MB_SETFOREGROUND);
}

// A temporary file behind the stream, deleted by the system when the program ends.
void Capture(FILE* stream, int fd, Captured& captured) {
    wchar_t directory[MAX_PATH + 1];
    wchar_t path[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, directory);
    if (length == 0 || length > MAX_PATH) return;
    if (GetTempFileNameW(directory, L"prj", 0, path) == 0) return;
    captured.stream = stream;
    captured.active = Reopen(stream, fd, path, L"w+bD", CREATE_ALWAYS,
                             FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE);
    if (!captured.active) DeleteFileW(path);
}

// Where one stream goes: a file, pipe or device the starter redirected it to stays; otherwise the
// console the program was started from, or failing that, the box.
void Route(FILE* stream, DWORD which, bool attached, Captured& captured) {
    const HANDLE handle = GetStdHandle(which);
    if (IsFileOrPipe(handle) || IsOtherDevice(handle)) return;
    const int fd = which == STD_OUTPUT_HANDLE ? 1 : 2;
    if (attached) {
        // A console that cannot be opened leaves the stream without output, as it was before.
        (void)Reopen(stream, fd, L"CONOUT$", L"w", OPEN_EXISTING, 0);
        return;
    }
    Capture(stream, fd, captured);
}

}  // namespace

void ConnectMessageStreams() {
    if (IsFileOrPipe(GetStdHandle(STD_OUTPUT_HANDLE)) &&
        IsFileOrPipe(GetStdHandle(STD_ERROR_HANDLE))) {
        return;
    }
    // Started from cmd or PowerShell: write there. The console does not wait for a GUI program,
    // so the text may come after its next prompt. Started from Explorer or a shortcut, there is
    // no console, and the messages are collected for a box.
    const bool attached = AttachConsole(ATTACH_PARENT_PROCESS) != 0;
    // The messages are UTF-8; the console would show them in its OEM code page.
    if (attached) UseUtf8Console();
    Route(stdout, STD_OUTPUT_HANDLE, attached, g_out);
    Route(stderr, STD_ERROR_HANDLE, attached, g_err);
    if (g_out.active || g_err.active) std::atexit(ShowCaptured);
}

}  // namespace korvand
