#include "pseudo_terminal.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>

namespace korvand::sim {

namespace {

[[noreturn]] void ThrowErrno(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace

PseudoTerminal OpenPseudoTerminal() {
    PseudoTerminal line;
    // Non-blocking: the device thread must never block on a line the panel does not read.
    line.master.reset(::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!line.master) {
        ThrowErrno("posix_openpt");
    }
    if (::grantpt(line.master.get()) != 0 || ::unlockpt(line.master.get()) != 0) {
        ThrowErrno("grantpt/unlockpt");
    }
    // ptsname() shares one buffer between threads; several devices may start at once.
    char name[128];
    if (const int error = ::ptsname_r(line.master.get(), name, sizeof name); error != 0) {
        throw std::system_error(error, std::generic_category(), "ptsname_r");
    }
    line.slavePath = name;
    line.slaveKeep.reset(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!line.slaveKeep) {
        ThrowErrno("open " + line.slavePath);
    }
    termios raw{};
    if (::tcgetattr(line.slaveKeep.get(), &raw) != 0) {
        ThrowErrno("tcgetattr");
    }
    ::cfmakeraw(&raw);
    if (::tcsetattr(line.slaveKeep.get(), TCSANOW, &raw) != 0) {
        ThrowErrno("tcsetattr");
    }
    return line;
}

void OwnedLink::pointAt(const std::string& target) {
    struct stat info {};
    if (::lstat(m_path.c_str(), &info) == 0) {
        if (!S_ISLNK(info.st_mode)) {
            throw std::system_error(std::make_error_code(std::errc::file_exists),
                                    m_path + " exists and is not a symbolic link");
        }
    } else if (errno != ENOENT) {
        ThrowErrno("lstat " + m_path);
    }
    // Several devices in one process may place links in the same folder at once.
    static std::atomic<unsigned> serial{0};
    std::string temporary;
    for (int attempt = 0;; ++attempt) {
        temporary = m_path + ".new-" + std::to_string(::getpid()) + "-" +
                    std::to_string(serial.fetch_add(1));
        if (::symlink(target.c_str(), temporary.c_str()) == 0) {
            break;
        }
        // A leftover of an earlier run may sit under that name; another name will do.
        if (errno != EEXIST || attempt == 100) {
            ThrowErrno("symlink " + temporary);
        }
    }
    if (::rename(temporary.c_str(), m_path.c_str()) != 0) {
        const int error = errno;
        // The temporary link is ours and of no use to anyone; a failed removal changes nothing.
        static_cast<void>(::unlink(temporary.c_str()));
        throw std::system_error(error, std::generic_category(), "rename to " + m_path);
    }
    m_target = target;
    m_placed = true;
}

void OwnedLink::remove() noexcept {
    if (!m_placed) {
        return;
    }
    m_placed = false;
    // Only our own link goes; someone may have put something else there meanwhile.
    char target[4096];
    const ssize_t size = ::readlink(m_path.c_str(), target, sizeof target);
    if (size >= 0 && std::string(target, static_cast<std::size_t>(size)) == m_target) {
        // A link that cannot be removed is left behind; a destructor must not throw.
        static_cast<void>(::unlink(m_path.c_str()));
    }
}

}  // namespace korvand::sim
