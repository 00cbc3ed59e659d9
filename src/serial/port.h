#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace korvand {

enum class Parity : std::uint8_t { None, Odd, Even, Mark, Space };
enum class StopBits : std::uint8_t { One, OneAndHalf, Two };

/// Line flags of the line settings. The product sets only Binary.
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
/// state as it read it, so a read/modify/apply round trip changes only these.
struct LineSettings {
    std::uint32_t baudRate = 0;
    std::uint8_t dataBits = 0;
    Parity parity = Parity::None;
    StopBits stopBits = StopBits::One;
    std::uint32_t flags = 0;

    friend bool operator==(const LineSettings&, const LineSettings&) = default;
};

/// Read and write time-outs in milliseconds, as the device's original driver knows them.
struct Timeouts {
    std::uint32_t readInterval = 0;
    std::uint32_t readTotalMultiplier = 0;
    std::uint32_t readTotalConstant = 0;
    std::uint32_t writeTotalMultiplier = 0;
    std::uint32_t writeTotalConstant = 0;

    friend bool operator==(const Timeouts&, const Timeouts&) = default;
};

/// Outcome of starting a write.
enum class WriteStatus {
    Done,     ///< every byte was handed to the driver
    Pending,  ///< accepted; the rest goes out in the background
    Failed,   ///< the driver refused it
};

struct WriteResult {
    WriteStatus status = WriteStatus::Done;
    std::error_code error;  ///< the system's reason when Failed
};

/// Outcome of waiting for input.
enum class WaitStatus {
    Input,   ///< input arrived (bytes are queued, or the port asks to be looked at)
    Woken,   ///< wakeWaiter() was called
    HungUp,  ///< the device is gone: the port reports hang-up and will not recover
    Failed,  ///< the wait itself failed for good
};

struct WaitResult {
    WaitStatus status = WaitStatus::Input;
    std::error_code error;  ///< the system's reason for HungUp or Failed, where it gave one
};

/// A count of bytes, or the system's reason why there is none.
struct CountResult {
    std::size_t count = 0;
    std::error_code error;
};

/// An open serial port. One thread writes (the UI thread), another waits and reads (the receive
/// worker); the two sides may run at the same time. Every call reports failure by its result,
/// with the system's reason; none throws. A step a platform has nothing to do for keeps the
/// default here, which succeeds.
class Port {
public:
    virtual ~Port() = default;

    /// Reads the driver's current line settings.
    virtual std::error_code readLineSettings(LineSettings& settings) = 0;
    /// Applies settings on top of the driver's state last read.
    virtual std::error_code applyLineSettings(const LineSettings& settings) = 0;
    /// Reads the driver's time-outs.
    virtual std::error_code readTimeouts(Timeouts& timeouts) = 0;
    /// Applies time-outs.
    virtual std::error_code applyTimeouts(const Timeouts& timeouts) = 0;
    /// Discards both driver queues without cancelling operations under way.
    virtual std::error_code purge() = 0;
    /// Makes the waiter wake when a character (or the event character) is received.
    virtual std::error_code watchInput() { return {}; }

    /// Waits until the previous write, if any is still going, has completed; its outcome is not
    /// examined. Fails when it has not completed within limit; a port that sees the bytes leave
    /// counts the limit from the last byte that left.
    virtual std::error_code finishPendingWrite(std::chrono::milliseconds limit) = 0;
    /// Makes sure the writing side has what a write needs (created on the first send).
    virtual std::error_code prepareWriter() { return {}; }
    /// Starts writing count bytes. The port copies them: the caller's bytes may change at once.
    virtual WriteResult write(const std::uint8_t* bytes, std::size_t count) = 0;
    /// True when one write() may carry several frames back to back: they leave the port exactly
    /// as from one write() each, for one system call. False (the default): a write() a frame.
    virtual bool joinsFrames() const noexcept { return false; }

    /// Readies the waiting side; called once by the waiting thread before its first wait.
    virtual std::error_code prepareWaiter() { return {}; }
    /// Blocks until input arrives, wakeWaiter() is called, or the line is lost.
    virtual WaitResult waitForInput() = 0;
    /// Wakes the current or the next waitForInput(); safe from any thread.
    virtual void wakeWaiter() = 0;
    /// Clears any line error (framing, parity, overrun) and counts the input bytes queued.
    virtual CountResult clearErrorsAndCountInput() = 0;
    /// Reads up to max queued bytes without blocking.
    virtual CountResult read(std::uint8_t* bytes, std::size_t max) = 0;
    /// Clears any line error and reads up to max of the bytes queued, without blocking; nothing
    /// is read when none are queued. By default clearErrorsAndCountInput() then read(); a port
    /// whose read() already takes only what is queued, and has no error to clear, may just read.
    virtual CountResult readQueued(std::uint8_t* bytes, std::size_t max) {
        const CountResult queued = clearErrorsAndCountInput();
        if (queued.error || queued.count == 0) {
            return {0, queued.error};
        }
        return read(bytes, std::min(queued.count, max));
    }
};

/// Result of opening a port: the port, or the system's reason why not.
struct OpenResult {
    std::unique_ptr<Port> port;
    std::error_code error;
};

/// The product's port.
inline constexpr const char* DefaultPortName = "com1";

/// Maps a port name to the platform's device: on Linux "comN" (any case) is /dev/ttyS(N-1); on
/// Windows "comN" stays as it is, and from COM10 up it is "\\.\COMN". Any other name is taken
/// as a device path.
std::string PortDevicePath(const std::string& name);

/// Opens the named port for exclusive reading and writing. Fails, at once and without a word on
/// any stream, when the port is missing, held by another program, refused or no serial port,
/// with the system's reason in error; a failed open leaves nothing open behind it.
OpenResult OpenPort(const std::string& name);

/// The serial ports this machine has, by the names an operator would pass; none is opened.
/// Linux: the /dev/serial/by-id/ links, then ttyUSB*, ttyACM* and ttyS* that have a device
/// behind them. Windows: the COM ports the system lists.
std::vector<std::string> ListSerialPorts();

/// A port as a chooser lists it: the name to open and what the machine says about it.
struct SerialPortEntry {
    std::string name;
    std::string description;  ///< empty when the machine says nothing more
};

/// ListSerialPorts(), in the same order, each with its description: on Linux the device a
/// /dev/serial/by-id/ link leads to (the link's own name carries the adapter's), on Windows the
/// friendly name the port's driver gives it ("USB Serial Port (COM3)"). Never fails: what
/// cannot be found stays empty.
std::vector<SerialPortEntry> DescribeSerialPorts();

}  // namespace korvand
