#pragma once

// A small file system of its own for a test, to fill and free as a real disk fills: a tmpfs
// mounted on a fresh folder. Mounting needs root (CI runs as root); elsewhere the test says why
// it was skipped.

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "temporary_folder.h"

namespace korvand::testing {

class SmallTmpfs {
public:
    /// Mounts a tmpfs of bytes (rounded up to pages) on a folder of its own.
    explicit SmallTmpfs(std::size_t bytes = 256 * 1024) : m_folder("korvand-tmpfs") {
        const std::string options = "size=" + std::to_string(bytes);
        if (::mount("tmpfs", m_folder.path().c_str(), "tmpfs", 0, options.c_str()) != 0) {
            m_why = std::string("cannot mount a tmpfs (needs root): ") + std::strerror(errno);
            return;
        }
        m_mounted = true;
    }
    ~SmallTmpfs() {
        free();
        // Lazily, so that a file a failed test left open does not keep the mount.
        if (m_mounted) (void)::umount2(m_folder.path().c_str(), MNT_DETACH);
    }
    SmallTmpfs(const SmallTmpfs&) = delete;
    SmallTmpfs& operator=(const SmallTmpfs&) = delete;

    /// True when mounted; otherwise why() says what stopped it.
    bool mounted() const { return m_mounted; }
    const std::string& why() const { return m_why; }
    const std::filesystem::path& path() const { return m_folder.path(); }

    /// Fills every free block with another file; false when it could not be written at all.
    bool fill() {
        const std::filesystem::path filler = m_folder.path() / "filler";
        const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd < 0) return false;
        const std::vector<char> block(4096, 'x');
        for (;;) {
            const ssize_t n = ::write(fd, block.data(), block.size());
            if (n <= 0 && errno != EINTR) break;
        }
        // A single byte at a time, for the last part of a block.
        while (::write(fd, block.data(), 1) == 1) {
        }
        ::close(fd);
        m_filled = true;
        return true;
    }
    /// Removes the filler again.
    void free() {
        if (!m_filled) return;
        std::error_code ignored;
        std::filesystem::remove(m_folder.path() / "filler", ignored);
        m_filled = false;
    }

private:
    TemporaryFolder m_folder;
    bool m_mounted = false;
    bool m_filled = false;
    std::string m_why;
};

}  // namespace korvand::testing
