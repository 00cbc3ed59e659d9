// The output's system calls on Windows: WriteFile on the C runtime descriptor's handle, and the
// pipe's state to see its reader go.

#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "output.h"

namespace korvand::ctl {

namespace {

std::error_code LastError() { return {static_cast<int>(::GetLastError()), std::system_category()}; }

HANDLE HandleOf(int descriptor) {
    return descriptor < 0 ? INVALID_HANDLE_VALUE
                          : reinterpret_cast<HANDLE>(::_get_osfhandle(descriptor));
}

}  // namespace

// The ports are handles, not C runtime descriptors: none can take a standard descriptor's place.
void HoldStandardDescriptors() {}

// As the C runtime's text mode writes it: a file made on Windows keeps its usual line ends.
const char* LineEnd() { return "\r\n"; }

bool IsReaderGone(const std::error_code& error) {
    if (error.category() != std::system_category()) {
        return false;
    }
    // A pipe whose reading end is closed: "The pipe is being closed", "The pipe has been ended";
    // under Wine, a Unix pipe's EPIPE arrives as "Pipe not connected".
    const DWORD code = static_cast<DWORD>(error.value());
    return code == ERROR_NO_DATA || code == ERROR_BROKEN_PIPE || code == ERROR_PIPE_NOT_CONNECTED;
}

// Windows has no SIGPIPE: a write to a closed pipe fails by itself.
OutputFile::OutputFile(int descriptor, std::string name)
    : m_descriptor(descriptor), m_name(std::move(name)) {}

OutputFile::~OutputFile() {
    if (m_descriptor >= 0) {
        // Only when an error unwinds past close(): that error is the one reported.
        static_cast<void>(::_close(m_descriptor));
    }
}

void OutputFile::writeBytes(std::string_view bytes) {
    const HANDLE handle = HandleOf(m_descriptor);
    if (handle == INVALID_HANDLE_VALUE) {
        throw OutputError(m_name, {ERROR_INVALID_HANDLE, std::system_category()});
    }
    while (!bytes.empty()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        DWORD written = 0;
        if (!::WriteFile(handle, bytes.data(), chunk, &written, nullptr)) {
            throw OutputError(m_name, LastError());
        }
        bytes.remove_prefix(written);
    }
}

bool OutputFile::readerGone() const {
    const HANDLE handle = HandleOf(m_descriptor);
    DWORD flags = 0;
    if (handle == INVALID_HANDLE_VALUE || ::GetFileType(handle) != FILE_TYPE_PIPE ||
        !::GetNamedPipeInfo(handle, &flags, nullptr, nullptr, nullptr) ||
        (flags & PIPE_TYPE_MESSAGE) != 0) {
        return false;
    }
    // A write of nothing to a byte pipe adds nothing, but fails once the reader has gone.
    DWORD written = 0;
    return !::WriteFile(handle, "", 0, &written, nullptr) && IsReaderGone(LastError());
}

void OutputFile::close() {
    const int descriptor = m_descriptor;
    m_descriptor = -1;
    if (::_close(descriptor) != 0) {
        throw OutputError(m_name, {errno, std::generic_category()});
    }
}

}  // namespace korvand::ctl
