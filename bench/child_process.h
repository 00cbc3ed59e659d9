#pragma once

// Programs a benchmark starts: offscreen, with a runtime folder of their own, one stream read.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_support.h"

extern char** environ;

namespace korvand::bench {

// The environment of a child: offscreen, with a runtime folder of its own so that Qt has
// nothing to complain about on stderr.
class ChildEnvironment {
public:
    ChildEnvironment() {
        std::string pattern = std::filesystem::temp_directory_path() / "korvand-bench.XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
        }
        m_runtime = pattern;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string text = *entry;
            if (text.rfind("QT_QPA_PLATFORM=", 0) == 0 || text.rfind("XDG_RUNTIME_DIR=", 0) == 0) {
                continue;
            }
            m_strings.push_back(text);
        }
        m_strings.push_back("QT_QPA_PLATFORM=offscreen");
        m_strings.push_back("XDG_RUNTIME_DIR=" + m_runtime);
        for (std::string& text : m_strings) m_pointers.push_back(text.data());
        m_pointers.push_back(nullptr);
    }
    ~ChildEnvironment() {
        std::error_code ignored;
        std::filesystem::remove_all(m_runtime, ignored);
    }
    ChildEnvironment(const ChildEnvironment&) = delete;
    ChildEnvironment& operator=(const ChildEnvironment&) = delete;

    char** get() { return m_pointers.data(); }

private:
    std::string m_runtime;
    std::vector<std::string> m_strings;
    std::vector<char*> m_pointers;
};

// A program started by this one; ended with SIGTERM and reaped when it goes.
class Child {
public:
    /// Which of the child's streams this one reads; the others go to /dev/null.
    enum class Pipe { None, Out, Err };

    Child(ChildEnvironment& environment, const std::string& path,
          std::vector<std::string> arguments, Pipe pipe) {
        const bool pipeOut = pipe != Pipe::None;
        int fds[2] = {-1, -1};
        if (pipeOut && ::pipe2(fds, O_CLOEXEC) != 0) {
            throw std::runtime_error(std::string("pipe2: ") + std::strerror(errno));
        }
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        for (const int stream : {1, 2}) {
            if (pipeOut && stream == (pipe == Pipe::Out ? 1 : 2)) {
                ::posix_spawn_file_actions_adddup2(&actions, fds[1], stream);
            } else {
                ::posix_spawn_file_actions_addopen(&actions, stream, "/dev/null", O_WRONLY, 0);
            }
        }
        std::vector<std::string> argv{path};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        std::vector<char*> pointers;
        for (std::string& text : argv) pointers.push_back(text.data());
        pointers.push_back(nullptr);
        const int failed = ::posix_spawn(&m_pid, path.c_str(), &actions, nullptr, pointers.data(),
                                         environment.get());
        ::posix_spawn_file_actions_destroy(&actions);
        if (pipeOut) {
            ::close(fds[1]);
            m_out = fds[0];
        }
        if (failed != 0) {
            if (m_out >= 0) ::close(m_out);
            throw std::runtime_error("cannot start " + path + ": " + std::strerror(failed));
        }
    }
    ~Child() {
        if (m_pid > 0) {
            // Already gone is fine: the wait below reaps it either way.
            ::kill(m_pid, SIGTERM);
            int status = 0;
            while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
        if (m_out >= 0) ::close(m_out);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return m_pid; }

    bool alive() const {
        int status = 0;
        return ::waitpid(m_pid, &status, WNOHANG) == 0;
    }

    // Reads the piped stream until a line is complete; false at the deadline or EOF. The line
    // read, without its LF, goes to line when given.
    bool waitForLine(std::chrono::milliseconds deadline, std::string* line = nullptr) {
        if (line != nullptr) line->clear();
        const auto end = Clock::now() + deadline;
        char c = 0;
        while (Clock::now() < end) {
            pollfd watch{m_out, POLLIN, 0};
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
            if (::poll(&watch, 1, static_cast<int>(std::max<long long>(left.count(), 0))) <= 0) {
                continue;
            }
            const ssize_t got = ::read(m_out, &c, 1);
            if (got <= 0) return false;
            if (c == '\n') return true;
            if (line != nullptr) *line += c;
        }
        return false;
    }

private:
    pid_t m_pid = -1;
    int m_out = -1;
};

}  // namespace korvand::bench
