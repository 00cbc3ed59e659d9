#pragma once

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <system_error>
#include <vector>

#include "frames.h"

namespace korvand::sim::testing {

/// Generous: the machines that run the tests are shared and slow at times.
inline constexpr std::chrono::milliseconds Patience{10'000};

/// The panel's end of the line: the slave side of the pseudo-terminal, raw, as the port sets it.
class SlaveLine {
public:
    explicit SlaveLine(const std::string& path)
        : m_fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC)) {
        if (m_fd < 0) {
            throw std::system_error(errno, std::generic_category(), "open " + path);
        }
        termios raw{};
        if (::tcgetattr(m_fd, &raw) != 0) {
            throw std::system_error(errno, std::generic_category(), "tcgetattr");
        }
        ::cfmakeraw(&raw);
        if (::tcsetattr(m_fd, TCSANOW, &raw) != 0) {
            throw std::system_error(errno, std::generic_category(), "tcsetattr");
        }
    }
    ~SlaveLine() { ::close(m_fd); }
    SlaveLine(const SlaveLine&) = delete;
    SlaveLine& operator=(const SlaveLine&) = delete;

    int fd() const { return m_fd; }

    /// Writes all bytes in one write; false if the line did not take them all.
    bool write(const std::vector<std::uint8_t>& bytes) {
        return ::write(m_fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    }

    /// Finishes and sends a request frame the way the panel does.
    bool send(RequestFrame frame) {
        const std::size_t size = FinishFrame(frame.buffer, frame.n);
        return write(std::vector<std::uint8_t>(frame.buffer.begin(),
                                               frame.buffer.begin() + static_cast<long>(size)));
    }

    /// The bytes of one read, once something arrives; empty at the deadline or on a hang-up.
    std::vector<std::uint8_t> readChunk(std::chrono::milliseconds deadline = Patience) {
        pollfd fds{m_fd, POLLIN, 0};
        if (::poll(&fds, 1, static_cast<int>(deadline.count())) <= 0 ||
            (fds.revents & POLLIN) == 0) {
            return {};
        }
        std::uint8_t bytes[256];
        const ssize_t got = ::read(m_fd, bytes, sizeof bytes);
        if (got <= 0) {
            return {};
        }
        return {bytes, bytes + got};
    }

    /// Reads until count bytes have arrived or the deadline has passed.
    std::vector<std::uint8_t> readBytes(std::size_t count,
                                        std::chrono::milliseconds deadline = Patience) {
        const auto end = std::chrono::steady_clock::now() + deadline;
        std::vector<std::uint8_t> bytes;
        while (bytes.size() < count) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                break;
            }
            const auto chunk = readChunk(left);
            if (chunk.empty()) {
                break;
            }
            bytes.insert(bytes.end(), chunk.begin(), chunk.end());
        }
        return bytes;
    }

    /// True if nothing is waiting to be read right now.
    bool nothingWaiting() {
        pollfd fds{m_fd, POLLIN, 0};
        return ::poll(&fds, 1, 0) == 0;
    }

private:
    int m_fd;
};

/// A request frame as the bytes that go on the line.
inline std::vector<std::uint8_t> Bytes(RequestFrame frame) {
    const std::size_t size = FinishFrame(frame.buffer, frame.n);
    return {frame.buffer.begin(), frame.buffer.begin() + static_cast<long>(size)};
}

}  // namespace korvand::sim::testing
