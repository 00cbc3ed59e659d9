// The serial port on Windows: the Win32 communications calls on one overlapped handle.

#include <windows.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "port.h"
#include "port_name.h"

namespace korvand {

namespace {

// The one place where a GetLastError() code becomes the text the operator may see.
std::string ErrorText(DWORD error) {
    char* buffer = nullptr;
    const DWORD length = ::FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<LPSTR>(&buffer), 0, nullptr);
    std::string text;
    if (length != 0 && buffer != nullptr) {
        text.assign(buffer, length);
    }
    if (buffer != nullptr) {
        ::LocalFree(buffer);
    }
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())) != 0) {
        text.pop_back();
    }
    if (text.empty()) {
        text = "system error " + std::to_string(error);
    }
    if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION) {
        text += " (port is in use by another program)";
    }
    return text;
}

BYTE ToNativeParity(Parity parity) {
    switch (parity) {
        case Parity::None:
            return NOPARITY;
        case Parity::Odd:
            return ODDPARITY;
        case Parity::Even:
            return EVENPARITY;
        case Parity::Mark:
            return MARKPARITY;
        case Parity::Space:
            return SPACEPARITY;
    }
    return NOPARITY;
}

Parity FromNativeParity(BYTE parity) {
    switch (parity) {
        case ODDPARITY:
            return Parity::Odd;
        case EVENPARITY:
            return Parity::Even;
        case MARKPARITY:
            return Parity::Mark;
        case SPACEPARITY:
            return Parity::Space;
        default:
            return Parity::None;
    }
}

BYTE ToNativeStopBits(StopBits stopBits) {
    switch (stopBits) {
        case StopBits::One:
            return ONESTOPBIT;
        case StopBits::OneAndHalf:
            return ONE5STOPBITS;
        case StopBits::Two:
            return TWOSTOPBITS;
    }
    return ONESTOPBIT;
}

StopBits FromNativeStopBits(BYTE stopBits) {
    switch (stopBits) {
        case ONE5STOPBITS:
            return StopBits::OneAndHalf;
        case TWOSTOPBITS:
            return StopBits::Two;
        default:
            return StopBits::One;
    }
}

LineSettings FromNativeLine(const DCB& dcb) {
    LineSettings settings;
    settings.baudRate = dcb.BaudRate;
    settings.dataBits = dcb.ByteSize;
    settings.parity = FromNativeParity(dcb.Parity);
    settings.stopBits = FromNativeStopBits(dcb.StopBits);
    const auto flag = [&settings](bool on, LineFlag which) {
        if (on) {
            settings.flags |= which;
        }
    };
    flag(dcb.fBinary != 0, LineBinary);
    flag(dcb.fParity != 0, LineParityCheck);
    flag(dcb.fOutxCtsFlow != 0, LineCtsOutFlow);
    flag(dcb.fOutxDsrFlow != 0, LineDsrOutFlow);
    flag(dcb.fDtrControl != DTR_CONTROL_DISABLE, LineDtrControl);
    flag(dcb.fDsrSensitivity != 0, LineDsrSensitivity);
    flag(dcb.fTXContinueOnXoff != 0, LineTxContinueOnXoff);
    flag(dcb.fOutX != 0, LineOutX);
    flag(dcb.fInX != 0, LineInX);
    flag(dcb.fErrorChar != 0, LineErrorChar);
    flag(dcb.fNull != 0, LineNullStrip);
    flag(dcb.fRtsControl != RTS_CONTROL_DISABLE, LineRtsControl);
    flag(dcb.fAbortOnError != 0, LineAbortOnError);
    return settings;
}

// Only the product's fields change; every other field keeps what the driver reported.
void ApplyLineSettings(DCB& dcb, const LineSettings& settings) {
    const auto on = [&settings](LineFlag which) -> DWORD {
        return (settings.flags & which) != 0 ? 1u : 0u;
    };
    dcb.BaudRate = settings.baudRate;
    dcb.ByteSize = settings.dataBits;
    dcb.Parity = ToNativeParity(settings.parity);
    dcb.StopBits = ToNativeStopBits(settings.stopBits);
    dcb.fBinary = on(LineBinary) & 1u;
    dcb.fParity = on(LineParityCheck) & 1u;
    dcb.fOutxCtsFlow = on(LineCtsOutFlow) & 1u;
    dcb.fOutxDsrFlow = on(LineDsrOutFlow) & 1u;
    // A set flag keeps a handshake mode the driver already had; clear means disabled.
    if (on(LineDtrControl) == 0) {
        dcb.fDtrControl = DTR_CONTROL_DISABLE;
    } else if (dcb.fDtrControl == DTR_CONTROL_DISABLE) {
        dcb.fDtrControl = DTR_CONTROL_ENABLE;
    }
    dcb.fDsrSensitivity = on(LineDsrSensitivity) & 1u;
    dcb.fTXContinueOnXoff = on(LineTxContinueOnXoff) & 1u;
    dcb.fOutX = on(LineOutX) & 1u;
    dcb.fInX = on(LineInX) & 1u;
    dcb.fErrorChar = on(LineErrorChar) & 1u;
    dcb.fNull = on(LineNullStrip) & 1u;
    if (on(LineRtsControl) == 0) {
        dcb.fRtsControl = RTS_CONTROL_DISABLE;
    } else if (dcb.fRtsControl == RTS_CONTROL_DISABLE) {
        dcb.fRtsControl = RTS_CONTROL_ENABLE;
    }
    dcb.fAbortOnError = on(LineAbortOnError) & 1u;
}

DWORD ToNativeEvents(std::uint32_t mask) {
    DWORD events = 0;
    if ((mask & EvRxChar) != 0) {
        events |= EV_RXCHAR;
    }
    if ((mask & EvRxFlag) != 0) {
        events |= EV_RXFLAG;
    }
    return events;
}

// Failed waits in a row after which the wait is given up: a failure that repeats at once is no
// passing abort, and waiting on would only spin a core.
constexpr unsigned MaxFailedWaitsInARow = 50;

// How often a wait on a quiet line makes sure the port still answers. A driver is not bound to
// end a pending WaitCommEvent when its device goes away, and the worker must not wait on a dead
// line for ever.
constexpr DWORD LivenessCheckMs = 1000;

class Win32Port final : public Port {
public:
    Win32Port(HANDLE handle, HANDLE wakeEvent) : m_handle(handle), m_wakeEvent(wakeEvent) {}

    Win32Port(const Win32Port&) = delete;
    Win32Port& operator=(const Win32Port&) = delete;

    ~Win32Port() override {
        {
            std::lock_guard lock(m_writeMutex);
            if (m_writePending) {
                // The driver must be done with the send buffer and the record before they go.
                (void)::CancelIoEx(m_handle, &m_writeOverlapped);
                finishPendingWriteLocked();
            }
        }
        ::CloseHandle(m_handle);
        if (m_writeOverlapped.hEvent != nullptr) {
            ::CloseHandle(m_writeOverlapped.hEvent);
        }
        if (m_readOverlapped.hEvent != nullptr) {
            ::CloseHandle(m_readOverlapped.hEvent);
        }
        ::CloseHandle(m_wakeEvent);
    }

    bool getLineSettings(LineSettings& settings) override {
        std::lock_guard lock(m_lineMutex);
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        if (::GetCommState(m_handle, &dcb) == FALSE) {
            return false;
        }
        m_dcb = dcb;
        m_haveDcb = true;
        settings = FromNativeLine(dcb);
        return true;
    }

    bool setLineSettings(const LineSettings& settings) override {
        std::lock_guard lock(m_lineMutex);
        if (!m_haveDcb) {
            m_dcb = DCB{};
            m_dcb.DCBlength = sizeof m_dcb;
            if (::GetCommState(m_handle, &m_dcb) == FALSE) {
                return false;
            }
            m_haveDcb = true;
        }
        DCB next = m_dcb;
        ApplyLineSettings(next, settings);
        if (::SetCommState(m_handle, &next) == FALSE) {
            return false;
        }
        m_dcb = next;
        return true;
    }

    bool getTimeouts(Timeouts& timeouts) override {
        COMMTIMEOUTS native{};
        if (::GetCommTimeouts(m_handle, &native) == FALSE) {
            return false;
        }
        timeouts.readInterval = native.ReadIntervalTimeout;
        timeouts.readTotalMultiplier = native.ReadTotalTimeoutMultiplier;
        timeouts.readTotalConstant = native.ReadTotalTimeoutConstant;
        timeouts.writeTotalMultiplier = native.WriteTotalTimeoutMultiplier;
        timeouts.writeTotalConstant = native.WriteTotalTimeoutConstant;
        return true;
    }

    bool setTimeouts(const Timeouts& timeouts) override {
        COMMTIMEOUTS native{};
        native.ReadIntervalTimeout = timeouts.readInterval;
        native.ReadTotalTimeoutMultiplier = timeouts.readTotalMultiplier;
        native.ReadTotalTimeoutConstant = timeouts.readTotalConstant;
        native.WriteTotalTimeoutMultiplier = timeouts.writeTotalMultiplier;
        native.WriteTotalTimeoutConstant = timeouts.writeTotalConstant;
        return ::SetCommTimeouts(m_handle, &native) != FALSE;
    }

    // Without the abort flags a pending write or wait goes on; only the queued bytes go.
    bool purge() override { return ::PurgeComm(m_handle, PURGE_TXCLEAR | PURGE_RXCLEAR) != FALSE; }

    bool setEventMask(std::uint32_t mask) override {
        const DWORD events = ToNativeEvents(mask);
        if (::SetCommMask(m_handle, events) == FALSE) {
            return false;
        }
        m_events.store(events);
        return true;
    }

    bool ensureWriteEvent() override {
        std::lock_guard lock(m_writeMutex);
        if (m_writeOverlapped.hEvent != nullptr) {
            return true;
        }
        // Manual reset and non-signalled, as GetOverlappedResult on an overlapped write requires.
        m_writeOverlapped.hEvent = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
        return m_writeOverlapped.hEvent != nullptr;
    }

    void waitPendingWrite() override {
        std::lock_guard lock(m_writeMutex);
        finishPendingWriteLocked();
    }

    WriteStatus write(const std::uint8_t* bytes, std::size_t count) override {
        std::lock_guard lock(m_writeMutex);
        // Without its own event the write's completion would be signalled on the port handle,
        // which the reading side's operations signal too.
        if (m_writeOverlapped.hEvent == nullptr || count > MAXDWORD) {
            return WriteStatus::Failed;
        }
        // One write at a time on the record, and in order.
        finishPendingWriteLocked();
        m_sendBuffer.assign(bytes, bytes + count);
        m_writeOverlapped.Offset = 0;
        m_writeOverlapped.OffsetHigh = 0;
        if (::WriteFile(m_handle, m_sendBuffer.data(), static_cast<DWORD>(count), nullptr,
                        &m_writeOverlapped) != FALSE) {
            return WriteStatus::Done;
        }
        if (::GetLastError() == ERROR_IO_PENDING) {
            m_writePending = true;
            return WriteStatus::Pending;
        }
        return WriteStatus::Failed;
    }

    bool createReadEvent() override {
        if (m_readOverlapped.hEvent != nullptr) {
            return true;
        }
        m_readOverlapped.hEvent = ::CreateEventA(nullptr, TRUE, TRUE, nullptr);
        return m_readOverlapped.hEvent != nullptr;
    }

    WaitStatus waitLineEvent() override {
        if (m_readOverlapped.hEvent == nullptr) {
            return WaitStatus::Failed;
        }
        // The flag carries a wake that came before this wait; the event only ends a wait.
        if (m_wakeRequested.exchange(false)) {
            return WaitStatus::Woken;
        }
        m_readOverlapped.Offset = 0;
        m_readOverlapped.OffsetHigh = 0;
        // Cleared each time: a wait that ends without writing it must not look like an event.
        m_eventsSeen = 0;
        if (::WaitCommEvent(m_handle, &m_eventsSeen, &m_readOverlapped) != FALSE) {
            return waitEnded();
        }
        if (::GetLastError() != ERROR_IO_PENDING) {
            return waitFailed();
        }
        const HANDLE objects[2] = {m_readOverlapped.hEvent, m_wakeEvent};
        for (;;) {
            const DWORD woke = ::WaitForMultipleObjects(2, objects, FALSE, LivenessCheckMs);
            if (woke == WAIT_OBJECT_0) {
                break;
            }
            if (woke == WAIT_OBJECT_0 + 1) {
                if (m_wakeRequested.exchange(false)) {
                    cancelPendingWait();
                    return WaitStatus::Woken;
                }
                // Left over from a wake that an earlier wait saw by its flag.
                continue;
            }
            if (woke == WAIT_TIMEOUT) {
                if (portAnswers()) {
                    continue;
                }
                cancelPendingWait();
                return WaitStatus::HungUp;
            }
            cancelPendingWait();
            return WaitStatus::Failed;
        }
        DWORD unused = 0;
        if (::GetOverlappedResult(m_handle, &m_readOverlapped, &unused, FALSE) == FALSE) {
            return waitFailed();
        }
        return waitEnded();
    }

    void wakeWait() override {
        m_wakeRequested.store(true);
        // Fails only for a bad handle, which this port never holds.
        (void)::SetEvent(m_wakeEvent);
    }

    std::size_t clearErrorsAndQueued() override {
        DWORD errors = 0;
        COMSTAT status{};
        if (::ClearCommError(m_handle, &errors, &status) == FALSE) {
            return 0;
        }
        return status.cbInQue;
    }

    std::size_t read(std::uint8_t* bytes, std::size_t max) override {
        if (max == 0 || m_readOverlapped.hEvent == nullptr) {
            return 0;
        }
        const DWORD wanted = max > MAXDWORD ? MAXDWORD : static_cast<DWORD>(max);
        m_readOverlapped.Offset = 0;
        m_readOverlapped.OffsetHigh = 0;
        if (::ReadFile(m_handle, bytes, wanted, nullptr, &m_readOverlapped) == FALSE &&
            ::GetLastError() != ERROR_IO_PENDING) {
            return 0;
        }
        // The bytes were queued, so this returns at once; the count is only known from here.
        DWORD got = 0;
        if (::GetOverlappedResult(m_handle, &m_readOverlapped, &got, TRUE) == FALSE) {
            return 0;
        }
        return got;
    }

private:
    void finishPendingWriteLocked() {
        if (!m_writePending) {
            return;
        }
        DWORD unused = 0;
        // The outcome of the earlier write is not examined.
        (void)::GetOverlappedResult(m_handle, &m_writeOverlapped, &unused, TRUE);
        m_writePending = false;
    }

    // A wait can also end without an event of ours: Windows ends it when the event mask is set
    // again, and Wine when it gives up. Such a wake-up is checked like a failed wait.
    WaitStatus waitEnded() {
        if (m_eventsSeen == 0) {
            return waitFailed();
        }
        m_failedWaitsInARow = 0;
        return WaitStatus::Event;
    }

    // A vanished device fails the wait (Wine: ERROR_OPERATION_ABORTED) and from then on every
    // call on the handle (ClearCommError: ERROR_NOT_READY), so the port is asked once more.
    // A port that still answers had a passing abort: the worker looks at the queue and waits
    // again.
    WaitStatus waitFailed() {
        if (!portAnswers()) {
            return WaitStatus::HungUp;
        }
        if (++m_failedWaitsInARow >= MaxFailedWaitsInARow) {
            return WaitStatus::Failed;
        }
        return WaitStatus::Event;
    }

    bool portAnswers() {
        DWORD errors = 0;
        COMSTAT status{};
        return ::ClearCommError(m_handle, &errors, &status) != FALSE;
    }

    // The driver writes m_eventsSeen and signals the record until the wait ends, so it must
    // have ended before either is used again.
    void cancelPendingWait() {
        bool maskCleared = false;
        if (::CancelIoEx(m_handle, &m_readOverlapped) == FALSE &&
            !HasOverlappedIoCompleted(&m_readOverlapped)) {
            // Wine cannot cancel it (ERROR_NOT_FOUND), but ends it, as Windows does, when the
            // event mask changes; the mask is put back once the wait is over.
            maskCleared = ::SetCommMask(m_handle, 0) != FALSE;
        }
        DWORD unused = 0;
        (void)::GetOverlappedResult(m_handle, &m_readOverlapped, &unused, TRUE);
        if (maskCleared) {
            (void)::SetCommMask(m_handle, m_events.load());
        }
    }

    const HANDLE m_handle;
    const HANDLE m_wakeEvent;  // auto-reset: one SetEvent ends one wait

    std::mutex m_lineMutex;
    DCB m_dcb{};
    bool m_haveDcb = false;

    std::mutex m_writeMutex;
    OVERLAPPED m_writeOverlapped{};
    std::vector<std::uint8_t> m_sendBuffer;
    bool m_writePending = false;

    // Used by the waiting thread alone, once createReadEvent() has run there.
    OVERLAPPED m_readOverlapped{};
    DWORD m_eventsSeen = 0;
    unsigned m_failedWaitsInARow = 0;

    std::atomic<DWORD> m_events{0};
    std::atomic<bool> m_wakeRequested{false};
};

}  // namespace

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
    const HANDLE handle = ::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                        OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return {nullptr, ErrorText(::GetLastError())};
    }
    if (::GetFileType(handle) != FILE_TYPE_CHAR) {
        ::CloseHandle(handle);
        return {nullptr, ErrorText(ERROR_INVALID_FUNCTION) + " (not a serial port)"};
    }
    const HANDLE wakeEvent = ::CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (wakeEvent == nullptr) {
        const DWORD error = ::GetLastError();
        ::CloseHandle(handle);
        return {nullptr, ErrorText(error)};
    }
    return {std::make_unique<Win32Port>(handle, wakeEvent), {}};
}

}  // namespace korvand
