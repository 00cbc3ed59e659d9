#pragma once

// A program under test running as a child, its standard output and error on pipes, waited for
// with a deadline so that a hung child fails the test instead of hanging it. The descriptors are
// the simulator's UniqueFd (tools/sim), so the tests using this link korvand_sim.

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
#include <utility>
#include <vector>

#include "unique_fd.h"
#include "wait.h"

extern char** environ;

namespace korvand::testing {

/// What a child left: its exit status (128 + signal when killed by one) and all its output.
struct ChildResult {
    std::optional<int> status;  ///< nullopt: still running at the deadline
    std::string out;
    std::string err;
};

/// A started program; killed and reaped on destruction if it has not been reaped by then.
class ChildProgram {
public:
    /// Starts program (a path) with the arguments, standard input from /dev/null. Throws
    /// std::system_error when it cannot be started.
    ChildProgram(const std::string& program, const std::vector<std::string>& arguments) {
        auto [outRead, outWrite] = Pipe();
        auto [errRead, errWrite] = Pipe();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, outWrite.get(), STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, errWrite.get(), STDERR_FILENO);
        std::vector<std::string> words = {program};
        words.insert(words.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& word : words) {
            argv.push_back(word.data());
        }
        argv.push_back(nullptr);
        const int error = ::posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (error != 0) {
            m_pid = -1;
            throw std::system_error(error, std::generic_category(), "posix_spawn " + program);
        }
        // The writing ends go when this returns: only the child keeps them, so that its end is
        // the end of output.
        m_out = std::move(outRead);
        m_err = std::move(errRead);
    }

    ~ChildProgram() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            while (::waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
    }

    ChildProgram(const ChildProgram&) = delete;
    ChildProgram& operator=(const ChildProgram&) = delete;

    /// The next line of standard output (without the newline); nullopt at the deadline or when
    /// the output ends first.
    std::optional<std::string> readLine(std::chrono::milliseconds deadline = TestDeadline) {
        return nextLine(m_out, m_outText, m_lineStart, deadline);
    }

    /// The same for standard error.
    std::optional<std::string> readErrorLine(std::chrono::milliseconds deadline = TestDeadline) {
        return nextLine(m_err, m_errText, m_errLineStart, deadline);
    }

    /// Sends the signal, unless the child has been reaped already.
    void signal(int number) {
        if (m_pid > 0) {
            ::kill(m_pid, number);
        }
    }

    /// Waits for both outputs to end and the child to exit. The status is nullopt when either
    /// has not happened by the deadline (the child is then killed on destruction). The output
    /// is all of it, lines already read included.
    ChildResult finish(std::chrono::milliseconds deadline = TestDeadline) {
        const auto end = std::chrono::steady_clock::now() + deadline;
        while (pump(end)) {
        }
        ChildResult result;
        if (!m_out && !m_err && m_pid > 0) {
            // Both pipes closed: the child has exited or is about to; give it at least a second.
            int status = 0;
            const auto left = std::max<std::chrono::steady_clock::duration>(
                end - std::chrono::steady_clock::now(), std::chrono::seconds(1));
            const bool reaped = WaitUntil(
                [&] {
                    const pid_t got = ::waitpid(m_pid, &status, WNOHANG);
                    return got == m_pid || (got < 0 && errno != EINTR);
                },
                std::chrono::duration_cast<std::chrono::milliseconds>(left));
            if (reaped) {
                m_pid = -1;
                if (WIFEXITED(status)) {
                    result.status = WEXITSTATUS(status);
                } else if (WIFSIGNALED(status)) {
                    result.status = 128 + WTERMSIG(status);
                }
            }
        }
        result.out = m_outText;
        result.err = m_errText;
        return result;
    }

private:
    std::optional<std::string> nextLine(const UniqueFd& pipe, const std::string& text,
                                        std::size_t& start, std::chrono::milliseconds deadline) {
        const auto end = std::chrono::steady_clock::now() + deadline;
        for (;;) {
            const auto newline = text.find('\n', start);
            if (newline != std::string::npos) {
                std::string line = text.substr(start, newline - start);
                start = newline + 1;
                return line;
            }
            if (!pipe || !pump(end)) {
                return std::nullopt;
            }
        }
    }

    /// A pipe, both ends close-on-exec: reading end, writing end.
    static std::pair<UniqueFd, UniqueFd> Pipe() {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) {
            throw std::system_error(errno, std::generic_category(), "pipe2");
        }
        return {UniqueFd(ends[0]), UniqueFd(ends[1])};
    }

    /// Waits for either output and appends what came; false at the deadline or when both ended.
    bool pump(std::chrono::steady_clock::time_point end) {
        if (!m_out && !m_err) {
            return false;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        // A closed pipe is left out of the poll by its negative descriptor.
        pollfd fds[2] = {{m_out.get(), POLLIN, 0}, {m_err.get(), POLLIN, 0}};
        const int ready = ::poll(fds, 2, static_cast<int>(left.count()));
        if (ready < 0) {
            return errno == EINTR;
        }
        if (ready == 0) {
            return false;
        }
        Drain(fds[0], m_out, m_outText);
        Drain(fds[1], m_err, m_errText);
        return true;
    }

    /// Appends what one read of a ready pipe gives; closes the pipe at its end.
    static void Drain(const pollfd& watch, UniqueFd& fd, std::string& text) {
        if (watch.fd < 0 || watch.revents == 0) {
            return;
        }
        char bytes[4096];
        const ssize_t got = ::read(fd.get(), bytes, sizeof bytes);
        if (got > 0) {
            text.append(bytes, static_cast<std::size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            fd.reset();
        }
    }

    pid_t m_pid = -1;
    UniqueFd m_out;
    UniqueFd m_err;
    std::string m_outText;
    std::string m_errText;
    std::size_t m_lineStart = 0;
    std::size_t m_errLineStart = 0;
};

/// Runs program to its end and returns what it left.
inline ChildResult RunChild(const std::string& program, const std::vector<std::string>& arguments,
                            std::chrono::milliseconds deadline = TestDeadline) {
    ChildProgram child(program, arguments);
    return child.finish(deadline);
}

}  // namespace korvand::testing
