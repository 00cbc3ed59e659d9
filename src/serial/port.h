#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace korvand {

/// Line events the receive worker can wait for.
inline constexpr std::uint32_t EvRxChar = 0x0001;  ///< a character was received
inline constexpr std::uint32_t EvRxFlag = 0x0002;  ///< the event character was received

enum class Parity : std::uint8_t { None, Odd, Even, Mark, Space };
enum class StopBits : std::uint8_t { One, OneAndHalf, Two };

/// Line flags of the device control block. The product sets only Binary.
enum LineFlag : std::uint32_t {
    LineBinary = 1u << 0,
    LineParityCheck = 1u << 1,
    LineCtsOutFlow = 1u << 2,
    LineDsrOutFlow = 1u << 3,
    LineDtrControl = 1u << 4,  ///< DTR enabled or handshake; clear: DTR disabled
    LineDsrSensitivity = 1u << 5,
    LineTxContinueOnXoff = 1u << 6,
    LineOutX = 1u << 7,
    LineInX = 1u << 8,
    LineErrorChar = 1u << 9,
    LineNullStrip = 1u << 10,
    LineRtsControl = 1u << 11,  ///< RTS enabled or handshake; clear: RTS disabled
    LineAbortOnError = 1u << 12,
};

/// The line parameters the product sets. The port keeps every other field of the driver's
/// state as it read it, so a get/modify/set round trip changes only these.
struct LineSettings {
    std::uint32_t baudRate = 0;
    std::uint8_t dataBits = 0;
    Parity parity = Parity::None;
    StopBits stopBits = StopBits::One;
    std::uint32_t flags = 0;
};

/// Read and write time-outs in milliseconds, as the Windows driver knows them.
struct Timeouts {
    std::uint32_t readInterval = 0;
    std::uint32_t readTotalMultiplier = 0;
    std::uint32_t readTotalConstant = 0;
    std::uint32_t writeTotalMultiplier = 0;
    std::uint32_t writeTotalConstant = 0;
};

/// Outcome of starting a write.
enum class WriteStatus {
    Done,     ///< every byte was handed to the driver
    Pending,  ///< accepted; the rest goes out in the background
    Failed,   ///< the driver refused it
};

/// Outcome of waiting for a line event.
enum class WaitStatus {
    Event,   ///< a selected event happened (input is queued)
    Woken,   ///< wakeWait() was called
    HungUp,  ///< the device is gone: the port reports hang-up or error and will not recover
    Failed,  ///< the wait itself failed (no read event, or a system error)
};

/// An open serial port. One thread writes (the UI thread), another waits and reads (the receive
/// worker); the two sides may run at the same time. Every call reports failure by its result;
/// none throws.
class Port {
public:
    virtual ~Port() = default;

    /// Reads the driver's current line state (GetCommState).
    virtual bool getLineSettings(LineSettings& settings) = 0;
    /// Applies settings on top of the state last read (SetCommState).
    virtual bool setLineSettings(const LineSettings& settings) = 0;
    /// Reads the driver's time-outs (GetCommTimeouts).
    virtual bool getTimeouts(Timeouts& timeouts) = 0;
    /// Applies time-outs (SetCommTimeouts).
    virtual bool setTimeouts(const Timeouts& timeouts) = 0;
    /// Discards both driver queues without cancelling pending operations (PurgeComm).
    virtual bool purge() = 0;
    /// Selects the line events the waiter wakes on (SetCommMask).
    virtual bool setEventMask(std::uint32_t mask) = 0;

    /// Makes sure the write completion object exists (CreateEventA on first use).
    virtual bool ensureWriteEvent() = 0;
    /// Blocks until the previous write, if still pending, has completed; its outcome is not
    /// examined.
    virtual void waitPendingWrite() = 0;
    /// Starts writing count bytes. The port copies them: the caller's bytes may change at once.
    virtual WriteStatus write(const std::uint8_t* bytes, std::size_t count) = 0;

    /// Creates the waiter's wake-up object (the read event). Called once by the waiting thread.
    virtual bool createReadEvent() = 0;
    /// Blocks until a selected line event, wakeWait(), or a failure.
    virtual WaitStatus waitLineEvent() = 0;
    /// Wakes a current or the next waitLineEvent(); safe from any thread.
    virtual void wakeWait() = 0;
    /// Clears line errors and returns the number of input bytes queued (ClearCommError, cbInQue).
    virtual std::size_t clearErrorsAndQueued() = 0;
    /// Reads up to max queued bytes without blocking; returns how many were read.
    virtual std::size_t read(std::uint8_t* bytes, std::size_t max) = 0;
};

/// Result of opening a port: the port, or the system's reason why not.
struct OpenResult {
    std::unique_ptr<Port> port;
    std::string error;
};

/// The product's port.
inline constexpr const char* DefaultPortName = "com1";

/// Maps a port name to the platform's device: on Linux "comN" (any case) is /dev/ttyS(N-1); on
/// Windows "comN" stays as it is, and from COM10 up it is "\\.\COMN". Any other name is taken
/// as a device path.
std::string PortDevicePath(const std::string& name);

/// Opens the named port for exclusive reading and writing. Fails when the port is missing or held
/// by another program, with the system's reason in error.
OpenResult OpenPort(const std::string& name);

}  // namespace korvand
