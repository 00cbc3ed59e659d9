#pragma once

// A SCPI server for korvandctl --remote to talk to: a thread with a listening socket on
// 127.0.0.1 and a free port, one client at a time. Every message line it receives is recorded and
// handed to a reply function, whose text goes back as it is.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <deque>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "unique_fd.h"

namespace korvand::testing {

/// A socket bound to 127.0.0.1 on a free port, or throws.
inline UniqueFd LoopbackSocket() {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) {
        throw std::system_error(errno, std::generic_category(), "socket");
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        throw std::system_error(errno, std::generic_category(), "bind");
    }
    return fd;
}

/// "127.0.0.1:PORT" of a bound socket.
inline std::string LoopbackAddress(const UniqueFd& fd) {
    sockaddr_in address{};
    socklen_t size = sizeof address;
    if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        throw std::system_error(errno, std::generic_category(), "getsockname");
    }
    return "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
}

class FakeScpiServer {
public:
    struct Reply {
        std::string text;    ///< sent as it is: an answer brings its own "\n"
        bool close = false;  ///< close the connection after sending text
    };
    using Responder = std::function<Reply(const std::string& message)>;

    explicit FakeScpiServer(Responder responder)
        : m_listener(LoopbackSocket()), m_responder(std::move(responder)) {
        if (::listen(m_listener.get(), 4) != 0) {
            throw std::system_error(errno, std::generic_category(), "listen");
        }
        m_address = LoopbackAddress(m_listener);
        m_thread = std::jthread([this](std::stop_token stop) { run(stop); });
    }

    /// "127.0.0.1:PORT", as --remote takes it.
    const std::string& address() const { return m_address; }

    /// Every message line received so far, in order, without its LF.
    std::vector<std::string> received() const {
        std::lock_guard lock(m_mutex);
        return m_received;
    }

    /// How many connections were accepted.
    int connections() const {
        std::lock_guard lock(m_mutex);
        return m_connections;
    }

private:
    void run(const std::stop_token& stop) {
        UniqueFd client;
        std::string pending;
        while (!stop.stop_requested()) {
            pollfd watch[2] = {{m_listener.get(), POLLIN, 0}, {client.get(), POLLIN, 0}};
            if (::poll(watch, 2, 20) <= 0) {
                continue;
            }
            if (watch[0].revents & POLLIN) {
                client.reset(::accept4(m_listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
                pending.clear();
                std::lock_guard lock(m_mutex);
                ++m_connections;
                continue;
            }
            if (watch[1].revents == 0) {
                continue;
            }
            char bytes[4096];
            const ssize_t got = ::recv(client.get(), bytes, sizeof bytes, 0);
            if (got <= 0) {
                client.reset();
                continue;
            }
            pending.append(bytes, static_cast<std::size_t>(got));
            for (std::size_t end; client && (end = pending.find('\n')) != std::string::npos;) {
                const std::string message = pending.substr(0, end);
                pending.erase(0, end + 1);
                {
                    std::lock_guard lock(m_mutex);
                    m_received.push_back(message);
                }
                const Reply reply = m_responder(message);
                // The client may have gone already; what it missed is its own failure to tell.
                static_cast<void>(
                    ::send(client.get(), reply.text.data(), reply.text.size(), MSG_NOSIGNAL));
                if (reply.close) {
                    client.reset();
                }
            }
        }
    }

    UniqueFd m_listener;
    Responder m_responder;
    std::string m_address;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_received;
    int m_connections = 0;
    std::jthread m_thread;  // last: starts once the rest is ready
};

/// Answers as a Korvand server does: MEASure:RAW? gives the next of readings ("0123 0005"),
/// then "" and queues emptyError; SYSTem:ERRor? gives the queue; VOLTage:RAW, CURRent:RAW,
/// OUTPut ON and OUTPut OFF are taken, a step outside 0..255 queues -222; anything else (the
/// protection queries too) queues -113.
inline FakeScpiServer::Responder KorvandServer(std::vector<std::string> readings,
                                               int emptyError = -230) {
    struct State {
        std::deque<std::string> readings;
        std::deque<std::string> errors;
    };
    auto state = std::make_shared<State>();
    state->readings.assign(readings.begin(), readings.end());
    return [state, emptyError](const std::string& message) -> FakeScpiServer::Reply {
        if (message == "MEAS:RAW?") {
            if (state->readings.empty()) {
                state->errors.push_back(emptyError == -240
                                            ? "-240,\"Hardware error\""
                                            : std::to_string(emptyError) + ",\"Data stale\"");
                return {"\"\"\n"};
            }
            const std::string reading = state->readings.front();
            state->readings.pop_front();
            return {"\"" + reading + "\"\n"};
        }
        if (message == "SYST:ERR?") {
            if (state->errors.empty()) {
                return {"0,\"No error\"\n"};
            }
            const std::string error = state->errors.front();
            state->errors.pop_front();
            return {error + "\n"};
        }
        for (const char* header : {"VOLT:RAW ", "CURR:RAW "}) {
            if (message.starts_with(header)) {
                const int step = std::stoi(message.substr(9));
                if (step < 0 || step > 255) {
                    state->errors.push_back("-222,\"Data out of range\"");
                }
                return {};
            }
        }
        if (message != "OUTP OFF" && message != "OUTP ON") {
            state->errors.push_back("-113,\"Undefined header\"");
        }
        return {};
    };
}

}  // namespace korvand::testing
