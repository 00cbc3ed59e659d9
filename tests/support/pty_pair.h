#pragma once

// A pseudo-terminal for tests of the real port: the test drives the master side, the port opens
// the slave by its path.

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "unique_fd.h"
#include "wait.h"

namespace korvand::testing {

class PtyPair {
public:
    /// Opens a master and, as a keeper, one descriptor on the slave: with no slave open the master
    /// reads EIO, and the port under test comes and goes. Throws std::system_error on failure.
    PtyPair() : m_master(::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)) {
        if (!m_master) {
            throw std::system_error(errno, std::system_category(), "posix_openpt");
        }
        char name[128] = {};
        if (::grantpt(m_master.get()) != 0 || ::unlockpt(m_master.get()) != 0 ||
            ::ptsname_r(m_master.get(), name, sizeof name) != 0) {
            throw std::system_error(errno, std::system_category(), "pty slave");
        }
        m_slavePath = name;
        m_keeper.reset(::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
        if (!m_keeper) {
            throw std::system_error(errno, std::system_category(), "open slave");
        }
    }

    /// The path the port opens.
    const std::string& slavePath() const { return m_slavePath; }
    /// The test's own descriptor on the slave, for looking at the line state.
    int keeper() const { return m_keeper.get(); }
    int master() const { return m_master.get(); }

    /// Hangs the line up for the slave side, as a vanishing device would.
    void closeMaster() { m_master.reset(); }

    /// Reads from the master until count bytes have come or the deadline passed; returns what
    /// came.
    std::vector<std::uint8_t> readMaster(std::size_t count,
                                         std::chrono::steady_clock::duration limit = TestDeadline) {
        std::vector<std::uint8_t> got;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        std::uint8_t chunk[4096];
        while (got.size() < count && std::chrono::steady_clock::now() < deadline) {
            pollfd watch{m_master.get(), POLLIN, 0};
            if (::poll(&watch, 1, 100) <= 0) {
                continue;
            }
            const std::size_t want = std::min(sizeof chunk, count - got.size());
            const ssize_t n = ::read(m_master.get(), chunk, want);
            if (n > 0) {
                got.insert(got.end(), chunk, chunk + n);
            } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                break;
            }
        }
        return got;
    }

    /// Writes every byte to the master, as the device would send them. Returns success.
    bool writeMaster(const std::vector<std::uint8_t>& bytes) {
        std::size_t done = 0;
        const auto deadline = std::chrono::steady_clock::now() + TestDeadline;
        while (done < bytes.size() && std::chrono::steady_clock::now() < deadline) {
            const ssize_t n = ::write(m_master.get(), bytes.data() + done, bytes.size() - done);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
            } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                return false;
            } else {
                pollfd watch{m_master.get(), POLLOUT, 0};
                (void)::poll(&watch, 1, 100);
            }
        }
        return done == bytes.size();
    }

private:
    UniqueFd m_master;
    UniqueFd m_keeper;
    std::string m_slavePath;
};

/// Whether the thread is asleep inside poll(), seen from /proc; lets a test know that a waiter
/// really waits before it is woken.
inline bool IsBlockedInPoll(pid_t tid) {
    const std::string task = "/proc/self/task/" + std::to_string(tid);
    std::ifstream wchanFile(task + "/wchan");
    std::string wchan;
    wchanFile >> wchan;
    if (wchan.find("poll") != std::string::npos) {
        return true;
    }
    std::ifstream syscallFile(task + "/syscall");
    long number = -1;
    syscallFile >> number;
#if defined(SYS_poll)
    if (number == SYS_poll) {
        return true;
    }
#endif
#if defined(SYS_ppoll)
    if (number == SYS_ppoll) {
        return true;
    }
#endif
    return false;
}

}  // namespace korvand::testing
