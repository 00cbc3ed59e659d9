#include "sending.h"

#include "port_error.h"

namespace korvand {

bool SetupPort(Port& port) {
    LineSettings line;
    if (!port.getLineSettings(line)) {
        return false;
    }
    line.baudRate = BaudRate;
    line.dataBits = 8;
    line.parity = Parity::None;
    line.stopBits = StopBits::One;
    line.flags = LineBinary;
    if (!port.setLineSettings(line)) {
        return false;
    }
    Timeouts timeouts;
    if (!port.getTimeouts(timeouts)) {
        return false;
    }
    timeouts.readInterval = ReadTimeouts.readInterval;
    timeouts.readTotalMultiplier = ReadTimeouts.readTotalMultiplier;
    timeouts.readTotalConstant = ReadTimeouts.readTotalConstant;
    if (!port.setTimeouts(timeouts)) {
        return false;
    }
    // The line state is applied once more, as the device's original set-up did.
    return port.setLineSettings(line);
}

bool PurgePort(Port& port) {
    return port.purge();
}

void SelectLineEvents(Port& port) {
    if (!port.setEventMask(EvRxChar | EvRxFlag)) {
        throw PortError("Error setting port mask");
    }
}

void SendFrame(Port& port, const FrameBuffer& frame, std::size_t n) {
    port.waitPendingWrite();
    FrameBuffer out = frame;
    const std::size_t length = FinishFrame(out, n);
    if (!port.ensureWriteEvent()) {
        throw PortError("Error creating write event");
    }
    if (port.write(out.data(), length) == WriteStatus::Failed) {
        throw WriteError();
    }
}

}  // namespace korvand
