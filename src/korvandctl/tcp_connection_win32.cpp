// The TCP client on Windows: Winsock 2, a non-blocking connect awaited with select(), send and
// recv awaited with select() so that every call has its limit.

#include <winsock2.h>
#include <ws2tcpip.h>

#include <system_error>

#include "port_error.h"
#include "tcp_connection.h"

namespace korvand::ctl {

namespace {

// Winsock's codes are system error codes: FormatMessage has their text.
std::string ErrorText(int error) {
    return SystemMessage(std::error_code(error, std::system_category()));
}

// Frees the resolver's list however the constructor ends. As a local it goes before m_socket, so
// freeaddrinfo still runs ahead of WSACleanup.
struct AddressList {
    addrinfo* first = nullptr;
    ~AddressList() {
        if (first) {
            ::freeaddrinfo(first);
        }
    }
};

// Splits the remaining time into whole seconds and the microseconds left over: 2.5 s becomes {2,
// 500000}. A passed deadline becomes {0, 0}, with which select looks once and returns at once.
timeval TimeLeft(std::chrono::steady_clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::microseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() < 0) {
        left = std::chrono::microseconds(0);
    }
    return {static_cast<long>(left.count() / 1'000'000),
            static_cast<long>(left.count() % 1'000'000)};
}

/// Waits until the socket can be written (or its connect failed) or read; false when the
/// deadline passed. Throws TcpError.
bool WaitFor(SOCKET socket, bool forWriting, std::chrono::steady_clock::time_point deadline) {
    // select overwrites the sets with its result, so they are built anew for each wait.
    fd_set ready;
    FD_ZERO(&ready);
    FD_SET(socket, &ready);
    fd_set failed;
    FD_ZERO(&failed);
    FD_SET(socket, &failed);
    timeval left = TimeLeft(deadline);
    // A connect that fails shows in the exception set, not in the write set.
    const int count = ::select(0, forWriting ? nullptr : &ready, forWriting ? &ready : nullptr,
                               forWriting ? &failed : nullptr, &left);
    if (count == SOCKET_ERROR) {
        throw TcpError(ErrorText(::WSAGetLastError()));
    }
    // A failed connect counts as ready too, so true does not mean connected; the constructor has
    // to ask SO_ERROR.
    return count > 0;
}

}  // namespace

// Holds the Winsock start-up together with the socket that depends on it. The order in the
// destructor matters: the socket is closed while Winsock is still up, and WSACleanup runs only to
// match a WSAStartup that succeeded.
struct TcpConnection::Socket {
    bool started = false;
    SOCKET socket = INVALID_SOCKET;
    ~Socket() {
        if (socket != INVALID_SOCKET) {
            // Nothing is left to send; a failing close changes nothing for the caller.
            static_cast<void>(::closesocket(socket));
        }
        if (started) {
            static_cast<void>(::WSACleanup());
        }
    }
};

TcpConnection::TcpConnection(const std::string& host, std::uint16_t port,
                             std::chrono::milliseconds limit)
    : m_socket(std::make_unique<Socket>()) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    WSADATA data;
    // WSAStartup returns its error code directly; WSAGetLastError cannot be relied on before
    // start-up has succeeded.
    const int startup = ::WSAStartup(MAKEWORD(2, 2), &data);
    if (startup != 0) {
        throw TcpError(ErrorText(startup));
    }
    // Set before anything below can throw: the destructor of TcpConnection does not run for a
    // constructor that throws, but m_socket is still destroyed and calls WSACleanup.
    m_socket->started = true;

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    AddressList addresses;
    const int resolved =
        ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &addresses.first);
    // Winsock's getaddrinfo returns Windows socket error codes, so ErrorText serves here as well.
    if (resolved != 0) {
        throw TcpError(ErrorText(resolved));
    }
    std::string reason = "no address";
    for (const addrinfo* address = addresses.first; address; address = address->ai_next) {
        // A bare handle, not yet owned by m_socket: each failure after this point has to reach the
        // closesocket below.
        const SOCKET candidate =
            ::socket(address->ai_family, address->ai_socktype, address->ai_protocol);
        if (candidate == INVALID_SOCKET) {
            reason = ErrorText(::WSAGetLastError());
            continue;
        }
        // Non-blocking mode has to be set before connect, which would otherwise block for as long
        // as the system likes, whatever the deadline.
        u_long nonBlocking = 1;
        int error = 0;
        // FIONBIO is built as an unsigned value; ioctlsocket takes its bits as a long.
        if (::ioctlsocket(candidate, static_cast<long>(FIONBIO), &nonBlocking) != 0) {
            error = ::WSAGetLastError();
        } else if (::connect(candidate, address->ai_addr, static_cast<int>(address->ai_addrlen)) !=
                   0) {
            error = ::WSAGetLastError();
            // The usual answer of a non-blocking connect: the attempt is under way, and its
            // outcome is collected after the wait.
            if (error == WSAEWOULDBLOCK) {
                if (!WaitFor(candidate, true, deadline)) {
                    error = WSAETIMEDOUT;
                } else {
                    int size = sizeof error;
                    // Clears WSAEWOULDBLOCK; getsockopt then fills in the attempt's outcome, where
                    // 0 means connected.
                    error = 0;
                    if (::getsockopt(candidate, SOL_SOCKET, SO_ERROR,
                                     reinterpret_cast<char*>(&error), &size) != 0) {
                        error = ::WSAGetLastError();
                    }
                }
            }
        }
        // One exit for failures of ioctlsocket, connect, the wait and getsockopt. The reason is
        // kept in case no later address accepts.
        if (error != 0) {
            reason = ErrorText(error);
            static_cast<void>(::closesocket(candidate));
            continue;
        }
        // Ownership passes to m_socket here, and its destructor closes the handle from now on.
        m_socket->socket = candidate;
        return;
    }
    throw TcpError(reason);
}

// Defined here, where Socket is a complete type, as unique_ptr needs in order to delete it.
TcpConnection::~TcpConnection() = default;

void TcpConnection::send(std::string_view bytes, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!bytes.empty()) {
        const int sent = ::send(m_socket->socket, bytes.data(), static_cast<int>(bytes.size()), 0);
        if (sent != SOCKET_ERROR) {
            // A non-blocking send may accept fewer bytes than offered; the rest goes out on the
            // next pass.
            bytes.remove_prefix(static_cast<std::size_t>(sent));
            continue;
        }
        const int error = ::WSAGetLastError();
        // A full send buffer is the one error worth waiting out; the others end the call, possibly
        // with part of the bytes already sent.
        if (error != WSAEWOULDBLOCK) {
            throw TcpError(ErrorText(error));
        }
        if (!WaitFor(m_socket->socket, true, deadline)) {
            throw TcpError(ErrorText(WSAETIMEDOUT));
        }
    }
}

Received TcpConnection::receive(std::string& into, std::chrono::milliseconds limit) {
    if (!WaitFor(m_socket->socket, false, std::chrono::steady_clock::now() + limit)) {
        return Received::Nothing;
    }
    char bytes[4096];
    // Takes at most 4096 bytes per call: if 5000 are waiting, 904 stay in the socket for the next
    // receive.
    const int got = ::recv(m_socket->socket, bytes, sizeof bytes, 0);
    if (got > 0) {
        into.append(bytes, static_cast<std::size_t>(got));
        return Received::Data;
    }
    // Zero bytes means the other side has finished sending; into is left as it was.
    if (got == 0) {
        return Received::Closed;
    }
    const int error = ::WSAGetLastError();
    // The socket was reported ready but had nothing to give, so the caller sees the same result as
    // after a quiet wait.
    if (error == WSAEWOULDBLOCK) {
        return Received::Nothing;
    }
    throw TcpError(ErrorText(error));
}

}  // namespace korvand::ctl
