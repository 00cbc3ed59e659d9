/*
 * Prepares a port for the device and sends request frames through it, reporting set-up and purge
 * failures as false and the others as exceptions. Each send completes its frames in copies, then
 * takes one path: wait for the earlier write, make the writer ready, write. A port that joins
 * frames gets a batch as one block; otherwise each frame takes that path by itself.
 */
#include "sending.h"

#include <cstddef>
#include <cstdint>
#include <vector>

#include "port_error.h"

namespace korvand {

bool SetupPort(Port& port) {
    LineSettings line;
    if (port.readLineSettings(line)) {
        return false;
    }
    line.baudRate = BaudRate;
    line.dataBits = 8;
    line.parity = Parity::None;
    line.stopBits = StopBits::One;
    // Assigned whole, so flow-control, DTR and RTS flags read from the port are dropped.
    line.flags = LineBinary;
    if (port.applyLineSettings(line)) {
        return false;
    }
    Timeouts timeouts;
    if (port.readTimeouts(timeouts)) {
        return false;
    }
    // Copied field by field: assigning ReadTimeouts whole would overwrite the write time-outs just
    // read.
    timeouts.readInterval = ReadTimeouts.readInterval;
    timeouts.readTotalMultiplier = ReadTimeouts.readTotalMultiplier;
    timeouts.readTotalConstant = ReadTimeouts.readTotalConstant;
    if (port.applyTimeouts(timeouts)) {
        return false;
    }
    // The line settings are applied once more, as the device's original set-up did.
    return !port.applyLineSettings(line);
}

bool PurgePort(Port& port) { return !port.purge(); }

void SelectLineEvents(Port& port) {
    if (const std::error_code error = port.watchInput()) {
        throw PortError("Error setting port mask", error);
    }
}

namespace {

// The steps of a send once its bytes, checksums included, are ready.
void WriteFinished(Port& port, const std::uint8_t* bytes, std::size_t count) {
    // The earlier write's own outcome is not examined; only one that never ends is an error.
    if (const std::error_code error = port.finishPendingWrite(WriteCompletionLimit)) {
        throw WriteError(error);
    }
    if (const std::error_code error = port.prepareWriter()) {
        throw PortError("Error creating write event", error);
    }
    // The Windows port copies the bytes before starting, so the caller's local buffer may go while
    // the write is still Pending.
    const WriteResult written = port.write(bytes, count);
    if (written.status == WriteStatus::Failed) {
        throw WriteError(written.error);
    }
}

}  // namespace

void SendFrame(Port& port, const FrameBuffer& frame, std::size_t n) {
    FrameBuffer out = frame;
    const std::size_t length = FinishFrame(out, n);
    WriteFinished(port, out.data(), length);
}

void SendFrames(Port& port, std::span<const RequestFrame> frames) {
    if (frames.empty()) {
        return;
    }
    if (!port.joinsFrames()) {
        for (const RequestFrame& frame : frames) SendFrame(port, frame);
        return;
    }
    std::vector<std::uint8_t> joined;
    joined.reserve(frames.size() * sizeof(FrameBuffer));
    for (const RequestFrame& frame : frames) {
        FrameBuffer out = frame.buffer;
        const std::size_t length = FinishFrame(out, frame.n);
        // Only the finished length is joined, not the buffer's unused tail: n = 5 adds 7 bytes,
        // checksum included.
        joined.insert(joined.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(length));
    }
    WriteFinished(port, joined.data(), joined.size());
}

}  // namespace korvand
