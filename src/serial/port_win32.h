#pragma once

// The serial port on Windows, one overlapped handle behind the Port interface. Its calls are
// defined by concern: opening in port_win32.cpp, the line's set-up in port_setup_win32.cpp,
// writing in port_write_win32.cpp, waiting and reading in port_wait_win32.cpp.

#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <system_error>
#include <vector>

#include "port.h"
#include "unique_handle_win32.h"

namespace korvand {

class Win32Port final : public Port {
public:
    /// Takes the opened port and the auto-reset event that ends a wait.
    Win32Port(UniqueHandle handle, UniqueHandle wakeEvent);
    /// Waits for a write still going to be cancelled before its buffer goes.
    ~Win32Port() override;

    Win32Port(const Win32Port&) = delete;
    Win32Port& operator=(const Win32Port&) = delete;

    std::error_code readLineSettings(LineSettings& settings) override;
    std::error_code applyLineSettings(const LineSettings& settings) override;
    std::error_code readTimeouts(Timeouts& timeouts) override;
    std::error_code applyTimeouts(const Timeouts& timeouts) override;
    std::error_code purge() override;
    std::error_code watchInput() override;

    std::error_code finishPendingWrite(std::chrono::milliseconds limit) override;
    std::error_code prepareWriter() override;
    WriteResult write(const std::uint8_t* bytes, std::size_t count) override;

    std::error_code prepareWaiter() override;
    WaitResult waitForInput() override;
    void wakeWaiter() override;
    CountResult clearErrorsAndCountInput() override;
    CountResult read(std::uint8_t* bytes, std::size_t max) override;

private:
    std::error_code finishPendingWriteLocked(DWORD limitMs);
    WaitResult waitEnded();
    WaitResult waitFailed(DWORD error);
    std::error_code portSilence();
    void cancelPendingWait();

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

}  // namespace korvand
