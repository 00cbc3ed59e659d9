#pragma once

// The panel's side of a simulated device's line, and a folder for its links, for the simulator's
// own tests.

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "frames.h"
#include "temporary_folder.h"
#include "unique_fd.h"
#include "wait.h"

namespace korvand::sim::testing {

using korvand::testing::TestDeadline;

/// The panel's end of the line: the slave side of the pseudo-terminal, raw, as the port sets it.
/// Throws std::system_error when the line cannot be opened or set up.
class SlaveLine {
public:
    explicit SlaveLine(const std::string& path)
        : m_fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC)) {
        if (!m_fd) {
            throw std::system_error(errno, std::generic_category(), "open " + path);
        }
        termios raw{};
        if (::tcgetattr(m_fd.get(), &raw) != 0) {
            throw std::system_error(errno, std::generic_category(), "tcgetattr");
        }
        ::cfmakeraw(&raw);
        if (::tcsetattr(m_fd.get(), TCSANOW, &raw) != 0) {
            throw std::system_error(errno, std::generic_category(), "tcsetattr");
        }
    }
    int fd() const { return m_fd.get(); }

    /// Writes all bytes in one write; false if the line did not take them all.
    bool write(const std::vector<std::uint8_t>& bytes) {
        return ::write(m_fd.get(), bytes.data(), bytes.size()) ==
               static_cast<ssize_t>(bytes.size());
    }

    /// Sends a request frame with its checksum, as the panel does.
    bool send(const RequestFrame& frame) { return write(EncodeRequest(frame)); }

    /// The bytes of one read, once something arrives; empty at the deadline or on a hang-up.
    std::vector<std::uint8_t> readChunk(std::chrono::milliseconds deadline = TestDeadline) {
        pollfd fds{m_fd.get(), POLLIN, 0};
        if (::poll(&fds, 1, static_cast<int>(deadline.count())) <= 0 ||
            (fds.revents & POLLIN) == 0) {
            return {};
        }
        std::uint8_t bytes[256];
        const ssize_t got = ::read(m_fd.get(), bytes, sizeof bytes);
        if (got <= 0) {
            return {};
        }
        return {bytes, bytes + got};
    }

    /// Reads until count bytes have arrived or the deadline has passed.
    std::vector<std::uint8_t> readBytes(std::size_t count,
                                        std::chrono::milliseconds deadline = TestDeadline) {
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
        pollfd fds{m_fd.get(), POLLIN, 0};
        return ::poll(&fds, 1, 0) == 0;
    }

private:
    UniqueFd m_fd;
};

/// A folder for a test's links.
using korvand::testing::TemporaryFolder;

}  // namespace korvand::sim::testing
