// Exists because 28800 baud needs termios2 with BOTHER, and <asm/termbits.h> cannot share a file
// with <termios.h>.

#include "termios2_linux.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <algorithm>

namespace korvand {

namespace {

static_assert(NCCS <= NativeControlCharCount, "termios2 has more control characters than room");

// Bits whose absence makes the line pass bytes unchanged in both directions.
constexpr tcflag_t CookedInput = ICRNL | INLCR | IGNCR | ISTRIP;
constexpr tcflag_t CookedOutput = OPOST;
constexpr tcflag_t CookedLocal = ICANON | ECHO | ECHONL | ISIG | IEXTEN;

NativeLineState FromKernel(const termios2& kernel) {
    NativeLineState state;
    state.inputFlags = kernel.c_iflag;
    state.outputFlags = kernel.c_oflag;
    state.controlFlags = kernel.c_cflag;
    state.localFlags = kernel.c_lflag;
    state.lineDiscipline = kernel.c_line;
    std::copy(std::begin(kernel.c_cc), std::end(kernel.c_cc), state.controlChars.begin());
    state.inputSpeed = kernel.c_ispeed;
    state.outputSpeed = kernel.c_ospeed;
    return state;
}

termios2 ToKernel(const NativeLineState& state) {
    termios2 kernel{};
    kernel.c_iflag = state.inputFlags;
    kernel.c_oflag = state.outputFlags;
    kernel.c_cflag = state.controlFlags;
    kernel.c_lflag = state.localFlags;
    kernel.c_line = state.lineDiscipline;
    std::copy_n(state.controlChars.begin(), NCCS, std::begin(kernel.c_cc));
    kernel.c_ispeed = state.inputSpeed;
    kernel.c_ospeed = state.outputSpeed;
    return kernel;
}

std::uint8_t DataBitsOf(tcflag_t cflag) {
    switch (cflag & CSIZE) {
        case CS5:
            return 5;
        case CS6:
            return 6;
        case CS7:
            return 7;
        default:
            return 8;
    }
}

tcflag_t SizeBitsFor(std::uint8_t dataBits) {
    switch (dataBits) {
        case 5:
            return CS5;
        case 6:
            return CS6;
        case 7:
            return CS7;
        default:
            return CS8;
    }
}

}  // namespace

bool ReadNativeLine(int fd, NativeLineState& state) {
    termios2 kernel{};
    if (::ioctl(fd, TCGETS2, &kernel) != 0) {
        return false;
    }
    state = FromKernel(kernel);
    return true;
}

bool WriteNativeLine(int fd, const NativeLineState& state) {
    const termios2 kernel = ToKernel(state);
    return ::ioctl(fd, TCSETS2, &kernel) == 0;
}

// How the line flags meet termios:
//   LineBinary         no canonical input, echo, signal or extended characters, no input
//                      translation or stripping and no output processing (the port always sets
//                      this raw mode; a clear flag is not honoured, as Windows also demands it)
//   LineParityCheck    INPCK
//   LineCtsOutFlow     CRTSCTS (which is also RTS handshake, so it reports LineRtsControl too)
//   LineOutX, LineInX  IXON, IXOFF
//   LineErrorChar      PARMRK: bytes received with errors are marked instead of passed as is
// LineDtrControl and LineRtsControl otherwise follow the modem lines, which the port handles.
// DSR flow and sensitivity, continue-on-XOFF, NUL stripping and abort-on-error have no termios
// counterpart: they are never reported and are ignored when set.
LineSettings NativeToLineSettings(const NativeLineState& state) {
    LineSettings settings;
    settings.baudRate = state.outputSpeed;
    settings.dataBits = DataBitsOf(state.controlFlags);

    const tcflag_t cflag = state.controlFlags;
    if ((cflag & PARENB) == 0) {
        settings.parity = Parity::None;
    } else if ((cflag & CMSPAR) != 0) {
        settings.parity = (cflag & PARODD) != 0 ? Parity::Mark : Parity::Space;
    } else {
        settings.parity = (cflag & PARODD) != 0 ? Parity::Odd : Parity::Even;
    }
    // The UART sends one and a half stop bits where two are asked with five data bits.
    if ((cflag & CSTOPB) == 0) {
        settings.stopBits = StopBits::One;
    } else {
        settings.stopBits = settings.dataBits == 5 ? StopBits::OneAndHalf : StopBits::Two;
    }

    std::uint32_t flags = 0;
    if ((state.inputFlags & CookedInput) == 0 && (state.outputFlags & CookedOutput) == 0 &&
        (state.localFlags & CookedLocal) == 0) {
        flags |= LineBinary;
    }
    if ((state.inputFlags & INPCK) != 0) {
        flags |= LineParityCheck;
    }
    if ((cflag & CRTSCTS) != 0) {
        flags |= LineCtsOutFlow | LineRtsControl;
    }
    if ((state.inputFlags & IXON) != 0) {
        flags |= LineOutX;
    }
    if ((state.inputFlags & IXOFF) != 0) {
        flags |= LineInX;
    }
    if ((state.inputFlags & PARMRK) != 0) {
        flags |= LineErrorChar;
    }
    settings.flags = flags;
    return settings;
}

bool ApplyLineSettings(NativeLineState& state, const LineSettings& settings) {
    if (settings.baudRate == 0 || settings.dataBits < 5 || settings.dataBits > 8) {
        return false;
    }
    const std::uint32_t flags = settings.flags;

    tcflag_t iflag = state.inputFlags;
    iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | IGNPAR | PARMRK | INPCK | ISTRIP | INLCR |
                                    IGNCR | ICRNL | IUCLC | IXON | IXOFF | IXANY | IMAXBEL);
    if ((flags & LineParityCheck) != 0) {
        iflag |= INPCK;
    }
    if ((flags & LineErrorChar) != 0) {
        iflag |= PARMRK;
    }
    if ((flags & LineOutX) != 0) {
        iflag |= IXON;
    }
    if ((flags & LineInX) != 0) {
        iflag |= IXOFF;
    }

    tcflag_t cflag = state.controlFlags;
    cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS | CBAUD |
                                    CBAUDEX | (CBAUD << IBSHIFT));
    cflag |= SizeBitsFor(settings.dataBits) | CLOCAL | CREAD | BOTHER | (BOTHER << IBSHIFT);
    switch (settings.parity) {
        case Parity::None:
            break;
        case Parity::Odd:
            cflag |= PARENB | PARODD;
            break;
        case Parity::Even:
            cflag |= PARENB;
            break;
        case Parity::Mark:
            cflag |= PARENB | CMSPAR | PARODD;
            break;
        case Parity::Space:
            cflag |= PARENB | CMSPAR;
            break;
    }
    if (settings.stopBits != StopBits::One) {
        cflag |= CSTOPB;
    }
    if ((flags & LineCtsOutFlow) != 0) {
        cflag |= CRTSCTS;
    }

    state.inputFlags = iflag;
    state.outputFlags &= ~static_cast<tcflag_t>(OPOST);
    state.localFlags &= ~static_cast<tcflag_t>(CookedLocal);
    state.controlFlags = cflag;
    state.inputSpeed = settings.baudRate;
    state.outputSpeed = settings.baudRate;
    return true;
}

void ApplyReadInterval(NativeLineState& state, std::uint32_t intervalMs) {
    constexpr std::uint32_t MaxTenths = 255;
    const std::uint32_t tenths =
        std::min(MaxTenths, intervalMs / 100 + (intervalMs % 100 != 0 ? 1u : 0u));
    state.controlChars[VMIN] = 0;
    state.controlChars[VTIME] = static_cast<std::uint8_t>(tenths);
}

}  // namespace korvand
