// The log's two questions for the system on Windows: the local UTC offset (the CRT's 64-bit
// local time against its UTC inverse) and opening the file by its UTF-16 name.

#include <time.h>

#include "reading_log.h"

namespace korvand {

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

std::FILE* OpenLogFile(const std::filesystem::path& path) {
    // "N": not inherited by child processes.
    return ::_wfopen(path.c_str(), L"a+bN");
}

}  // namespace korvand
