// The output's system calls on POSIX: write(2), close(2), and poll(2) to see a pipe's reader go.

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <utility>

#include "output.h"

namespace korvand::ctl {

namespace {

std::error_code LastError() { return {errno, std::system_category()}; }

}  // namespace

void HoldStandardDescriptors() {
    for (int descriptor = 0; descriptor <= 2; ++descriptor) {
        if (::fcntl(descriptor, F_GETFD) != -1 || errno != EBADF) {
            continue;
        }
        // The lower numbers are open by now, so the open takes exactly this one, for the life of
        // the process. Should it fail, the number stays free as before: nothing better is left.
        static_cast<void>(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    }
}

const char* LineEnd() { return "\n"; }

bool IsReaderGone(const std::error_code& error) { return error == std::errc::broken_pipe; }

OutputFile::OutputFile(int descriptor, std::string name)
    : m_descriptor(descriptor), m_name(std::move(name)) {
    // SIGPIPE is a standard signal: setting it to be ignored cannot fail.
    static_cast<void>(std::signal(SIGPIPE, SIG_IGN));
}

OutputFile::~OutputFile() {
    if (m_descriptor >= 0) {
        // Only when an error unwinds past close(): that error is the one reported.
        static_cast<void>(::close(m_descriptor));
    }
}

void OutputFile::writeBytes(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(m_descriptor, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw OutputError(m_name, LastError());
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

bool OutputFile::readerGone() const {
    // A pipe or socket whose reading end is closed polls as an error; files and terminals never
    // do, and a terminal that hangs up sends SIGHUP instead.
    pollfd watch{m_descriptor, 0, 0};
    return ::poll(&watch, 1, 0) == 1 && (watch.revents & POLLERR) != 0;
}

void OutputFile::close() {
    const int descriptor = m_descriptor;
    m_descriptor = -1;
    // Linux closes the descriptor even when close reports an error: it is never retried. A
    // network file system reports a failed delayed write here.
    if (::close(descriptor) != 0 && errno != EINTR) {
        throw OutputError(m_name, LastError());
    }
}

}  // namespace korvand::ctl
