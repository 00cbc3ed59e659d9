// The serial line's set-up on Windows: the DCB the driver reports, changed only in the product's
// fields, the time-outs, the purge, and the events the receive worker waits for.

#include <mutex>

#include "port_error_win32.h"
#include "port_win32.h"

namespace korvand {

namespace {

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
    // Reached only by a value outside the enumerators, which is treated as no parity.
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
        // Takes NOPARITY and also any value the driver might report beyond the known ones.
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
        // As with parity, an unknown value falls back to the plainest setting, here one stop bit.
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
    // The native field has more than two modes, and handshake counts as set here just like enable.
    // LineSettings cannot tell them apart; ApplyLineSettings recovers the mode from the DCB it
    // modifies.
    flag(dcb.fDtrControl != DTR_CONTROL_DISABLE, LineDtrControl);
    flag(dcb.fDsrSensitivity != 0, LineDsrSensitivity);
    flag(dcb.fTXContinueOnXoff != 0, LineTxContinueOnXoff);
    flag(dcb.fOutX != 0, LineOutX);
    flag(dcb.fInX != 0, LineInX);
    flag(dcb.fErrorChar != 0, LineErrorChar);
    flag(dcb.fNull != 0, LineNullStrip);
    // As for DTR: enable, handshake and toggle all read as set.
    flag(dcb.fRtsControl != RTS_CONTROL_DISABLE, LineRtsControl);
    flag(dcb.fAbortOnError != 0, LineAbortOnError);
    return settings;
}

// Only the product's fields change; every other field keeps what the driver reported.
void ApplyLineSettings(DCB& dcb, const LineSettings& settings) {
    // Yields exactly 0 or 1, since a raw flag bit such as 4 would be cut to 0 in the DCB's one-bit
    // fields.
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
        // This loses a handshake mode for good once the result is kept as the next base: setting
        // the flag again later gives plain enable, not handshake.
        dcb.fDtrControl = DTR_CONTROL_DISABLE;
    } else if (dcb.fDtrControl == DTR_CONTROL_DISABLE) {
        // Reached only from disabled, so reading the settings and applying them unchanged leaves a
        // driver's handshake mode alone.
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
        // The same rule as for DTR; here it also preserves toggle mode.
        dcb.fRtsControl = RTS_CONTROL_ENABLE;
    }
    dcb.fAbortOnError = on(LineAbortOnError) & 1u;
}

// The events the receive worker waits for.
constexpr DWORD InputEvents = EV_RXCHAR | EV_RXFLAG;

}  // namespace

// Always asks the driver and keeps the whole DCB as the base for later applies, so fields
// LineSettings does not carry survive them. On failure neither the cached DCB nor the caller's
// settings change.
std::error_code Win32Port::readLineSettings(LineSettings& settings) {
    std::lock_guard lock(m_lineMutex);
    DCB dcb{};
    // The length has to be filled in before the DCB is passed to the driver calls.
    dcb.DCBlength = sizeof dcb;
    if (::GetCommState(m_handle.get(), &dcb) == FALSE) {
        return LastError();
    }
    m_dcb = dcb;
    m_haveDcb = true;
    settings = FromNativeLine(dcb);
    return {};
}

// Changes a copy of the cached DCB, and the copy becomes the new base only after SetCommState
// accepts it. A rejected setting therefore does not leak into the next apply. The lock covers the
// whole sequence, so a concurrent read or apply cannot swap the base halfway.
std::error_code Win32Port::applyLineSettings(const LineSettings& settings) {
    std::lock_guard lock(m_lineMutex);
    // An apply before any read fetches the base itself. If that fails, m_haveDcb stays false and
    // the next apply asks again.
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

// Asks the driver each time and touches no cached line state, so it does not take m_lineMutex.
std::error_code Win32Port::readTimeouts(Timeouts& timeouts) {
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

// These five values are all that COMMTIMEOUTS holds, so it is replaced whole; unlike the DCB there
// is nothing to read first and preserve.
std::error_code Win32Port::applyTimeouts(const Timeouts& timeouts) {
    COMMTIMEOUTS native{};
    native.ReadIntervalTimeout = timeouts.readInterval;
    native.ReadTotalTimeoutMultiplier = timeouts.readTotalMultiplier;
    native.ReadTotalTimeoutConstant = timeouts.readTotalConstant;
    native.WriteTotalTimeoutMultiplier = timeouts.writeTotalMultiplier;
    native.WriteTotalTimeoutConstant = timeouts.writeTotalConstant;
    return ::SetCommTimeouts(m_handle.get(), &native) != FALSE ? std::error_code{} : LastError();
}

// Without the abort flags a pending write or wait goes on; only the queued bytes go.
std::error_code Win32Port::purge() {
    return ::PurgeComm(m_handle.get(), PURGE_TXCLEAR | PURGE_RXCLEAR) != FALSE ? std::error_code{}
                                                                               : LastError();
}

std::error_code Win32Port::watchInput() {
    if (::SetCommMask(m_handle.get(), InputEvents) == FALSE) {
        return LastError();
    }
    // Stored only after the driver took the mask, so a failed call leaves the previous value in
    // place.
    m_events.store(InputEvents);
    return {};
}

}  // namespace korvand
