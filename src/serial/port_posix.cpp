// The serial port on Linux: a non-blocking tty descriptor, termios2 for the line and poll() with
// an eventfd for the receive worker's wait.

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <system_error>
#include <vector>

#include "port.h"
#include "port_name.h"
#include "termios2_linux.h"

namespace korvand {

namespace {

// The one place where an errno becomes the text the operator may see.
std::string ErrorText(int error) {
    std::string text = std::system_category().message(error);
    if (error == EWOULDBLOCK || error == EBUSY) {
        text += " (port is in use by another program)";
    } else if (error == ENOTTY) {
        text += " (not a serial port)";
    }
    return text;
}

class PosixPort final : public Port {
public:
    explicit PosixPort(int fd) : m_fd(fd) {}

    PosixPort(const PosixPort&) = delete;
    PosixPort& operator=(const PosixPort&) = delete;

    ~PosixPort() override {
        // TIOCEXCL would outlive the descriptor and lock out the next non-root opener. Both calls
        // fail harmlessly on a hung-up line, whose exclusivity went with it.
        (void)::ioctl(m_fd, TIOCNXCL);
        (void)::flock(m_fd, LOCK_UN);
        const int eventFd = m_eventFd.exchange(-1);
        if (eventFd >= 0) {
            ::close(eventFd);
        }
        ::close(m_fd);
    }

    bool getLineSettings(LineSettings& settings) override {
        std::lock_guard lock(m_lineMutex);
        NativeLineState state;
        if (!ReadNativeLine(m_fd, state)) {
            return false;
        }
        LineSettings read = NativeToLineSettings(state);
        int modemLines = 0;
        if (::ioctl(m_fd, TIOCMGET, &modemLines) == 0) {
            read.flags &= ~static_cast<std::uint32_t>(LineDtrControl | LineRtsControl);
            if ((modemLines & TIOCM_DTR) != 0) {
                read.flags |= LineDtrControl;
            }
            if ((modemLines & TIOCM_RTS) != 0) {
                read.flags |= LineRtsControl;
            }
        } else if (errno != ENOTTY) {
            // A pseudo-terminal has no modem lines (ENOTTY); any other failure is the port's.
            return false;
        }
        m_native = state;
        m_haveNative = true;
        settings = read;
        return true;
    }

    bool setLineSettings(const LineSettings& settings) override {
        std::lock_guard lock(m_lineMutex);
        if (!haveNativeLocked()) {
            return false;
        }
        NativeLineState next = m_native;
        if (!ApplyLineSettings(next, settings) || !WriteNativeLine(m_fd, next)) {
            return false;
        }
        m_native = next;
        return applyModemLines(settings.flags);
    }

    bool getTimeouts(Timeouts& timeouts) override {
        std::lock_guard lock(m_lineMutex);
        timeouts = m_timeouts;
        return true;
    }

    // The descriptor is non-blocking and the worker reads only bytes already queued after poll()
    // woke it, so no read ever waits and the Windows time-outs have nothing to bound. They are
    // kept as set, and the interval also goes to VMIN 0 / VTIME, the nearest termios notion,
    // which a blocking reader of this tty would honour.
    bool setTimeouts(const Timeouts& timeouts) override {
        std::lock_guard lock(m_lineMutex);
        if (!haveNativeLocked()) {
            return false;
        }
        NativeLineState next = m_native;
        ApplyReadInterval(next, timeouts.readInterval);
        if (!WriteNativeLine(m_fd, next)) {
            return false;
        }
        m_native = next;
        m_timeouts = timeouts;
        return true;
    }

    bool purge() override { return ::tcflush(m_fd, TCIOFLUSH) == 0; }

    bool setEventMask(std::uint32_t mask) override {
        if (::fcntl(m_fd, F_GETFD) == -1) {
            return false;
        }
        m_eventMask.store(mask);
        return true;
    }

    // Writes need no completion object: unsent bytes wait in the port's own buffer.
    bool ensureWriteEvent() override { return true; }

    void waitPendingWrite() override {
        std::lock_guard lock(m_writeMutex);
        while (m_sendOffset < m_sendBuffer.size()) {
            pollfd watch{m_fd, POLLOUT, 0};
            const int ready = ::poll(&watch, 1, -1);
            if (ready < 0 && errno == EINTR) {
                continue;
            }
            // The outcome of the earlier write is not examined: on failure its rest is dropped.
            if (ready < 0 || (watch.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
                dropPendingLocked();
                return;
            }
            if (pushPendingLocked() == WriteStatus::Failed) {
                return;
            }
        }
    }

    WriteStatus write(const std::uint8_t* bytes, std::size_t count) override {
        std::lock_guard lock(m_writeMutex);
        // Bytes still pending from an earlier write go first, so frames keep their order.
        m_sendBuffer.insert(m_sendBuffer.end(), bytes, bytes + count);
        return pushPendingLocked();
    }

    bool createReadEvent() override {
        if (m_eventFd.load() >= 0) {
            return true;
        }
        const int eventFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (eventFd < 0) {
            return false;
        }
        int none = -1;
        if (!m_eventFd.compare_exchange_strong(none, eventFd)) {
            ::close(eventFd);
        }
        return true;
    }

    WaitStatus waitLineEvent() override {
        const int eventFd = m_eventFd.load();
        if (eventFd < 0) {
            return WaitStatus::Failed;
        }
        for (;;) {
            // The flag carries a wake that came before the wait or before the eventfd existed;
            // the eventfd only gets poll() to look at it.
            if (m_wakeRequested.exchange(false)) {
                return WaitStatus::Woken;
            }
            const bool rxSelected = (m_eventMask.load() & (EvRxChar | EvRxFlag)) != 0;
            pollfd watch[2] = {{m_fd, static_cast<short>(rxSelected ? POLLIN : 0), 0},
                               {eventFd, POLLIN, 0}};
            if (::poll(watch, 2, -1) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return WaitStatus::Failed;
            }
            if (watch[1].revents != 0) {
                std::uint64_t count = 0;
                // Only emptying the counter; the flag says whether a wake is due.
                (void)::read(eventFd, &count, sizeof count);
                if ((watch[1].revents & (POLLERR | POLLNVAL)) != 0) {
                    return WaitStatus::Failed;
                }
                continue;
            }
            // A vanished device reports hang-up (and readable end-of-file) at once, forever; it
            // must not pass for input, or the worker would spin on empty reads.
            if ((watch[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
                return WaitStatus::HungUp;
            }
            if ((watch[0].revents & POLLIN) != 0) {
                return WaitStatus::Event;
            }
        }
    }

    void wakeWait() override {
        m_wakeRequested.store(true);
        const int eventFd = m_eventFd.load();
        if (eventFd >= 0) {
            const std::uint64_t one = 1;
            // Fails only when the counter is full, and then the waiter is awake already.
            (void)::write(eventFd, &one, sizeof one);
        }
    }

    // Line errors are not latched on Linux (they arrive in-band or not at all), so only the
    // queue length remains. Right after the other side wrote it can still read 0.
    std::size_t clearErrorsAndQueued() override {
        int queued = 0;
        if (::ioctl(m_fd, FIONREAD, &queued) != 0 || queued < 0) {
            return 0;
        }
        return static_cast<std::size_t>(queued);
    }

    std::size_t read(std::uint8_t* bytes, std::size_t max) override {
        if (max == 0) {
            return 0;
        }
        for (;;) {
            const ssize_t got = ::read(m_fd, bytes, max);
            if (got > 0) {
                return static_cast<std::size_t>(got);
            }
            if (got < 0 && errno == EINTR) {
                continue;
            }
            return 0;
        }
    }

private:
    // The state to modify is the one last read; a set before any get reads it first.
    bool haveNativeLocked() {
        if (m_haveNative) {
            return true;
        }
        if (!ReadNativeLine(m_fd, m_native)) {
            return false;
        }
        m_haveNative = true;
        return true;
    }

    bool applyModemLines(std::uint32_t flags) {
        int raise = 0;
        int lower = 0;
        if ((flags & LineDtrControl) != 0) {
            raise |= TIOCM_DTR;
        } else {
            lower |= TIOCM_DTR;
        }
        if ((flags & LineRtsControl) != 0) {
            raise |= TIOCM_RTS;
        } else {
            lower |= TIOCM_RTS;
        }
        // A pseudo-terminal has no modem lines and answers ENOTTY; that is no failure.
        if (lower != 0 && ::ioctl(m_fd, TIOCMBIC, &lower) != 0 && errno != ENOTTY) {
            return false;
        }
        if (raise != 0 && ::ioctl(m_fd, TIOCMBIS, &raise) != 0 && errno != ENOTTY) {
            return false;
        }
        return true;
    }

    // Hands the driver as much of the pending bytes as it takes now.
    WriteStatus pushPendingLocked() {
        while (m_sendOffset < m_sendBuffer.size()) {
            const ssize_t sent = ::write(m_fd, m_sendBuffer.data() + m_sendOffset,
                                         m_sendBuffer.size() - m_sendOffset);
            if (sent > 0) {
                m_sendOffset += static_cast<std::size_t>(sent);
                continue;
            }
            if (sent < 0 && errno == EINTR) {
                continue;
            }
            if (sent == 0 || errno == EAGAIN || errno == EWOULDBLOCK) {
                return WriteStatus::Pending;
            }
            dropPendingLocked();
            return WriteStatus::Failed;
        }
        dropPendingLocked();
        return WriteStatus::Done;
    }

    void dropPendingLocked() {
        m_sendBuffer.clear();
        m_sendOffset = 0;
    }

    const int m_fd;

    std::mutex m_lineMutex;
    NativeLineState m_native;
    bool m_haveNative = false;
    Timeouts m_timeouts;

    std::mutex m_writeMutex;
    std::vector<std::uint8_t> m_sendBuffer;
    std::size_t m_sendOffset = 0;

    std::atomic<std::uint32_t> m_eventMask{0};
    std::atomic<int> m_eventFd{-1};
    std::atomic<bool> m_wakeRequested{false};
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
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return {nullptr, ErrorText(errno)};
    }
    const auto fail = [fd](int error) {
        ::close(fd);
        return OpenResult{nullptr, ErrorText(error)};
    };
    if (::isatty(fd) == 0) {
        return fail(errno);
    }
    // flock stops every second opener, root included; TIOCEXCL also stops programs that open
    // the device without asking for a lock, but not root.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        return fail(errno);
    }
    if (::ioctl(fd, TIOCEXCL) != 0) {
        return fail(errno);
    }
    return {std::make_unique<PosixPort>(fd), {}};
}

}  // namespace korvand
