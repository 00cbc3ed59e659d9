// The TCP client on POSIX: getaddrinfo, a non-blocking connect awaited with poll(2), send and
// recv awaited with poll(2) so that every call has its limit.

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "port_error.h"
#include "tcp_connection.h"

namespace korvand::ctl {

namespace {

// Turns a host and port into one connected descriptor and moves bytes through it. The constructor
// tries the resolved addresses in turn and stores the first that connects in m_socket, which send
// and receive then share. Those calls turn their limit into a steady-clock deadline, so repeated
// waits use up one budget instead of starting afresh. System failures become text here and leave
// as TcpError, while a quiet or closed line is an ordinary result of receive.
std::string ErrnoText(int error) {
    return SystemMessage(std::error_code(error, std::system_category()));
}

// For EAI_SYSTEM the real reason is in errno, so this must run before another call can overwrite
// it; other codes belong to the resolver and have their own text.
std::string ResolveErrorText(int error) {
    return error == EAI_SYSTEM ? ErrnoText(errno) : ::gai_strerror(error);
}

// Owns the list getaddrinfo fills in, so that the constructor's return and its throws free it
// alike.
struct AddressList {
    addrinfo* first = nullptr;
    ~AddressList() {
        if (first) {
            ::freeaddrinfo(first);
        }
    }
};

// Rounds down to whole milliseconds, so 0.9 ms left gives 0. A passed deadline also gives 0,
// because poll would take a negative timeout as "wait forever".
int MillisecondsLeft(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

/// Waits for events on fd until the deadline; false when it passed. Throws TcpError.
bool WaitFor(int fd, short events, std::chrono::steady_clock::time_point deadline) {
    pollfd watch{fd, events, 0};
    const int ready = ::poll(&watch, 1, MillisecondsLeft(deadline));
    if (ready < 0 && errno != EINTR) {
        throw TcpError(ErrnoText(errno));
    }
    // A signal (Ctrl-C) ends the wait early: the callers' short slices look at its flag.
    return ready > 0;
}

}  // namespace

// Owns the descriptor; -1 means there is none to close.
struct TcpConnection::Socket {
    int fd = -1;
    ~Socket() {
        if (fd >= 0) {
            // Nothing is left to send; a failing close changes nothing for the caller.
            static_cast<void>(::close(fd));
        }
    }
};

TcpConnection::TcpConnection(const std::string& host, std::uint16_t port,
                             std::chrono::milliseconds limit)
    : m_socket(std::make_unique<Socket>()) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG;
    AddressList addresses;
    const int resolved =
        ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &addresses.first);
    if (resolved != 0) {
        throw TcpError(ResolveErrorText(resolved));
    }
    std::string reason = "no address";
    // The deadline is shared by all addresses: with a limit of 5 s, a first one that fails after 3
    // s leaves 2 s for the rest.
    for (const addrinfo* address = addresses.first; address; address = address->ai_next) {
        // Each failed attempt closes its own descriptor when the candidate goes out of scope at
        // continue.
        Socket candidate;
        candidate.fd =
            ::socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                     address->ai_protocol);
        if (candidate.fd < 0) {
            reason = ErrnoText(errno);
            continue;
        }
        int error = 0;
        if (::connect(candidate.fd, address->ai_addr, address->ai_addrlen) != 0) {
            error = errno;
            if (error == EINPROGRESS) {
                if (!WaitFor(candidate.fd, POLLOUT, deadline)) {
                    reason = ErrnoText(ETIMEDOUT);
                    continue;
                }
                socklen_t size = sizeof error;
                // Writability only says that the attempt has ended. SO_ERROR tells how, and
                // replaces EINPROGRESS with 0 on success.
                if (::getsockopt(candidate.fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) {
                    error = errno;
                }
            }
        }
        if (error != 0) {
            reason = ErrnoText(error);
            continue;
        }
        // The candidate takes the -1 in exchange, so its destructor leaves the connected
        // descriptor open.
        std::swap(m_socket->fd, candidate.fd);
        return;
    }
    // Carries the reason of the last address tried; the initial text remains only if the list was
    // empty.
    throw TcpError(reason);
}

TcpConnection::~TcpConnection() = default;

void TcpConnection::send(std::string_view bytes, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!bytes.empty()) {
        // No SIGPIPE when the server has gone: the error comes back as EPIPE instead.
        const ssize_t sent = ::send(m_socket->fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent >= 0) {
            // The kernel may take only part: if 4 of 10 bytes go, the loop goes on with the
            // remaining 6.
            bytes.remove_prefix(static_cast<std::size_t>(sent));
            continue;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            throw TcpError(ErrnoText(errno));
        }
        // WaitFor is also false after a signal, so the clock decides whether this is a timeout or
        // another try.
        if (!WaitFor(m_socket->fd, POLLOUT, deadline) &&
            std::chrono::steady_clock::now() >= deadline) {
            throw TcpError(ErrnoText(ETIMEDOUT));
        }
    }
}

Received TcpConnection::receive(std::string& into, std::chrono::milliseconds limit) {
    if (!WaitFor(m_socket->fd, POLLIN, std::chrono::steady_clock::now() + limit)) {
        return Received::Nothing;
    }
    char bytes[4096];
    const ssize_t got = ::recv(m_socket->fd, bytes, sizeof bytes, 0);
    if (got > 0) {
        into.append(bytes, static_cast<std::size_t>(got));
        return Received::Data;
    }
    if (got == 0) {
        return Received::Closed;
    }
    // Readiness is only a hint; if recv then finds nothing, that counts as a quiet wait, not as a
    // failure.
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) {
        return Received::Nothing;
    }
    throw TcpError(ErrnoText(errno));
}

}  // namespace korvand::ctl
