#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "frames.h"
#include "slave_line.h"
#include "unique_fd.h"

extern char** environ;

namespace korvand::sim {
namespace {

using korvand::testing::TestDeadline;
using testing::SlaveLine;
using testing::TemporaryFolder;

constexpr int TestDeadlineMs = static_cast<int>(std::chrono::milliseconds(TestDeadline).count());

/// korvand-sim running as a child, its standard output and error on pipes.
class Program {
public:
    explicit Program(const std::vector<std::string>& arguments) {
        auto [outRead, outWrite] = Pipe();
        auto [errRead, errWrite] = Pipe();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, outWrite.get(), STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, errWrite.get(), STDERR_FILENO);
        std::vector<std::string> words = {KORVAND_SIM_PROGRAM};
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
            throw std::system_error(error, std::generic_category(), "posix_spawn");
        }
        // Only the child keeps the writing ends, so that its end is the end of output.
        m_out = std::move(outRead);
        m_err = std::move(errRead);
    }

    ~Program() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }

    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    /// The next line of standard output, or nullopt at the deadline or the end of output.
    std::optional<std::string> readLine(std::chrono::milliseconds deadline = TestDeadline) {
        const auto end = std::chrono::steady_clock::now() + deadline;
        for (;;) {
            if (const auto newline = m_outText.find('\n'); newline != std::string::npos) {
                std::string line = m_outText.substr(0, newline);
                m_outText.erase(0, newline + 1);
                return line;
            }
            if (!readMore(m_out.get(), m_outText, end)) {
                return std::nullopt;
            }
        }
    }

    void signal(int number) { ::kill(m_pid, number); }

    /// Waits until the program has ended (its output closed) and returns its exit status,
    /// or nullopt if it is still running at the deadline.
    std::optional<int> exitStatus(std::chrono::milliseconds deadline = TestDeadline) {
        const auto end = std::chrono::steady_clock::now() + deadline;
        std::string rest;
        while (readMore(m_out.get(), rest, end)) {
        }
        if (std::chrono::steady_clock::now() >= end) {
            return std::nullopt;
        }
        int status = 0;
        if (::waitpid(m_pid, &status, 0) != m_pid) {
            return std::nullopt;
        }
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    /// All of standard error; only once the program has ended.
    std::string errorText() {
        std::string text;
        while (readMore(m_err.get(), text, std::chrono::steady_clock::now() + TestDeadline)) {
        }
        return text;
    }

private:
    /// A pipe, both ends close-on-exec: reading end, writing end.
    static std::pair<UniqueFd, UniqueFd> Pipe() {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) {
            throw std::system_error(errno, std::generic_category(), "pipe2");
        }
        return {UniqueFd(ends[0]), UniqueFd(ends[1])};
    }

    /// Appends what one read gives; false at the end of output or at the deadline.
    static bool readMore(int fd, std::string& text, std::chrono::steady_clock::time_point end) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        pollfd fds{fd, POLLIN, 0};
        if (::poll(&fds, 1, static_cast<int>(left.count())) <= 0) {
            return false;
        }
        char bytes[512];
        const ssize_t got = ::read(fd, bytes, sizeof bytes);
        if (got <= 0) {
            return false;
        }
        text.append(bytes, static_cast<std::size_t>(got));
        return true;
    }

    pid_t m_pid = -1;
    UniqueFd m_out;
    UniqueFd m_err;
    std::string m_outText;
};

TEST(Program, AnswersAPollLogsItAndEndsCleanlyOnSigterm) {
    Program program({"--log", "--volts-per-step", "0.5", "--load=5"});
    const auto path = program.readLine();
    ASSERT_TRUE(path.has_value());
    ASSERT_TRUE(path->starts_with("/dev/pts/")) << *path;

    SlaveLine line(*path);
    ASSERT_TRUE(line.send(SetVoltageFrame(20)));
    ASSERT_TRUE(line.send(SetCurrentFrame(255)));
    ASSERT_TRUE(line.send(PollFrame()));
    const auto reading = line.readBytes(ReadingFrameSize);
    ASSERT_EQ(reading.size(), ReadingFrameSize);
    const auto digits = ExamineReading8(reading.data());
    ASSERT_TRUE(digits.has_value());
    // 20 steps of 0.5 V into 5 ohms: 10.0 V, 2.0 A.
    EXPECT_EQ(*digits, (ReadingDigits{0, 1, 0, 0, 0, 0, 2, 0}));

    bool pollLogged = false;
    while (!pollLogged) {
        const auto logLine = program.readLine();
        ASSERT_TRUE(logLine.has_value()) << "the poll never showed in the log";
        pollLogged = logLine->find("33 02 00 AB") != std::string::npos &&
                     logLine->find("poll") != std::string::npos;
    }

    program.signal(SIGTERM);
    EXPECT_EQ(program.exitStatus(), 0);
}

TEST(Program, EndsOnSigintAndRemovesItsLink) {
    TemporaryFolder folder;
    const auto link = folder.path() / "ttyKORVAND";
    {
        Program program({"--link", link.string()});
        const auto path = program.readLine();
        ASSERT_TRUE(path.has_value());
        EXPECT_EQ(std::filesystem::read_symlink(link), *path);
        program.signal(SIGINT);
        EXPECT_EQ(program.exitStatus(), 0);
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));
    }
    {
        std::ofstream(link) << "not a link";
        Program program({"--link", link.string()});
        EXPECT_EQ(program.exitStatus(), 1);
        EXPECT_NE(program.errorText().find("not a symbolic link"), std::string::npos);
        EXPECT_TRUE(std::filesystem::is_regular_file(link));
    }
}

TEST(Program, VanishesAndEndsByItself) {
    Program program({"--vanish-after", "0.3"});
    const auto path = program.readLine();
    ASSERT_TRUE(path.has_value());
    SlaveLine line(*path);
    // The hang-up reaches the open line, and the program then ends on its own.
    pollfd fds{line.fd(), POLLIN, 0};
    ASSERT_EQ(::poll(&fds, 1, TestDeadlineMs), 1);
    EXPECT_NE(fds.revents & (POLLHUP | POLLERR | POLLIN), 0);
    EXPECT_TRUE(line.readChunk(TestDeadline).empty());
    EXPECT_EQ(program.exitStatus(), 0);
}

TEST(Program, ComesBackOnANewLineAndTheLinkFollows) {
    TemporaryFolder folder;
    const auto link = folder.path() / "ttyKORVAND";
    Program program({"--link", link.string(), "--vanish-after", "1.5", "--vanish-for", "0.3"});
    const auto first = program.readLine();
    ASSERT_TRUE(first.has_value());
    SlaveLine old(*first);
    ASSERT_TRUE(old.send(SetVoltageFrame(20)));
    ASSERT_TRUE(old.send(SetCurrentFrame(255)));
    // The answer to a poll shows that the set-points arrived before the vanish.
    ASSERT_TRUE(old.send(PollFrame()));
    ASSERT_EQ(old.readBytes(ReadingFrameSize).size(), ReadingFrameSize);

    // The new line's path is printed once the link points at it.
    const auto second = program.readLine();
    ASSERT_TRUE(second.has_value());
    EXPECT_NE(*second, *first);
    EXPECT_EQ(std::filesystem::read_symlink(link), *second);
    EXPECT_TRUE(old.readChunk().empty());

    SlaveLine line(link.string());
    ASSERT_TRUE(line.send(PollFrame()));
    const auto reading = line.readBytes(ReadingFrameSize);
    ASSERT_EQ(reading.size(), ReadingFrameSize);
    // The set-points sent before the vanish still hold: 2.0 V into 10 ohms is 0.2 A.
    EXPECT_EQ(ExamineReading8(reading.data()), (ReadingDigits{0, 0, 2, 0, 0, 0, 0, 2}));

    program.signal(SIGTERM);
    EXPECT_EQ(program.exitStatus(), 0);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));
}

TEST(Program, VanishesAgainAndAgainWhenToldEvery) {
    TemporaryFolder folder;
    const auto link = folder.path() / "ttyKORVAND";
    Program program({"--link", link.string(), "--vanish-for=0.1", "--vanish-every=0.3"});
    auto path = program.readLine();
    ASSERT_TRUE(path.has_value());
    for (int cycle = 1; cycle <= 3; ++cycle) {
        SCOPED_TRACE(cycle);
        const auto next = program.readLine();
        ASSERT_TRUE(next.has_value());
        EXPECT_TRUE(next->starts_with("/dev/pts/")) << *next;
        EXPECT_NE(*next, *path);
        path = next;
    }
    program.signal(SIGTERM);
    EXPECT_EQ(program.exitStatus(), 0);
}

TEST(Program, RejectsBadOptionValuesWithExitCode2) {
    const std::vector<std::vector<std::string>> cases = {
        {"--volts-per-step", "abc"},
        {"--amps-per-step", "-1"},
        {"--load", "0"},
        {"--load", "1e999"},
        {"--split-ms", "1.5"},
        {"--corrupt-every", "-3"},
        {"--garbage", "x"},
        {"--vanish-after", ""},
        {"--vanish-for", "-1", "--vanish-after", "1"},
        {"--vanish-for", "1"},
        {"--vanish-every", "2"},
        {"--vanish-every", "2", "--vanish-for", "2"},
        {"--garbage"},
        {"--frobnicate"},
        {"--silent=yes"},
    };
    for (const auto& arguments : cases) {
        std::string words;
        for (const std::string& word : arguments) {
            words += word + " ";
        }
        SCOPED_TRACE(words);
        Program program(arguments);
        EXPECT_EQ(program.exitStatus(), 2);
        EXPECT_NE(program.errorText().find("korvand-sim: "), std::string::npos);
    }
}

TEST(Program, HelpListsEveryOption) {
    Program program({"--help"});
    std::string text;
    while (const auto line = program.readLine()) {
        text += *line + "\n";
    }
    EXPECT_EQ(program.exitStatus(), 0);
    for (const char* option : {"--link", "--log", "--volts-per-step", "--amps-per-step", "--load",
                               "--split-ms", "--corrupt-every", "--garbage", "--silent",
                               "--vanish-after", "--vanish-for", "--vanish-every", "--help"}) {
        EXPECT_NE(text.find(option), std::string::npos) << option;
    }
}

}  // namespace
}  // namespace korvand::sim
