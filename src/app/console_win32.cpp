// A GUI program on Windows starts without a console; this file gives its messages a way out.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "console.h"

namespace korvand {
namespace {

constexpr const wchar_t* Caption = L"Project1";

// A stream the starter redirected to a file or a pipe (a script, QProcess) is left as it is.
bool IsRedirected(DWORD which) {
    const HANDLE handle = GetStdHandle(which);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return false;
    const DWORD type = GetFileType(handle);
    return type == FILE_TYPE_DISK || type == FILE_TYPE_PIPE;
}

// Messages written while no one can see them, shown in one box when the program ends.
struct Captured {
    FILE* stream = nullptr;
    bool active = false;
};
Captured g_out;
Captured g_err;

std::string ReadBack(Captured& captured) {
    std::string text;
    if (!captured.active) return text;
    std::fflush(captured.stream);
    if (std::fseek(captured.stream, 0, SEEK_SET) != 0) return text;
    char buffer[1024];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, captured.stream)) > 0) text.append(buffer, n);
    return text;
}

std::wstring Widen(const std::string& text) {
    if (text.empty()) return {};
    const int size = static_cast<int>(text.size());
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
    if (length <= 0) return {};
    std::wstring wide(static_cast<size_t>(length), L'\0');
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

// A temporary file behind the stream; "D" has it deleted when the stream is closed at exit.
void Capture(FILE* stream, Captured& captured) {
    wchar_t directory[MAX_PATH + 1];
    wchar_t path[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, directory);
    if (length == 0 || length > MAX_PATH) return;
    if (GetTempFileNameW(directory, L"prj", 0, path) == 0) return;
    captured.stream = _wfreopen(path, L"w+bD", stream);
    captured.active = captured.stream != nullptr;
}

}  // namespace

void ConnectMessageStreams() {
    const bool outRedirected = IsRedirected(STD_OUTPUT_HANDLE);
    const bool errRedirected = IsRedirected(STD_ERROR_HANDLE);
    if (outRedirected && errRedirected) return;

    // Started from a console (cmd, PowerShell): write there. The console does not wait for a
    // GUI program, so the text may come after its next prompt.
    if (AttachConsole(ATTACH_PARENT_PROCESS)) {
        // A failed reopen leaves the stream without output, as it was before.
        if (!outRedirected) (void)std::freopen("CONOUT$", "w", stdout);
        if (!errRedirected) (void)std::freopen("CONOUT$", "w", stderr);
        return;
    }

    // Started from Explorer or a shortcut: nobody reads a stream, so collect them for a box.
    if (!outRedirected) Capture(stdout, g_out);
    if (!errRedirected) Capture(stderr, g_err);
    if (g_out.active || g_err.active) std::atexit(ShowCaptured);
}

}  // namespace korvand
