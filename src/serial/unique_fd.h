#pragma once

// A POSIX descriptor with one owner, closed when the owner goes, so that no early return or
// exception between an open and the hand-over can leak it.

#include <unistd.h>

#include <utility>

namespace korvand {

class UniqueFd {
public:
    UniqueFd() noexcept = default;
    /// Takes ownership of fd; a negative fd means none.
    explicit UniqueFd(int fd) noexcept : m_fd(fd < 0 ? -1 : fd) {}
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

    /// The descriptor, or -1.
    int get() const noexcept { return m_fd; }
    explicit operator bool() const noexcept { return m_fd >= 0; }

    /// Gives the descriptor up without closing it.
    int release() noexcept { return std::exchange(m_fd, -1); }

    /// Closes the descriptor held, if any, and takes fd.
    void reset(int fd = -1) noexcept {
        const int old = std::exchange(m_fd, fd < 0 ? -1 : fd);
        if (old >= 0) {
            // Linux releases the descriptor even when close reports an error, and there is
            // nothing to retry: the error is of the data, not of the descriptor.
            static_cast<void>(::close(old));
        }
    }

private:
    int m_fd = -1;
};

}  // namespace korvand
