#pragma once

// The simulator's descriptors, each owned from the moment it exists, so that no early return or
// exception between opening a pseudo-terminal and starting the device can leak one.

#include <unistd.h>

#include <utility>

namespace korvand::sim {

/// Owns one file descriptor and closes it when destroyed or reset. Move-only.
class UniqueFd {
public:
    UniqueFd() noexcept = default;
    /// Takes ownership of fd (a negative value means none).
    explicit UniqueFd(int fd) noexcept : m_fd(fd) {}
    ~UniqueFd() { reset(); }

    UniqueFd(UniqueFd&& other) noexcept : m_fd(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            reset(other.release());
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    /// The descriptor, or -1 when none is owned.
    int get() const noexcept { return m_fd; }
    bool valid() const noexcept { return m_fd >= 0; }

    /// Gives the descriptor up without closing it.
    int release() noexcept { return std::exchange(m_fd, -1); }

    /// Closes the owned descriptor, if any, and takes fd instead.
    void reset(int fd = -1) noexcept {
        const int old = std::exchange(m_fd, fd);
        if (old >= 0) {
            // Nothing useful can be done about a failed close of a descriptor we give up anyway.
            static_cast<void>(::close(old));
        }
    }

private:
    int m_fd = -1;
};

}  // namespace korvand::sim
