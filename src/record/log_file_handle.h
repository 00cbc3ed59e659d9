#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace korvand {

/// An open log file, written only at its end: the descriptor's owner. Every call gives the
/// system's reason on failure. Platform file: reading_log_posix.cpp, reading_log_win32.cpp.
class LogFile {
public:
    /// Not open.
    LogFile() = default;
    /// Opens path for reading and appending, binary, created when missing, not inherited by child
    /// processes. Not open, with error set, on failure.
    LogFile(const std::filesystem::path& path, std::error_code& error);
    /// Closes the file.
    ~LogFile();
    LogFile(LogFile&& other) noexcept;
    LogFile& operator=(LogFile&& other) noexcept;
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    /// True while a file is open.
    bool isOpen() const noexcept { return m_fd >= 0; }
    /// The file's size in bytes.
    std::error_code size(std::uint64_t& bytes) const;
    /// Reads up to size bytes at offset into data; got is how many were read.
    std::error_code readAt(std::uint64_t offset, char* data, std::size_t size,
                           std::size_t& got) const;
    /// Writes all of bytes at the end of the file. On failure a part of them may be in the file.
    std::error_code append(std::string_view bytes);
    /// Cuts the file to size bytes.
    std::error_code truncate(std::uint64_t size);

private:
    int m_fd = -1;
};

/// Opens a log file for appending with only whole rows in it: a last row without its CRLF (a
/// write cut short by a crash or a full disk) is cut off. end is the size after that. Not open,
/// with error set, when the file cannot be opened, read or cut.
LogFile OpenWholeRows(const std::filesystem::path& path, std::uint64_t& end,
                      std::error_code& error);

}  // namespace korvand
