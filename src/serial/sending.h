#pragma once

#include <cstddef>

#include "frames.h"
#include "port.h"

namespace korvand {

/// Line parameters and time-outs the device expects.
inline constexpr std::uint32_t BaudRate = 28800;
inline constexpr Timeouts ReadTimeouts{50, 1, 50, 0, 0};

/// Applies 28800 8N1, binary only, no flow control, DTR and RTS off, and the read time-outs
/// (write time-outs as the driver has them). The first failing step ends it; returns success.
bool SetupPort(Port& port);

/// Empties both driver queues. Returns success; the product ignores it.
bool PurgePort(Port& port);

/// Selects EvRxChar | EvRxFlag. Throws PortError "Error setting port mask" on failure.
void SelectLineEvents(Port& port);

/// Sends the frame whose bytes 0..n are filled: waits for the previous write, adds the checksum
/// at n+1 of a copy and writes n+2 bytes. The caller's buffer is unchanged.
/// Throws PortError "Error creating write event" (nothing sent) or WriteError.
void SendFrame(Port& port, const FrameBuffer& frame, std::size_t n);

/// SendFrame for a prepared request.
inline void SendFrame(Port& port, const RequestFrame& frame) {
    SendFrame(port, frame.buffer, frame.n);
}

}  // namespace korvand
