#pragma once

// A program under test running as a child, its standard output and error on pipes, ended with a
// deadline so that a hung child fails the test instead of hanging it.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "wait.h"

extern char** environ;

namespace korvand::testing {

/// What a finished child left: its exit status (128 + signal when killed) and its output.
struct ChildResult {
    std::optional<int> status;  ///< nullopt: still running at the deadline (then killed)
    std::string out;
    std::string err;
};

class ChildProgram {
public:
    /// Starts program with the arguments. Throws std::system_error when it cannot be started.
    ChildProgram(const std::string& program, const std::vector<std::string>& arguments) {
        int out[2];
        int err[2];
        if (::pipe2(out, O_CLOEXEC) != 0) {
            throw std::system_error(errno, std::generic_category(), "pipe2");
        }
        if (::pipe2(err, O_CLOEXEC) != 0) {
            const int error = errno;
            ::close(out[0]);
            ::close(out[1]);
            throw std::system_error(error, std::generic_category(), "pipe2");
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
        std::vector<std::string> words = {program};
        words.insert(words.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& word : words) {
            argv.push_back(word.data());
        }
        argv.push_back(nullptr);
        const int error = ::posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        ::close(err[1]);
        m_out = out[0];
        m_err = err[0];
        if (error != 0) {
            m_pid = -1;
            ::close(m_out);
            ::close(m_err);
            throw std::system_error(error, std::generic_category(), "posix_spawn " + program);
        }
    }

    ~ChildProgram() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        ::close(m_out);
        ::close(m_err);
    }

    ChildProgram(const ChildProgram&) = delete;
    ChildProgram& operator=(const ChildProgram&) = delete;

    /// The next line of standard output (without the newline); nullopt at the deadline or when
    /// the output ends first.
    std::optional<std::string> readLine(std::chrono::milliseconds deadline = TestDeadline) {
        const auto end = std::chrono::steady_clock::now() + deadline;
        for (;;) {
            const auto newline = m_outText.find('\n', m_lineStart);
            if (newline != std::string::npos) {
                std::string line = m_outText.substr(m_lineStart, newline - m_lineStart);
                m_lineStart = newline + 1;
                return line;
            }
            if (m_outDone || !pump(end)) {
                return std::nullopt;
            }
        }
    }

    void signal(int number) {
        if (m_pid > 0) {
            ::kill(m_pid, number);
        }
    }

    /// Waits for both outputs to end and the child to exit. On the deadline the child is killed
    /// and the status is nullopt. The output is all of it, lines already read included.
    ChildResult finish(std::chrono::milliseconds deadline = TestDeadline) {
        const auto end = std::chrono::steady_clock::now() + deadline;
        while ((!m_outDone || !m_errDone) && pump(end)) {
        }
        ChildResult result;
        if (m_outDone && m_errDone && m_pid > 0) {
            // Both pipes closed: the child has exited or is about to.
            int status = 0;
            const bool reaped = WaitUntil(
                [&] {
                    const pid_t got = ::waitpid(m_pid, &status, WNOHANG);
                    return got == m_pid || got < 0;
                },
                std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::max(end - std::chrono::steady_clock::now(),
                             std::chrono::steady_clock::duration(std::chrono::seconds(1)))));
            if (reaped) {
                m_pid = -1;
                result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
        }
        result.out = m_outText;
        result.err = m_errText;
        return result;
    }

private:
    /// Waits for either output and appends what came; false at the deadline or when both ended.
    bool pump(std::chrono::steady_clock::time_point end) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        if (left.count() <= 0 || (m_outDone && m_errDone)) {
            return false;
        }
        pollfd fds[2] = {{m_outDone ? -1 : m_out, POLLIN, 0}, {m_errDone ? -1 : m_err, POLLIN, 0}};
        const int ready = ::poll(fds, 2, static_cast<int>(left.count()));
        if (ready < 0) {
            return errno == EINTR;
        }
        if (ready == 0) {
            return false;
        }
        drain(fds[0], m_out, m_outText, m_outDone);
        drain(fds[1], m_err, m_errText, m_errDone);
        return true;
    }

    static void drain(const pollfd& watch, int fd, std::string& text, bool& done) {
        if (watch.fd < 0 || watch.revents == 0) {
            return;
        }
        char bytes[4096];
        const ssize_t got = ::read(fd, bytes, sizeof bytes);
        if (got > 0) {
            text.append(bytes, static_cast<std::size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            done = true;
        }
    }

    pid_t m_pid = -1;
    int m_out = -1;
    int m_err = -1;
    std::string m_outText;
    std::string m_errText;
    std::size_t m_lineStart = 0;
    bool m_outDone = false;
    bool m_errDone = false;
};

/// Runs program to its end and returns what it left.
inline ChildResult RunChild(const std::string& program, const std::vector<std::string>& arguments,
                            std::chrono::milliseconds deadline = TestDeadline) {
    ChildProgram child(program, arguments);
    return child.finish(deadline);
}

}  // namespace korvand::testing
