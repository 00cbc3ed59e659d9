// Writing on Windows: one overlapped WriteFile at a time from the port's own send buffer, which
// stays untouched until the driver is done with it.

#include <algorithm>
#include <mutex>

#include "port_error_win32.h"
#include "port_win32.h"

namespace korvand {

Win32Port::~Win32Port() {
    std::lock_guard lock(m_writeMutex);
    if (m_writePending) {
        // The driver must be done with the send buffer and the record before they go; a
        // cancelled write ends at once.
        (void)::CancelIoEx(m_handle.get(), &m_writeOverlapped);
        DWORD unused = 0;
        (void)::GetOverlappedResult(m_handle.get(), &m_writeOverlapped, &unused, TRUE);
    }
}

std::error_code Win32Port::finishPendingWrite(std::chrono::milliseconds limit) {
    std::lock_guard lock(m_writeMutex);
    const auto ms = std::clamp<std::chrono::milliseconds::rep>(limit.count(), 0, INFINITE - 1);
    return finishPendingWriteLocked(static_cast<DWORD>(ms));
}

std::error_code Win32Port::prepareWriter() {
    std::lock_guard lock(m_writeMutex);
    if (m_writeEvent) {
        return {};
    }
    // Manual reset and non-signalled, as GetOverlappedResult on an overlapped write requires.
    m_writeEvent = UniqueHandle(::CreateEventA(nullptr, TRUE, FALSE, nullptr));
    if (!m_writeEvent) {
        return LastError();
    }
    m_writeOverlapped.hEvent = m_writeEvent.get();
    return {};
}

WriteResult Win32Port::write(const std::uint8_t* bytes, std::size_t count) {
    std::lock_guard lock(m_writeMutex);
    // Without its own event the write's completion would be signalled on the port handle,
    // which the reading side's operations signal too.
    if (!m_writeEvent) {
        return {WriteStatus::Failed, SystemError(ERROR_INVALID_HANDLE)};
    }
    if (count > MAXDWORD) {
        return {WriteStatus::Failed, SystemError(ERROR_INVALID_PARAMETER)};
    }
    // One write at a time on the record, and in order: a write still going keeps the record
    // and its bytes, and this one is refused without waiting.
    if (const std::error_code error = finishPendingWriteLocked(0)) {
        return {WriteStatus::Failed, error};
    }
    m_sendBuffer.assign(bytes, bytes + count);
    m_writeOverlapped.Offset = 0;
    m_writeOverlapped.OffsetHigh = 0;
    if (::WriteFile(m_handle.get(), m_sendBuffer.data(), static_cast<DWORD>(count), nullptr,
                    &m_writeOverlapped) != FALSE) {
        return {WriteStatus::Done, {}};
    }
    const DWORD error = ::GetLastError();
    if (error == ERROR_IO_PENDING) {
        m_writePending = true;
        return {WriteStatus::Pending, {}};
    }
    return {WriteStatus::Failed, SystemError(error)};
}

// The earlier write's outcome is not examined; only one that does not end in time is.
std::error_code Win32Port::finishPendingWriteLocked(DWORD limitMs) {
    if (!m_writePending) {
        return {};
    }
    const DWORD woke = ::WaitForSingleObject(m_writeOverlapped.hEvent, limitMs);
    if (woke == WAIT_TIMEOUT) {
        return SystemError(ERROR_TIMEOUT);
    }
    if (woke != WAIT_OBJECT_0) {
        return LastError();
    }
    DWORD unused = 0;
    (void)::GetOverlappedResult(m_handle.get(), &m_writeOverlapped, &unused, FALSE);
    m_writePending = false;
    return {};
}

}  // namespace korvand
