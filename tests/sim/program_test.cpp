#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "child_program.h"
#include "frames.h"
#include "slave_line.h"

namespace korvand::sim {
namespace {

using korvand::testing::ChildResult;
using korvand::testing::TestDeadline;
using testing::SlaveLine;
using testing::TemporaryFolder;

constexpr int TestDeadlineMs = static_cast<int>(std::chrono::milliseconds(TestDeadline).count());

/// korvand-sim running as a child.
class Program : public korvand::testing::ChildProgram {
public:
    explicit Program(const std::vector<std::string>& arguments)
        : ChildProgram(KORVAND_SIM_PROGRAM, arguments) {}
};

// Sets 2.0 V and the highest current on the line; the answer to a poll shows they arrived.
void SetTwoVolts(SlaveLine& line) {
    ASSERT_TRUE(line.send(SetVoltageFrame(20)));
    ASSERT_TRUE(line.send(SetCurrentFrame(255)));
    ASSERT_TRUE(line.send(PollFrame()));
    ASSERT_EQ(line.readBytes(ReadingFrameSize).size(), ReadingFrameSize);
}

// The device behind the link still holds the set-points of SetTwoVolts: 2.0 V into 10 ohms is
// 0.2 A.
void ExpectTwoVoltsAt(const std::filesystem::path& link) {
    SlaveLine line(link.string());
    ASSERT_TRUE(line.send(PollFrame()));
    const auto reading = line.readBytes(ReadingFrameSize);
    ASSERT_EQ(reading.size(), ReadingFrameSize);
    EXPECT_EQ(ExamineReading8(reading.data()), (ReadingDigits{0, 0, 2, 0, 0, 0, 0, 2}));
}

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
    EXPECT_EQ(program.finish().status, 0);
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
        EXPECT_EQ(program.finish().status, 0);
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));
    }
    {
        std::ofstream(link) << "not a link";
        Program program({"--link", link.string()});
        const ChildResult result = program.finish();
        EXPECT_EQ(result.status, 1);
        EXPECT_NE(result.err.find("not a symbolic link"), std::string::npos) << result.err;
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
    EXPECT_EQ(program.finish().status, 0);
}

TEST(Program, ComesBackOnANewLineAndTheLinkFollows) {
    TemporaryFolder folder;
    const auto link = folder.path() / "ttyKORVAND";
    Program program({"--link", link.string(), "--vanish-after", "1.5", "--vanish-for", "0.3"});
    const auto first = program.readLine();
    ASSERT_TRUE(first.has_value());
    SlaveLine old(*first);
    // Before the vanish.
    ASSERT_NO_FATAL_FAILURE(SetTwoVolts(old));

    // The new line's path is printed once the link points at it.
    const auto second = program.readLine();
    ASSERT_TRUE(second.has_value());
    EXPECT_NE(*second, *first);
    EXPECT_EQ(std::filesystem::read_symlink(link), *second);
    EXPECT_TRUE(old.readChunk().empty());

    // The set-points sent before the vanish still hold.
    ExpectTwoVoltsAt(link);

    program.signal(SIGTERM);
    EXPECT_EQ(program.finish().status, 0);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));
}

// SIGUSR2 pulls the cable and plugs it back in; pulling it does not end the program, even where
// a timed hang-up would.
TEST(Program, SigusrTwoPullsTheCableAndPlugsItBackIn) {
    TemporaryFolder folder;
    const auto link = folder.path() / "ttyKORVAND";
    Program program({"--link", link.string(), "--vanish-after", "600"});
    const auto first = program.readLine();
    ASSERT_TRUE(first.has_value());
    SlaveLine old(*first);
    ASSERT_NO_FATAL_FAILURE(SetTwoVolts(old));

    program.signal(SIGUSR2);
    pollfd fds{old.fd(), POLLIN, 0};
    ASSERT_EQ(::poll(&fds, 1, TestDeadlineMs), 1);
    EXPECT_NE(fds.revents & (POLLHUP | POLLERR | POLLIN), 0);
    EXPECT_TRUE(old.readChunk().empty());
    EXPECT_TRUE(korvand::testing::WaitUntil(
        [&] { return !std::filesystem::exists(std::filesystem::symlink_status(link)); }));

    program.signal(SIGUSR2);
    const auto second = program.readLine();
    ASSERT_TRUE(second.has_value());
    EXPECT_NE(*second, *first);
    EXPECT_EQ(std::filesystem::read_symlink(link), *second);
    // The same device.
    ExpectTwoVoltsAt(link);

    program.signal(SIGTERM);
    EXPECT_EQ(program.finish().status, 0);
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
    EXPECT_EQ(program.finish().status, 0);
}

/// A reading in tenths of a volt and of an ampere.
struct Tenths {
    int volts;
    int amps;
};

/// Polls once; nullopt when no valid reading came back.
std::optional<Tenths> Poll(SlaveLine& line) {
    if (!line.send(PollFrame())) {
        return std::nullopt;
    }
    const auto bytes = line.readBytes(ReadingFrameSize);
    if (bytes.size() != ReadingFrameSize) {
        return std::nullopt;
    }
    const auto digits = ExamineReading8(bytes.data());
    if (!digits) {
        return std::nullopt;
    }
    const auto value = [&digits](std::size_t first) {
        return (*digits)[first] * 1000 + (*digits)[first + 1] * 100 + (*digits)[first + 2] * 10 +
               (*digits)[first + 3];
    };
    return Tenths{value(0), value(4)};
}

// A battery small enough to charge in seconds: at 14.4 V and 2.0 A it takes the current limit
// while its voltage climbs, then holds 14.4 V while the current falls off. Deadlines are wide;
// the charge itself takes a few seconds.
TEST(Program, ChargesABatteryFromConstantCurrentToConstantVoltage) {
    Program program(
        {"--load", "battery", "--capacity", "0.002", "--internal-ohms", "0.5", "--charge", "0.2"});
    const auto path = program.readLine();
    ASSERT_TRUE(path.has_value());
    SlaveLine line(*path);

    // Off, the terminals show the battery itself: 12.0 V at a fifth full.
    auto reading = Poll(line);
    ASSERT_TRUE(reading.has_value());
    EXPECT_EQ(reading->volts, 120);
    EXPECT_EQ(reading->amps, 0);

    ASSERT_TRUE(line.send(SetVoltageFrame(144)));
    ASSERT_TRUE(line.send(SetCurrentFrame(20)));
    std::vector<Tenths> readings;
    const auto next = [&] {
        reading = Poll(line);
        if (reading) {
            readings.push_back(*reading);
        }
        return reading.has_value();
    };
    ASSERT_TRUE(next());
    // 2.0 A through 0.5 ohms on top of 12.0 V, a little more if the machine dawdled since the
    // first poll.
    EXPECT_GE(readings.front().volts, 130);
    EXPECT_LT(readings.front().volts, 140);
    EXPECT_EQ(readings.front().amps, 20);

    const std::chrono::milliseconds charging = 6 * TestDeadline;
    EXPECT_TRUE(korvand::testing::WaitUntil(
        [&] { return next() && reading->volts > readings.front().volts; }, charging))
        << "the voltage never rose";
    EXPECT_TRUE(korvand::testing::WaitUntil(
        [&] { return next() && reading->volts == 144 && reading->amps < 20; }, charging))
        << "never reached constant voltage";
    EXPECT_TRUE(korvand::testing::WaitUntil([&] { return next() && reading->amps < 2; }, charging))
        << "the current never fell below 0.2 A";

    for (std::size_t i = 1; i < readings.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_GE(readings[i].volts, readings[i - 1].volts);
        EXPECT_LE(readings[i].volts, 144);
        // Below the set voltage only at the current limit; once there, the current only falls.
        if (readings[i].volts < 144) {
            EXPECT_EQ(readings[i].amps, 20);
        }
        if (readings[i - 1].volts == 144) {
            EXPECT_LE(readings[i].amps, readings[i - 1].amps);
        }
    }

    // Set below the battery, the supply takes nothing out: it shows the battery, no current.
    ASSERT_TRUE(line.send(SetVoltageFrame(120)));
    reading = Poll(line);
    ASSERT_TRUE(reading.has_value());
    EXPECT_GT(reading->volts, 140);
    EXPECT_EQ(reading->amps, 0);

    program.signal(SIGTERM);
    EXPECT_EQ(program.finish().status, 0);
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
        {"--volts-per-step", "nan"},
        {"--load", "inf"},
        {"--garbage", "0x10"},
        {"--corrupt-every", "+5"},
        {"--split-ms", "1e3"},
        {"--link", ""},
        {"--garbage"},
        {"--frobnicate"},
        {"-x"},
        {"stray"},
        {"--silent=yes"},
        {"--log=1"},
        {"--load", "battery"},
        {"--capacity", "1"},
        {"--load", "battery", "--capacity", "1", "--internal-ohms", "1", "--charge", "2"},
    };
    for (const auto& arguments : cases) {
        std::string words;
        for (const std::string& word : arguments) {
            words += word + " ";
        }
        SCOPED_TRACE(words);
        const ChildResult result = korvand::testing::RunChild(KORVAND_SIM_PROGRAM, arguments);
        EXPECT_EQ(result.status, 2);
        EXPECT_NE(result.err.find("korvand-sim: "), std::string::npos) << result.err;
        EXPECT_NE(result.err.find("Usage: korvand-sim"), std::string::npos) << result.err;
        EXPECT_EQ(result.out, "");
    }
}

// A leading zero is not octal: 010 garbage bytes are ten.
TEST(Program, ReadsWholeNumbersInDecimal) {
    Program program({"--garbage", "010"});
    const auto path = program.readLine();
    ASSERT_TRUE(path.has_value());
    SlaveLine line(*path);
    ASSERT_TRUE(line.send(PollFrame()));
    const auto bytes = line.readBytes(10 + ReadingFrameSize);
    ASSERT_EQ(bytes.size(), 10 + ReadingFrameSize);
    EXPECT_TRUE(ExamineReading8(bytes.data() + 10).has_value());
    program.signal(SIGTERM);
    EXPECT_EQ(program.finish().status, 0);
}

TEST(Program, PrintsItsVersion) {
    const ChildResult result = korvand::testing::RunChild(KORVAND_SIM_PROGRAM, {"--version"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "korvand-sim " KORVAND_VERSION "\n");
}

TEST(Program, HelpListsEveryOption) {
    Program program({"--help"});
    std::string text;
    while (const auto line = program.readLine()) {
        text += *line + "\n";
    }
    EXPECT_EQ(program.finish().status, 0);
    for (const char* option :
         {"--link", "--log", "--volts-per-step", "--amps-per-step", "--load", "--split-ms",
          "--corrupt-every", "--garbage", "--silent", "--vanish-after", "--vanish-for",
          "--vanish-every", "--ohms", "--capacity", "--internal-ohms", "--charge", "--help",
          "--version", "SIGUSR2"}) {
        EXPECT_NE(text.find(option), std::string::npos) << option;
    }
}

}  // namespace
}  // namespace korvand::sim
