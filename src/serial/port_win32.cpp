// The serial port on Windows: the Win32 communications calls on one overlapped handle.

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "port.h"
#include "port_error.h"
#include "port_name.h"

namespace korvand {

std::string SystemMessage(const std::error_code& error) {
    std::string text;
    if (error.category() == std::system_category()) {
        char* buffer = nullptr;
        const DWORD length =
            ::FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, static_cast<DWORD>(error.value()), 0,
                             reinterpret_cast<LPSTR>(&buffer), 0, nullptr);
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
            text = "system error " + std::to_string(error.value());
        }
    } else {
        text = error.message();
    }
    return text;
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

namespace {

std::error_code SystemError(DWORD error) {
    return {static_cast<int>(error), std::system_category()};
}

std::error_code LastError() { return SystemError(::GetLastError()); }

// A handle with one owner, closed when the owner goes. CreateFileA's INVALID_HANDLE_VALUE and
// CreateEventA's null both mean none.
class UniqueHandle {
public:
    UniqueHandle() noexcept = default;
    explicit UniqueHandle(HANDLE handle) noexcept
        : m_handle(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
    ~UniqueHandle() {
        if (m_handle != nullptr) {
            ::CloseHandle(m_handle);
        }
    }

    UniqueHandle(UniqueHandle&& other) noexcept
        : m_handle(std::exchange(other.m_handle, nullptr)) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        if (this != &other) {
            UniqueHandle old(std::exchange(m_handle, std::exchange(other.m_handle, nullptr)));
        }
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;

    HANDLE get() const noexcept { return m_handle; }
    explicit operator bool() const noexcept { return m_handle != nullptr; }

private:
    HANDLE m_handle = nullptr;
};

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

// Failed waits in a row after which the wait is given up: a failure that repeats at once is no
// passing abort, and waiting on would only spin a core.
constexpr unsigned MaxFailedWaitsInARow = 50;

// How often a wait on a quiet line makes sure the port still answers. A driver is not bound to
// end a pending WaitCommEvent when its device goes away, and the worker must not wait on a dead
// line for ever.
constexpr DWORD LivenessCheckMs = 1000;

// The events the receive worker waits for.
constexpr DWORD InputEvents = EV_RXCHAR | EV_RXFLAG;

class Win32Port final : public Port {
public:
    Win32Port(UniqueHandle handle, UniqueHandle wakeEvent)
        : m_wakeEvent(std::move(wakeEvent)), m_handle(std::move(handle)) {}

    Win32Port(const Win32Port&) = delete;
    Win32Port& operator=(const Win32Port&) = delete;

    ~Win32Port() override {
        std::lock_guard lock(m_writeMutex);
        if (m_writePending) {
            // The driver must be done with the send buffer and the record before they go; a
            // cancelled write ends at once.
            (void)::CancelIoEx(m_handle.get(), &m_writeOverlapped);
            DWORD unused = 0;
            (void)::GetOverlappedResult(m_handle.get(), &m_writeOverlapped, &unused, TRUE);
        }
    }

    std::error_code readLineSettings(LineSettings& settings) override {
        std::lock_guard lock(m_lineMutex);
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        if (::GetCommState(m_handle.get(), &dcb) == FALSE) {
            return LastError();
        }
        m_dcb = dcb;
        m_haveDcb = true;
        settings = FromNativeLine(dcb);
        return {};
    }

    std::error_code applyLineSettings(const LineSettings& settings) override {
        std::lock_guard lock(m_lineMutex);
        if (!m_haveDcb) {
            m_dcb = DCB{};
            m_dcb.DCBlength = sizeof m_dcb;
            if (::GetCommState(m_handle.get(), &m_dcb) == FALSE) {
                return LastError();
            }
            m_haveDcb = true;
        }
        DCB next = m_dcb;
        ApplyLineSettings(next, settings);
        if (::SetCommState(m_handle.get(), &next) == FALSE) {
            return LastError();
        }
        m_dcb = next;
        return {};
    }

    std::error_code readTimeouts(Timeouts& timeouts) override {
        COMMTIMEOUTS native{};
        if (::GetCommTimeouts(m_handle.get(), &native) == FALSE) {
            return LastError();
        }
        timeouts.readInterval = native.ReadIntervalTimeout;
        timeouts.readTotalMultiplier = native.ReadTotalTimeoutMultiplier;
        timeouts.readTotalConstant = native.ReadTotalTimeoutConstant;
        timeouts.writeTotalMultiplier = native.WriteTotalTimeoutMultiplier;
        timeouts.writeTotalConstant = native.WriteTotalTimeoutConstant;
        return {};
    }

    std::error_code applyTimeouts(const Timeouts& timeouts) override {
        COMMTIMEOUTS native{};
        native.ReadIntervalTimeout = timeouts.readInterval;
        native.ReadTotalTimeoutMultiplier = timeouts.readTotalMultiplier;
        native.ReadTotalTimeoutConstant = timeouts.readTotalConstant;
        native.WriteTotalTimeoutMultiplier = timeouts.writeTotalMultiplier;
        native.WriteTotalTimeoutConstant = timeouts.writeTotalConstant;
        return ::SetCommTimeouts(m_handle.get(), &native) != FALSE ? std::error_code{}
                                                                   : LastError();
    }

    // Without the abort flags a pending write or wait goes on; only the queued bytes go.
    std::error_code purge() override {
        return ::PurgeComm(m_handle.get(), PURGE_TXCLEAR | PURGE_RXCLEAR) != FALSE
                   ? std::error_code{}
                   : LastError();
    }

    std::error_code watchInput() override {
        if (::SetCommMask(m_handle.get(), InputEvents) == FALSE) {
            return LastError();
        }
        m_events.store(InputEvents);
        return {};
    }

    std::error_code finishPendingWrite(std::chrono::milliseconds limit) override {
        std::lock_guard lock(m_writeMutex);
        const auto ms = std::clamp<std::chrono::milliseconds::rep>(limit.count(), 0, INFINITE - 1);
        return finishPendingWriteLocked(static_cast<DWORD>(ms));
    }

    std::error_code prepareWriter() override {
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

    WriteResult write(const std::uint8_t* bytes, std::size_t count) override {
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

    std::error_code prepareWaiter() override {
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

    WaitResult waitForInput() override {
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

    void wakeWaiter() override {
        m_wakeRequested.store(true);
        // Fails only for a bad handle, which this port never holds.
        (void)::SetEvent(m_wakeEvent.get());
    }

    CountResult clearErrorsAndCountInput() override {
        DWORD errors = 0;
        COMSTAT status{};
        if (::ClearCommError(m_handle.get(), &errors, &status) == FALSE) {
            return {0, LastError()};
        }
        return {status.cbInQue, {}};
    }

    CountResult read(std::uint8_t* bytes, std::size_t max) override {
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

private:
    // The earlier write's outcome is not examined; only one that does not end in time is.
    std::error_code finishPendingWriteLocked(DWORD limitMs) {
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

    // A wait can also end without an event of ours: Windows ends it when the event mask is set
    // again, and Wine when it gives up. Such a wake-up is checked like a failed wait.
    WaitResult waitEnded() {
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
    WaitResult waitFailed(DWORD error) {
        if (const std::error_code silent = portSilence()) {
            return {WaitStatus::HungUp, silent};
        }
        if (++m_failedWaitsInARow >= MaxFailedWaitsInARow) {
            return {WaitStatus::Failed, SystemError(error)};
        }
        return {WaitStatus::Input, {}};
    }

    // Empty while the port still answers; else why it does not.
    std::error_code portSilence() {
        DWORD errors = 0;
        COMSTAT status{};
        return ::ClearCommError(m_handle.get(), &errors, &status) != FALSE ? std::error_code{}
                                                                           : LastError();
    }

    // The driver writes m_eventsSeen and signals the record until the wait ends, so it must
    // have ended before either is used again.
    void cancelPendingWait() {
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

    // Declared before the port handle, so that they close after it.
    const UniqueHandle m_wakeEvent;  // auto-reset: one SetEvent ends one wait
    UniqueHandle m_writeEvent;
    UniqueHandle m_readEvent;
    const UniqueHandle m_handle;

    std::mutex m_lineMutex;
    DCB m_dcb{};
    bool m_haveDcb = false;

    std::mutex m_writeMutex;
    OVERLAPPED m_writeOverlapped{};
    std::vector<std::uint8_t> m_sendBuffer;
    bool m_writePending = false;

    // Used by the waiting thread alone, once prepareWaiter() has run there.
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
