// The serial port on Linux: a non-blocking tty descriptor, termios2 for the line and poll() with
// an eventfd for the receive worker's wait.

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <mutex>
#include <system_error>
#include <vector>

#include "port.h"
#include "port_error.h"
#include "port_name.h"
#include "termios2_linux.h"
#include "unique_fd.h"

namespace korvand {

std::string SystemMessage(const std::error_code& error) { return error.message(); }

OpenFailure ClassifyOpenFailure(const std::error_code& error) {
    const std::error_condition condition = error.default_error_condition();
    if (condition.category() != std::generic_category()) {
        return OpenFailure::Other;
    }
    switch (condition.value()) {
        case EACCES:
        case EPERM:
        case EROFS:
            return OpenFailure::PermissionDenied;
        case ENOENT:
        case ENODEV:
        case ENXIO:
        case ENOTDIR:
            return OpenFailure::NoSuchPort;
        case EBUSY:
        case EWOULDBLOCK:
            return OpenFailure::InUse;
        case ENOTTY:
            return OpenFailure::NotSerialPort;
        default:
            return OpenFailure::Other;
    }
}

namespace {

using Clock = std::chrono::steady_clock;

std::error_code LastError() { return {errno, std::system_category()}; }

// The port's claim on its tty. flock stops every second opener, root included; TIOCEXCL also
// stops programs that open the device without asking for a lock, but not root. TIOCEXCL outlives
// the descriptor and would lock out the next non-root opener, so the claim's owner takes it back
// while the descriptor is still open.
class TtyClaim {
public:
    TtyClaim() = default;
    ~TtyClaim() { release(); }

    TtyClaim(TtyClaim&& other) noexcept
        : m_fd(std::exchange(other.m_fd, -1)),
          m_exclusive(std::exchange(other.m_exclusive, false)) {}
    TtyClaim& operator=(TtyClaim&&) = delete;
    TtyClaim(const TtyClaim&) = delete;
    TtyClaim& operator=(const TtyClaim&) = delete;

    /// Claims the tty behind fd, which must stay open for as long as the claim.
    std::error_code take(int fd) {
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            return LastError();
        }
        m_fd = fd;
        if (::ioctl(fd, TIOCEXCL) != 0) {
            return LastError();
        }
        m_exclusive = true;
        return {};
    }

private:
    void release() noexcept {
        if (m_fd < 0) {
            return;
        }
        // Both fail harmlessly on a hung-up line, whose exclusivity went with it.
        if (m_exclusive) {
            static_cast<void>(::ioctl(m_fd, TIOCNXCL));
        }
        static_cast<void>(::flock(m_fd, LOCK_UN));
        m_fd = -1;
        m_exclusive = false;
    }

    int m_fd = -1;
    bool m_exclusive = false;
};

// Steps with nothing to do here keep the interface's defaults: poll() always watches for input
// (watchInput), unsent bytes wait in the port's own buffer (prepareWriter), and the wake-up
// descriptor exists from the open on (prepareWaiter).
class PosixPort final : public Port {
public:
    PosixPort(UniqueFd fd, TtyClaim claim, UniqueFd wake)
        : m_fd(std::move(fd)), m_claim(std::move(claim)), m_wake(std::move(wake)) {}

    PosixPort(const PosixPort&) = delete;
    PosixPort& operator=(const PosixPort&) = delete;

    std::error_code readLineSettings(LineSettings& settings) override {
        std::lock_guard lock(m_lineMutex);
        NativeLineState state;
        if (!ReadNativeLine(m_fd.get(), state)) {
            return LastError();
        }
        LineSettings read = NativeToLineSettings(state);
        int modemLines = 0;
        if (::ioctl(m_fd.get(), TIOCMGET, &modemLines) == 0) {
            read.flags &= ~static_cast<std::uint32_t>(LineDtrControl | LineRtsControl);
            if ((modemLines & TIOCM_DTR) != 0) {
                read.flags |= LineDtrControl;
            }
            if ((modemLines & TIOCM_RTS) != 0) {
                read.flags |= LineRtsControl;
            }
        } else if (errno != ENOTTY) {
            // A pseudo-terminal has no modem lines (ENOTTY); any other failure is the port's.
            return LastError();
        }
        m_native = state;
        m_haveNative = true;
        settings = read;
        return {};
    }

    std::error_code applyLineSettings(const LineSettings& settings) override {
        std::lock_guard lock(m_lineMutex);
        if (const std::error_code error = haveNativeLocked()) {
            return error;
        }
        NativeLineState next = m_native;
        if (!ApplyLineSettings(next, settings)) {
            return std::make_error_code(std::errc::invalid_argument);
        }
        if (!WriteNativeLine(m_fd.get(), next)) {
            return LastError();
        }
        m_native = next;
        return applyModemLines(settings.flags);
    }

    std::error_code readTimeouts(Timeouts& timeouts) override {
        std::lock_guard lock(m_lineMutex);
        timeouts = m_timeouts;
        return {};
    }

    // The descriptor is non-blocking and the worker reads only bytes already queued after poll()
    // woke it, so no read ever waits and the time-outs have nothing to bound. They are kept as
    // set, and the interval also goes to VMIN 0 / VTIME, the nearest termios notion, which a
    // blocking reader of this tty would honour.
    std::error_code applyTimeouts(const Timeouts& timeouts) override {
        std::lock_guard lock(m_lineMutex);
        if (const std::error_code error = haveNativeLocked()) {
            return error;
        }
        NativeLineState next = m_native;
        ApplyReadInterval(next, timeouts.readInterval);
        if (!WriteNativeLine(m_fd.get(), next)) {
            return LastError();
        }
        m_native = next;
        m_timeouts = timeouts;
        return {};
    }

    std::error_code purge() override {
        return ::tcflush(m_fd.get(), TCIOFLUSH) == 0 ? std::error_code{} : LastError();
    }

    std::error_code finishPendingWrite(std::chrono::milliseconds limit) override {
        std::lock_guard lock(m_writeMutex);
        Clock::time_point deadline = Clock::now() + limit;
        while (m_sendOffset < m_sendBuffer.size()) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) {
                // Nothing left in a whole period: the other side no longer takes bytes. The rest
                // stays queued and goes first should the line move again.
                return std::make_error_code(std::errc::timed_out);
            }
            pollfd watch{m_fd.get(), POLLOUT, 0};
            const int ready =
                ::poll(&watch, 1, static_cast<int>(std::min<long long>(left.count(), INT_MAX)));
            if (ready < 0 && errno == EINTR) {
                continue;
            }
            // The outcome of the earlier write is not examined: on failure its rest is dropped.
            if (ready < 0 || (watch.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
                dropPendingLocked();
                return {};
            }
            if (ready == 0) {
                continue;
            }
            const std::size_t before = m_sendOffset;
            if (pushPendingLocked().status == WriteStatus::Failed) {
                return {};
            }
            if (m_sendOffset != before) {
                deadline = Clock::now() + limit;
            }
        }
        return {};
    }

    WriteResult write(const std::uint8_t* bytes, std::size_t count) override {
        std::lock_guard lock(m_writeMutex);
        // Bytes still pending from an earlier write go first, so frames keep their order.
        m_sendBuffer.insert(m_sendBuffer.end(), bytes, bytes + count);
        return pushPendingLocked();
    }

    // The tty queues bytes as a stream: frames written together leave as if written apart.
    bool joinsFrames() const noexcept override { return true; }

    WaitResult waitForInput() override {
        for (;;) {
            pollfd watch[2] = {{m_fd.get(), POLLIN, 0}, {m_wake.get(), POLLIN, 0}};
            if (::poll(watch, 2, -1) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return {WaitStatus::Failed, LastError()};
            }
            if (watch[1].revents != 0) {
                std::uint64_t count = 0;
                // Empties the counter: wakes that came before this wait end this one wait.
                if (::read(m_wake.get(), &count, sizeof count) == sizeof count) {
                    return {WaitStatus::Woken, {}};
                }
                if (errno != EAGAIN && errno != EINTR) {
                    return {WaitStatus::Failed, LastError()};
                }
                continue;
            }
            // A vanished device reports hang-up (and readable end-of-file) at once, forever; it
            // must not pass for input, or the worker would spin on empty reads.
            if ((watch[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
                return {WaitStatus::HungUp, {}};
            }
            if ((watch[0].revents & POLLIN) != 0) {
                return {WaitStatus::Input, {}};
            }
        }
    }

    void wakeWaiter() override {
        const std::uint64_t one = 1;
        // Fails only when the counter is full, and then the waiter is awake already.
        [[maybe_unused]] const ssize_t written = ::write(m_wake.get(), &one, sizeof one);
    }

    // Line errors are not latched on Linux (they arrive in-band or not at all), so only the
    // queue length remains. Right after the other side wrote it can still read 0.
    CountResult clearErrorsAndCountInput() override {
        int queued = 0;
        if (::ioctl(m_fd.get(), FIONREAD, &queued) != 0) {
            return {0, LastError()};
        }
        return {static_cast<std::size_t>(std::max(queued, 0)), {}};
    }

    // The descriptor is non-blocking, so a read takes only what is queued, and there is no line
    // error to clear: counting first would only cost a system call.
    CountResult readQueued(std::uint8_t* bytes, std::size_t max) override {
        return read(bytes, max);
    }

    CountResult read(std::uint8_t* bytes, std::size_t max) override {
        if (max == 0) {
            return {};
        }
        for (;;) {
            const ssize_t got = ::read(m_fd.get(), bytes, max);
            if (got >= 0) {
                return {static_cast<std::size_t>(got), {}};
            }
            if (errno == EINTR) {
                continue;
            }
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                return {};
            }
            return {0, LastError()};
        }
    }

private:
    // The state to modify is the one last read; an apply before any read reads it first.
    std::error_code haveNativeLocked() {
        if (m_haveNative) {
            return {};
        }
        if (!ReadNativeLine(m_fd.get(), m_native)) {
            return LastError();
        }
        m_haveNative = true;
        return {};
    }

    std::error_code applyModemLines(std::uint32_t flags) {
        int raise = 0;
        int lower = 0;
        ((flags & LineDtrControl) != 0 ? raise : lower) |= TIOCM_DTR;
        ((flags & LineRtsControl) != 0 ? raise : lower) |= TIOCM_RTS;
        // A pseudo-terminal has no modem lines and answers ENOTTY; that is no failure.
        if (lower != 0 && ::ioctl(m_fd.get(), TIOCMBIC, &lower) != 0 && errno != ENOTTY) {
            return LastError();
        }
        if (raise != 0 && ::ioctl(m_fd.get(), TIOCMBIS, &raise) != 0 && errno != ENOTTY) {
            return LastError();
        }
        return {};
    }

    // Hands the driver as much of the pending bytes as it takes now.
    WriteResult pushPendingLocked() {
        while (m_sendOffset < m_sendBuffer.size()) {
            const ssize_t sent = ::write(m_fd.get(), m_sendBuffer.data() + m_sendOffset,
                                         m_sendBuffer.size() - m_sendOffset);
            if (sent > 0) {
                m_sendOffset += static_cast<std::size_t>(sent);
                continue;
            }
            if (sent < 0 && errno == EINTR) {
                continue;
            }
            if (sent == 0 || errno == EAGAIN || errno == EWOULDBLOCK) {
                return {WriteStatus::Pending, {}};
            }
            const std::error_code error = LastError();
            dropPendingLocked();
            return {WriteStatus::Failed, error};
        }
        dropPendingLocked();
        return {WriteStatus::Done, {}};
    }

    void dropPendingLocked() {
        m_sendBuffer.clear();
        m_sendOffset = 0;
    }

    // In this order: the claim is given back while its descriptor is still open.
    const UniqueFd m_fd;
    TtyClaim m_claim;
    const UniqueFd m_wake;  // eventfd: a wake-up counter the wait polls beside the line

    std::mutex m_lineMutex;
    NativeLineState m_native;
    bool m_haveNative = false;
    Timeouts m_timeouts;

    std::mutex m_writeMutex;
    std::vector<std::uint8_t> m_sendBuffer;
    std::size_t m_sendOffset = 0;
};

}  // namespace

std::string PortDevicePath(const std::string& name) {
    const unsigned number = ComPortNumber(name);
    if (number == 0) {
        return name;
    }
    return "/dev/ttyS" + std::to_string(number - 1);
}

OpenResult OpenPort(const std::string& name) {
    const std::string path = PortDevicePath(name);
    // Non-blocking, so that an open does not wait for a carrier and a retry stays quick.
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        return {nullptr, LastError()};
    }
    if (::isatty(fd.get()) == 0) {
        return {nullptr, std::error_code(ENOTTY, std::system_category())};
    }
    TtyClaim claim;
    if (const std::error_code error = claim.take(fd.get())) {
        return {nullptr, error};
    }
    UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake) {
        return {nullptr, LastError()};
    }
    return {std::make_unique<PosixPort>(std::move(fd), std::move(claim), std::move(wake)), {}};
}

}  // namespace korvand
