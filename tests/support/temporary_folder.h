#pragma once

#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

namespace korvand::testing {

/// A folder of its own under /tmp for one test, removed with everything in it.
class TemporaryFolder {
public:
    /// Throws std::system_error when no folder can be made.
    explicit TemporaryFolder(const std::string& prefix = "korvand-test") {
        std::string pattern = "/tmp/" + prefix + "-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::system_error(errno, std::generic_category(), "mkdtemp");
        }
        m_path = pattern;
    }
    ~TemporaryFolder() {
        // What cannot be removed stays behind in /tmp; a destructor must not throw.
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

}  // namespace korvand::testing
