// Waiting and reading on Windows: an overlapped WaitCommEvent that a wake event can end, a check
// that the port still answers when the wait fails or the line stays quiet, and reads of the bytes
// already queued.

#include <atomic>

#include "port_error_win32.h"
#include "port_win32.h"

namespace korvand {

namespace {

// Failed waits in a row after which the wait is given up: a failure that repeats at once is no
// passing abort, and waiting on would only spin a core.
constexpr unsigned MaxFailedWaitsInARow = 50;

// How often a wait on a quiet line makes sure the port still answers. A driver is not bound to
// end a pending WaitCommEvent when its device goes away, and the worker must not wait on a dead
// line for ever.
constexpr DWORD LivenessCheckMs = 1000;

}  // namespace

std::error_code Win32Port::prepareWaiter() {
    if (m_readEvent) {
        return {};
    }
    m_readEvent = UniqueHandle(::CreateEventA(nullptr, TRUE, TRUE, nullptr));
    if (!m_readEvent) {
        return LastError();
    }
    m_readOverlapped.hEvent = m_readEvent.get();
    return {};
}

WaitResult Win32Port::waitForInput() {
    if (!m_readEvent) {
        return {WaitStatus::Failed, SystemError(ERROR_INVALID_HANDLE)};
    }
    // The flag carries a wake that came before this wait; the event only ends a wait.
    if (m_wakeRequested.exchange(false)) {
        return {WaitStatus::Woken, {}};
    }
    m_readOverlapped.Offset = 0;
    m_readOverlapped.OffsetHigh = 0;
    // Cleared each time: a wait that ends without writing it must not look like an event.
    m_eventsSeen = 0;
    if (::WaitCommEvent(m_handle.get(), &m_eventsSeen, &m_readOverlapped) != FALSE) {
        return waitEnded();
    }
    const DWORD started = ::GetLastError();
    if (started != ERROR_IO_PENDING) {
        return waitFailed(started);
    }
    const HANDLE objects[2] = {m_readEvent.get(), m_wakeEvent.get()};
    for (;;) {
        const DWORD woke = ::WaitForMultipleObjects(2, objects, FALSE, LivenessCheckMs);
        if (woke == WAIT_OBJECT_0) {
            break;
        }
        if (woke == WAIT_OBJECT_0 + 1) {
            if (m_wakeRequested.exchange(false)) {
                cancelPendingWait();
                return {WaitStatus::Woken, {}};
            }
            // Left over from a wake that an earlier wait saw by its flag.
            continue;
        }
        if (woke == WAIT_TIMEOUT) {
            const std::error_code silent = portSilence();
            if (!silent) {
                continue;
            }
            cancelPendingWait();
            return {WaitStatus::HungUp, silent};
        }
        const std::error_code error = LastError();
        cancelPendingWait();
        return {WaitStatus::Failed, error};
    }
    DWORD unused = 0;
    if (::GetOverlappedResult(m_handle.get(), &m_readOverlapped, &unused, FALSE) == FALSE) {
        return waitFailed(::GetLastError());
    }
    return waitEnded();
}

void Win32Port::wakeWaiter() {
    m_wakeRequested.store(true);
    // Fails only for a bad handle, which this port never holds.
    (void)::SetEvent(m_wakeEvent.get());
}

CountResult Win32Port::clearErrorsAndCountInput() {
    DWORD errors = 0;
    COMSTAT status{};
    if (::ClearCommError(m_handle.get(), &errors, &status) == FALSE) {
        return {0, LastError()};
    }
    return {status.cbInQue, {}};
}

CountResult Win32Port::read(std::uint8_t* bytes, std::size_t max) {
    if (max == 0) {
        return {};
    }
    if (!m_readEvent) {
        return {0, SystemError(ERROR_INVALID_HANDLE)};
    }
    const DWORD wanted = max > MAXDWORD ? MAXDWORD : static_cast<DWORD>(max);
    m_readOverlapped.Offset = 0;
    m_readOverlapped.OffsetHigh = 0;
    if (::ReadFile(m_handle.get(), bytes, wanted, nullptr, &m_readOverlapped) == FALSE) {
        const DWORD error = ::GetLastError();
        if (error != ERROR_IO_PENDING) {
            return {0, SystemError(error)};
        }
    }
    // The bytes were queued, so this returns at once; the count is only known from here.
    DWORD got = 0;
    if (::GetOverlappedResult(m_handle.get(), &m_readOverlapped, &got, TRUE) == FALSE) {
        return {0, LastError()};
    }
    return {got, {}};
}

// A wait can also end without an event of ours: Windows ends it when the event mask is set
// again, and Wine when it gives up. Such a wake-up is checked like a failed wait.
WaitResult Win32Port::waitEnded() {
    if (m_eventsSeen == 0) {
        return waitFailed(ERROR_OPERATION_ABORTED);
    }
    m_failedWaitsInARow = 0;
    return {WaitStatus::Input, {}};
}

// A vanished device fails the wait (Wine: ERROR_OPERATION_ABORTED) and from then on every
// call on the handle (ClearCommError: ERROR_NOT_READY), so the port is asked once more.
// A port that still answers had a passing abort: the worker looks at the queue and waits
// again.
WaitResult Win32Port::waitFailed(DWORD error) {
    if (const std::error_code silent = portSilence()) {
        return {WaitStatus::HungUp, silent};
    }
    if (++m_failedWaitsInARow >= MaxFailedWaitsInARow) {
        return {WaitStatus::Failed, SystemError(error)};
    }
    return {WaitStatus::Input, {}};
}

// Empty while the port still answers; else why it does not.
std::error_code Win32Port::portSilence() {
    DWORD errors = 0;
    COMSTAT status{};
    return ::ClearCommError(m_handle.get(), &errors, &status) != FALSE ? std::error_code{}
                                                                       : LastError();
}

// The driver writes m_eventsSeen and signals the record until the wait ends, so it must
// have ended before either is used again.
void Win32Port::cancelPendingWait() {
    bool maskCleared = false;
    if (::CancelIoEx(m_handle.get(), &m_readOverlapped) == FALSE &&
        !HasOverlappedIoCompleted(&m_readOverlapped)) {
        // Wine cannot cancel it (ERROR_NOT_FOUND), but ends it, as Windows does, when the
        // event mask changes; the mask is put back once the wait is over.
        maskCleared = ::SetCommMask(m_handle.get(), 0) != FALSE;
    }
    DWORD unused = 0;
    (void)::GetOverlappedResult(m_handle.get(), &m_readOverlapped, &unused, TRUE);
    if (maskCleared) {
        (void)::SetCommMask(m_handle.get(), m_events.load());
    }
}

}  // namespace korvand
