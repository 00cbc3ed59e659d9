#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace korvand::ctl {

/// A TCP connection failed; the message is the reason alone ("Connection refused"), the caller
/// names the server.
class TcpError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// What one wait for incoming bytes gave.
enum class Received {
    Data,     ///< some bytes came
    Nothing,  ///< none within the wait
    Closed,   ///< the other side closed the connection
};

/// One client connection to a TCP server, blocking calls each with a limit. One platform file
/// each: tcp_connection_posix.cpp (BSD sockets), tcp_connection_win32.cpp (Winsock 2).
class TcpConnection {
public:
    /// Resolves host (a name or numeric address) and connects to the first of its addresses that
    /// accepts within limit. Throws TcpError with the system's reason.
    TcpConnection(const std::string& host, std::uint16_t port, std::chrono::milliseconds limit);
    /// Closes the connection.
    ~TcpConnection();

    TcpConnection(const TcpConnection&) = delete;
    TcpConnection& operator=(const TcpConnection&) = delete;

    /// Sends all of bytes within limit, or throws TcpError.
    void send(std::string_view bytes, std::chrono::milliseconds limit);

    /// Waits up to limit for bytes and appends those that came to into. Throws TcpError.
    Received receive(std::string& into, std::chrono::milliseconds limit);

private:
    struct Socket;
    std::unique_ptr<Socket> m_socket;
};

}  // namespace korvand::ctl
