// The log's questions for the system on POSIX: the local UTC offset (tm_gmtoff) and the log file
// as a descriptor, opened without handing it to child processes.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <utility>

#include "log_file_handle.h"
#include "reading_log.h"

namespace korvand {

namespace {

std::error_code LastError() {
    // A call that failed without saying why still failed.
    return std::error_code(errno != 0 ? errno : EIO, std::generic_category());
}

}  // namespace

std::chrono::seconds LocalUtcOffset(std::chrono::system_clock::time_point at) {
    const std::time_t seconds =
        std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(at));
    std::tm local{};
    // Without a local time (far out of range) the row is still written, in UTC.
    if (::localtime_r(&seconds, &local) == nullptr) return std::chrono::seconds{0};
    return std::chrono::seconds{static_cast<std::chrono::seconds::rep>(local.tm_gmtoff)};
}

LogFile::LogFile(const std::filesystem::path& path, std::error_code& error) {
    m_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    error = m_fd < 0 ? LastError() : std::error_code();
}

LogFile::~LogFile() {
    // Every row was handed to the system when written; a failing close loses nothing of ours.
    if (m_fd >= 0) (void)::close(m_fd);
}

LogFile::LogFile(LogFile&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}

LogFile& LogFile::operator=(LogFile&& other) noexcept {
    if (this != &other) {
        if (m_fd >= 0) (void)::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

std::error_code LogFile::size(std::uint64_t& bytes) const {
    struct stat status {};
    if (::fstat(m_fd, &status) != 0) return LastError();
    bytes = static_cast<std::uint64_t>(status.st_size);
    return {};
}

std::error_code LogFile::readAt(std::uint64_t offset, char* data, std::size_t size,
                                std::size_t& got) const {
    for (;;) {
        const ssize_t n = ::pread(m_fd, data, size, static_cast<off_t>(offset));
        if (n >= 0) {
            got = static_cast<std::size_t>(n);
            return {};
        }
        if (errno != EINTR) return LastError();
    }
}

std::error_code LogFile::append(std::string_view bytes) {
    while (!bytes.empty()) {
        errno = 0;
        const ssize_t n = ::write(m_fd, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            // write() returning 0 for a non-empty buffer is a full device by another name.
            return n == 0 ? std::make_error_code(std::errc::no_space_on_device) : LastError();
        }
    }
    return {};
}

std::error_code LogFile::truncate(std::uint64_t size) {
    while (::ftruncate(m_fd, static_cast<off_t>(size)) != 0) {
        if (errno != EINTR) return LastError();
    }
    return {};
}

}  // namespace korvand
