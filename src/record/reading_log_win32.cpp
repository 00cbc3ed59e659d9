// The log's questions for the system on Windows: the local UTC offset (the CRT's 64-bit local
// time against its UTC inverse) and the log file as a CRT descriptor opened by its UTF-16 name.

#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#include <time.h>

#include <cerrno>
#include <climits>
#include <utility>

#include "log_file_handle.h"
#include "reading_log.h"

namespace korvand {

namespace {

std::error_code ErrnoError(int error) {
    // A call that failed without saying why still failed.
    return std::error_code(error != 0 ? error : EIO, std::generic_category());
}

}  // namespace

std::chrono::seconds LocalUtcOffset(std::chrono::system_clock::time_point at) {
    const __time64_t seconds = static_cast<__time64_t>(
        std::chrono::floor<std::chrono::seconds>(at).time_since_epoch().count());
    struct tm local {};
    // Without a local time (far out of range) the row is still written, in UTC.
    if (::_localtime64_s(&local, &seconds) != 0) return std::chrono::seconds{0};
    const __time64_t localAsUtc = ::_mkgmtime64(&local);
    if (localAsUtc == -1) return std::chrono::seconds{0};
    return std::chrono::seconds{static_cast<std::chrono::seconds::rep>(localAsUtc - seconds)};
}

LogFile::LogFile(const std::filesystem::path& path, std::error_code& error) {
    // _O_NOINHERIT: not inherited by child processes; _SH_DENYNO: others may read it meanwhile.
    const errno_t failed =
        ::_wsopen_s(&m_fd, path.c_str(), _O_RDWR | _O_CREAT | _O_APPEND | _O_BINARY | _O_NOINHERIT,
                    _SH_DENYNO, _S_IREAD | _S_IWRITE);
    if (failed != 0) m_fd = -1;
    error = failed != 0 ? ErrnoError(failed) : std::error_code();
}

LogFile::~LogFile() {
    // Every row was handed to the system when written; a failing close loses nothing of ours.
    if (m_fd >= 0) (void)::_close(m_fd);
}

LogFile::LogFile(LogFile&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}

LogFile& LogFile::operator=(LogFile&& other) noexcept {
    if (this != &other) {
        if (m_fd >= 0) (void)::_close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

std::error_code LogFile::size(std::uint64_t& bytes) const {
    const __int64 length = ::_filelengthi64(m_fd);
    if (length < 0) return ErrnoError(errno);
    bytes = static_cast<std::uint64_t>(length);
    return {};
}

std::error_code LogFile::readAt(std::uint64_t offset, char* data, std::size_t size,
                                std::size_t& got) const {
    if (::_lseeki64(m_fd, static_cast<__int64>(offset), SEEK_SET) < 0) return ErrnoError(errno);
    const int n = ::_read(m_fd, data, static_cast<unsigned>(size < INT_MAX ? size : INT_MAX));
    if (n < 0) return ErrnoError(errno);
    got = static_cast<std::size_t>(n);
    return {};
}

std::error_code LogFile::append(std::string_view bytes) {
    while (!bytes.empty()) {
        errno = 0;
        const unsigned piece =
            static_cast<unsigned>(bytes.size() < INT_MAX ? bytes.size() : INT_MAX);
        const int n = ::_write(m_fd, bytes.data(), piece);
        if (n <= 0) {
            // _write returning 0 for a non-empty buffer is a full device by another name.
            return n == 0 ? std::make_error_code(std::errc::no_space_on_device) : ErrnoError(errno);
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

std::error_code LogFile::truncate(std::uint64_t size) {
    const errno_t failed = ::_chsize_s(m_fd, static_cast<__int64>(size));
    return failed != 0 ? ErrnoError(failed) : std::error_code();
}

}  // namespace korvand
