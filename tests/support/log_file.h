#pragma once

// The tests' way to a log file: read it back with Python's csv module (a reader the log's code
// has no part in) and let it grow no further, as a full disk would. Needs KORVAND_PYTHON3, the
// interpreter's path, defined by the test target.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace korvand::testing {

/// A CSV file's rows, each field as it reads.
using Rows = std::vector<std::vector<std::string>>;

/// All of a file's bytes.
inline std::string ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

/// Reads a file with Python's csv module (strict: a malformed file fails the read). Python prints
/// each row on a line, each field as "x" and its UTF-8 bytes in hex, so nothing needs escaping.
inline Rows ReadCsv(const std::filesystem::path& path) {
    const std::string command =
        "'" + std::string(KORVAND_PYTHON3) +
        "' -c '"
        "import csv, sys\n"
        "with open(sys.argv[1], newline=\"\", encoding=\"utf-8\") as f:\n"
        "    for row in csv.reader(f, strict=True):\n"
        "        print(\" \".join(\"x\" + field.encode().hex() for field in row))\n"
        "' '" +
        path.string() + "'";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << "cannot start python3";
        return {};
    }
    std::string output;
    char buffer[4096];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
    const int status = ::pclose(pipe);
    EXPECT_EQ(status, 0) << "python's csv reader rejected " << path << ":\n" << ReadAll(path);

    Rows rows;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> row;
        std::istringstream fields(line);
        std::string field;
        while (fields >> field) {
            std::string bytes;
            for (std::size_t i = 1; i + 1 < field.size(); i += 2) {
                bytes += static_cast<char>(std::stoi(field.substr(i, 2), nullptr, 16));
            }
            row.push_back(bytes);
        }
        rows.push_back(row);
    }
    return rows;
}

/// Lets the log file grow no further, as a full disk would, for the length of a test.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        // Past the limit the kernel would otherwise kill the process instead of failing write().
        m_oldSignal = ::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &m_old);
        rlimit limit = m_old;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &m_old);
        ::signal(SIGXFSZ, m_oldSignal);
    }

private:
    rlimit m_old{};
    void (*m_oldSignal)(int) = nullptr;
};

}  // namespace korvand::testing
