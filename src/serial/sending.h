#pragma once

#include <chrono>
#include <cstddef>
#include <span>

#include "frames.h"
#include "port.h"

namespace korvand {

/// Line parameters and time-outs the device expects.
inline constexpr std::uint32_t BaudRate = 28800;
inline constexpr Timeouts ReadTimeouts{50, 1, 50, 0, 0};

/// How long a send waits for the previous write to complete before it gives up. The device's
/// frames take a few milliseconds on the line, so a write still going after this is stuck (a
/// wedged driver, or a device that no longer reads), and the window must not freeze on it.
inline constexpr std::chrono::milliseconds WriteCompletionLimit{1000};

/// Applies 28800 8N1, binary only, no flow control, DTR and RTS off, and the read time-outs
/// (write time-outs as the driver has them): read line settings, modify, apply; read time-outs,
/// modify, apply; apply the line settings once more. The first failing step ends it; returns
/// success.
bool SetupPort(Port& port);

/// Empties both driver queues. Returns success; the product ignores it.
bool PurgePort(Port& port);

/// Makes the receive worker's wait wake on received characters. Throws PortError "Error setting
/// port mask" on failure.
void SelectLineEvents(Port& port);

/// Sends the frame whose bytes 0..n are filled: waits for the previous write (at most
/// WriteCompletionLimit), adds the checksum at n+1 of a copy and writes n+2 bytes; a write the
/// driver takes as pending counts as sent. The caller's buffer is unchanged.
/// Throws PortError "Error creating write event" (nothing sent) or WriteError ("Error writing
/// port", also when the previous write did not complete in time).
void SendFrame(Port& port, const FrameBuffer& frame, std::size_t n);

/// SendFrame for a prepared request.
inline void SendFrame(Port& port, const RequestFrame& frame) {
    SendFrame(port, frame.buffer, frame.n);
}

/// Sends frames back to back, in order, with no pause: the same bytes on the line as SendFrame
/// for each in turn. A port that joins frames gets them in one write after one wait for the
/// previous write; any other gets SendFrame for each, and a frame after one that failed is not
/// sent. Throws as SendFrame does.
void SendFrames(Port& port, std::span<const RequestFrame> frames);

}  // namespace korvand
