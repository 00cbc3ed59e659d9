#pragma once

// The kernel's termios2 in plain fields, so that <asm/termbits.h> (which clashes with
// <termios.h>) is included by termios2_linux.cpp alone.

#include <array>
#include <cstddef>
#include <cstdint>

#include "port.h"

namespace korvand {

/// Room for the control characters of every Linux architecture's termios2.
inline constexpr std::size_t NativeControlCharCount = 32;

/// The kernel's line state (struct termios2), field by field.
struct NativeLineState {
    std::uint32_t inputFlags = 0;
    std::uint32_t outputFlags = 0;
    std::uint32_t controlFlags = 0;
    std::uint32_t localFlags = 0;
    std::uint8_t lineDiscipline = 0;
    std::array<std::uint8_t, NativeControlCharCount> controlChars{};
    std::uint32_t inputSpeed = 0;
    std::uint32_t outputSpeed = 0;
};

/// Reads the line state of a tty (TCGETS2). Fails with errno set.
bool ReadNativeLine(int fd, NativeLineState& state);

/// Applies a line state to a tty at once (TCSETS2). Fails with errno set.
bool WriteNativeLine(int fd, const NativeLineState& state);

/// Translates a line state into the product's terms. The DTR and RTS lines are not part of it:
/// LineDtrControl and LineRtsControl come from the modem lines, which the caller adds.
LineSettings NativeToLineSettings(const NativeLineState& state);

/// Puts settings into a line state: raw binary, the given speed for both directions, data bits,
/// parity, stop bits and the flow-control flags that have a termios counterpart. Fails (state
/// unchanged) for a zero speed or data bits outside 5..8.
bool ApplyLineSettings(NativeLineState& state, const LineSettings& settings);

/// Sets the state's read time-out to the given interval: VMIN 0, VTIME in tenths of a second,
/// rounded up and capped at 25.5 s.
void ApplyReadInterval(NativeLineState& state, std::uint32_t intervalMs);

}  // namespace korvand
