// The log's two questions for the system on POSIX: the local UTC offset (tm_gmtoff) and opening
// the file without handing it to child processes.

#include <ctime>

#include "reading_log.h"

namespace korvand {

std::chrono::seconds LocalUtcOffset(std::chrono::system_clock::time_point at) {
    const std::time_t seconds =
        std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(at));
    std::tm local{};
    // Without a local time (far out of range) the row is still written, in UTC.
    if (::localtime_r(&seconds, &local) == nullptr) return std::chrono::seconds{0};
    return std::chrono::seconds{static_cast<std::chrono::seconds::rep>(local.tm_gmtoff)};
}

std::FILE* OpenLogFile(const std::filesystem::path& path) {
    // "e": close-on-exec, so a program the panel starts does not keep the log open.
    return std::fopen(path.c_str(), "a+be");
}

}  // namespace korvand
