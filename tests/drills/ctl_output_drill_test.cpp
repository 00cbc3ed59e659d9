// korvandctl's output where a user meets its failures: the real program on the simulated device,
// started by a real shell that sends its output to /dev/full or through a pipe into head.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "child_program.h"
#include "device_simulator.h"
#include "port_release.h"

namespace korvand::drills {
namespace {

using korvand::testing::ChildResult;
using korvand::testing::LeftExclusive;

/// Runs the shell script with $0 korvandctl and $1 ... the arguments, to its end or the deadline.
ChildResult Shell(const std::string& script, const std::vector<std::string>& arguments) {
    std::vector<std::string> words = {"-c", script, KORVANDCTL_PROGRAM};
    words.insert(words.end(), arguments.begin(), arguments.end());
    return korvand::testing::RunChild("/bin/bash", words);
}

// A full disk, and an output the shell closed: with it closed, the port must not take its place
// and get the program's text instead.
TEST(KorvandctlOutputDrill, UnwritableOutputEndsWithFourAndOneMessageAndFreesThePort) {
    struct Output {
        const char* redirection;
        const char* reason;
    };
    const Output outputs[] = {
        {"> /dev/full", "No space left on device"},
        {">&-", "Bad file descriptor"},
    };
    const std::vector<std::vector<std::string>> commands = {
        {"read", "--count", "3", "--csv"},
        {"read", "--count", "3", "--json"},
        {"read"},
        {"set", "--voltage", "120"},
        {"off"},
        {"--help"},
    };
    for (const Output& output : outputs) {
        for (const auto& command : commands) {
            SCOPED_TRACE(output.redirection + (" " + command.front() + " " + command.back()));
            sim::DeviceSimulator device;
            std::vector<std::string> arguments = {"--port", device.slavePath()};
            arguments.insert(arguments.end(), command.begin(), command.end());
            const ChildResult result =
                Shell(std::string(R"("$0" "$@" )") + output.redirection, arguments);
            EXPECT_EQ(result.status, 4) << result.err;
            EXPECT_EQ(result.err, std::string("korvandctl: cannot write standard output: ") +
                                      output.reason + "\n");
            EXPECT_EQ(LeftExclusive(device.slavePath()), false);
        }
    }
}

// A hundred readings take twenty seconds, a minute apart far longer: only ending at the closed
// pipe ends either within the deadline. The user's shell has SIGPIPE at its default, whatever
// this test process does with it; killed by it, korvandctl would leave the port exclusive.
TEST(KorvandctlOutputDrill, ClosedPipeEndsAtOnceQuietlyAndFreesThePort) {
    const std::vector<std::vector<std::string>> reads = {
        {"read", "--count", "100"},
        {"read", "--count", "100", "--csv"},
        {"read", "--count", "100", "--interval", "60000"},
    };
    for (const auto& read : reads) {
        SCOPED_TRACE(read.back());
        sim::DeviceSimulator device;
        std::vector<std::string> arguments = {"--port", device.slavePath()};
        arguments.insert(arguments.end(), read.begin(), read.end());
        const ChildResult result =
            Shell(R"(env --default-signal=PIPE "$0" "$@" | head -n 1; exit "${PIPESTATUS[0]}")",
                  arguments);
        ASSERT_TRUE(result.status.has_value()) << "still running at the deadline";
        EXPECT_EQ(*result.status, 141) << result.err;
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.out, read.back() == "--csv" ? "time,volts,amps,raw\n" : "0.0 V  0.0 A\n");
        EXPECT_EQ(LeftExclusive(device.slavePath()), false);
    }
}

}  // namespace
}  // namespace korvand::drills
