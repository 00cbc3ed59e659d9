// korvandctl --remote as a script runs it: the built program against a SCPI server on 127.0.0.1,
// its output, the messages the server received and the exit status.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "child_program.h"
#include "fake_scpi_server.h"
#include "json_line.h"

namespace korvand::ctl {
namespace {

using korvand::testing::ChildProgram;
using korvand::testing::ChildResult;
using korvand::testing::FakeScpiServer;
using korvand::testing::KorvandServer;
using Messages = std::vector<std::string>;

// Takes the arguments exactly as given. Cases that place --remote after the command or combine it
// with --port come through here, since Remote puts it in front.
ChildResult Ctl(const std::vector<std::string>& arguments) {
    return korvand::testing::RunChild(KORVANDCTL_PROGRAM, arguments);
}

/// korvandctl --remote address, then the arguments.
ChildResult Remote(const FakeScpiServer& server, const std::vector<std::string>& arguments) {
    std::vector<std::string> all = {"--remote", server.address()};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return Ctl(all);
}

// The final newline adds no empty line, so a header and three rows count as four; empty output
// gives an empty list.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST(KorvandctlRemoteRead, PrintsTheServersDigitsAsTheSerialPathDoes) {
    struct Case {
        const char* answer;  // MEAS:RAW?'s digits
        const char* line;
    };
    const Case cases[] = {
        {"0123 0005", "12.3 V  0.5 A"},    {"0000 0000", "0.0 V  0.0 A"},
        {"9999 1000", "999.9 V  100.0 A"}, {"1A23 0005", "?[1A23] V  0.5 A"},
        {"1a23 0005", "?[1A23] V  0.5 A"}, {"0001 FFFF", "0.1 V  ?[FFFF] A"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        FakeScpiServer server(KorvandServer({c.answer}));
        const ChildResult result = Remote(server, {"read"});
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, std::string(c.line) + "\n");
        EXPECT_EQ(result.err, "");
        // A successful read costs one query: the error queue is not asked when the answer holds
        // digits.
        EXPECT_EQ(server.received(), Messages{"MEAS:RAW?"});
        EXPECT_EQ(server.connections(), 1);
    }
}

TEST(KorvandctlRemoteRead, CsvAndJsonKeepTheirRowsAndTheCadence) {
    const std::vector<std::string> readings = {"0123 0005", "0040 0015", "001C 0020"};
    // Three groups follow the time: volts, amps and the raw digits. The first two may be empty but
    // cannot contain a comma, so a row with a missing voltage still matches with its fields in the
    // right places.
    const std::regex csvRow(R"(\d{4}-\d\d-\d\dT[0-9:.]+[+-]\d\d:\d\d,([^,]*),([^,]*),(.*))");
    // Entry i is what readings[i] must become; the C in the third voltage leaves no number, hence
    // the empty string.
    const std::vector<std::vector<std::string>> fields = {
        {"12.3", "0.5", "0123 0005"}, {"4.0", "1.5", "0040 0015"}, {"", "2.0", "001C 0020"}};
    for (const char* format : {"--csv", "--json"}) {
        SCOPED_TRACE(format);
        FakeScpiServer server(KorvandServer(readings));
        // Includes starting the program, so only a minimum can be concluded from it.
        const auto start = std::chrono::steady_clock::now();
        const ChildResult result =
            Remote(server, {"read", "--count", "3", "--interval", "100", format});
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(server.received(), Messages(3, "MEAS:RAW?"));
        // The third poll cannot go out before two intervals have passed.
        EXPECT_GE(took, std::chrono::milliseconds(200));

        std::vector<std::string> lines = Lines(result.out);
        if (std::string(format) == "--csv") {
            ASSERT_EQ(lines.size(), 4u) << result.out;
            EXPECT_EQ(lines[0], "time,volts,amps,raw");
            // With the header gone, CSV rows and JSON lines have the same count and the same index
            // into fields.
            lines.erase(lines.begin());
        }
        ASSERT_EQ(lines.size(), 3u) << result.out;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            SCOPED_TRACE(lines[i]);
            if (std::string(format) == "--csv") {
                std::smatch match;
                ASSERT_TRUE(std::regex_match(lines[i], match, csvRow));
                EXPECT_EQ(match[1], fields[i][0]);
                EXPECT_EQ(match[2], fields[i][1]);
                EXPECT_EQ(match[3], fields[i][2]);
            } else {
                const auto object = korvand::testing::ParseJsonLine(lines[i]);
                ASSERT_TRUE(object.has_value());
                // Only a voltage is ever missing in the table, so only this field needs the step
                // from empty to null.
                EXPECT_EQ(object->at("volts"), fields[i][0].empty() ? "null" : fields[i][0]);
                EXPECT_EQ(object->at("amps"), fields[i][1]);
                EXPECT_EQ(object->at("raw"), fields[i][2]);
            }
        }
    }
}

TEST(KorvandctlRemoteSet, SendsOnlyTheStepsGivenChecksErrorsThenConfirmsWithAReading) {
    struct Case {
        std::vector<std::string> arguments;
        Messages messages;
    };
    // The voltage goes first whatever the order of the options, and a set-point that was not named
    // sends no message. Turning off is one OUTP OFF, not the two zero set-points of the serial
    // path. The error query comes after the last step and before the reading, so one query covers
    // all the steps.
    const Case cases[] = {
        {{"set", "--voltage", "120", "--current", "30"},
         {"VOLT:RAW 120", "CURR:RAW 30", "SYST:ERR?", "MEAS:RAW?"}},
        {{"set", "--current", "255", "--voltage", "0"},
         {"VOLT:RAW 0", "CURR:RAW 255", "SYST:ERR?", "MEAS:RAW?"}},
        {{"set", "--current", "10"}, {"CURR:RAW 10", "SYST:ERR?", "MEAS:RAW?"}},
        {{"off"}, {"OUTP OFF", "SYST:ERR?", "MEAS:RAW?"}},
        // --remote after the command, as --port may be.
        {{"set", "--voltage", "7", "--remote"}, {"VOLT:RAW 7", "SYST:ERR?", "MEAS:RAW?"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.messages.front());
        // The reading is fixed and does not follow the set-points, so each case prints the same
        // 12.0 V and 1.2 A; what differs is the list of messages.
        FakeScpiServer server(KorvandServer({"0120 0012"}));
        std::vector<std::string> arguments = c.arguments;
        // A trailing --remote in the table marks where the address belongs. It is only known once
        // the server for this case exists, so it is added here.
        if (arguments.back() == "--remote") {
            arguments.push_back(server.address());
        } else {
            arguments.insert(arguments.begin(), {"--remote", server.address()});
        }
        const ChildResult result = Ctl(arguments);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, "12.0 V  1.2 A\n");
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(server.received(), c.messages);
    }
}

TEST(KorvandctlRemoteSet, AnErrorTheServerQueuesIsALinkFailureAndNoReadingIsPrinted) {
    // The steps get an empty reply, meaning no answer at all, as they are commands and not
    // queries. The refusal shows only when the tool asks for the error.
    FakeScpiServer server([](const std::string& message) -> FakeScpiServer::Reply {
        if (message == "SYST:ERR?") {
            return {"-221,\"Settings conflict\"\n"};
        }
        return {message == "MEAS:RAW?" ? "\"0000 0000\"\n" : ""};
    });
    const ChildResult result = Remote(server, {"set", "--voltage", "5", "--current", "6"});
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(Contains(result.err, "server " + server.address())) << result.err;
    EXPECT_TRUE(Contains(result.err, "-221,\"Settings conflict\"")) << result.err;
    // The run ends at the error: the reading this server would gladly give is never asked for.
    EXPECT_EQ(server.received(), (Messages{"VOLT:RAW 5", "CURR:RAW 6", "SYST:ERR?"}));
}

// An empty reading alone does not say why it is empty, so the tool asks the error queue and picks
// the status from the answer: -230 gives 3, as a silent device on the serial path does, and -240
// gives 1. CSV has its header out by then; JSON has none, so its output is empty.
TEST(KorvandctlRemoteExit, AnEmptyReadingIsThreeWhenSilentAndOneWhenTheDeviceLinkIsDown) {
    struct Case {
        int error;  // what the server queues with its ""
        std::vector<std::string> arguments;
        int status;
        const char* out;
        const char* says;
    };
    const Case cases[] = {
        {-230, {"read"}, 3, "", "no valid reading from server "},
        {-230, {"read", "--count", "5", "--csv"}, 3, "time,volts,amps,raw\n", "no valid reading"},
        {-230, {"set", "--voltage", "5"}, 3, "", "no valid reading"},
        {-230, {"off"}, 3, "", "no valid reading"},
        {-240, {"read"}, 1, "", "serial link is down (-240,\"Hardware error\")"},
        {-240, {"read", "--count", "5", "--json"}, 1, "", "serial link is down"},
        {-240, {"off"}, 1, "", "serial link is down"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.front() + " " + std::to_string(c.error));
        // No readings are given, so each MEAS:RAW? is answered with "" and the error is what the
        // following SYST:ERR? returns.
        FakeScpiServer server(KorvandServer({}, c.error));
        const ChildResult result = Remote(server, c.arguments);
        EXPECT_EQ(result.status, c.status) << result.err;
        EXPECT_EQ(result.out, c.out);
        EXPECT_TRUE(Contains(result.err, c.says)) << result.err;
        EXPECT_TRUE(Contains(result.err, server.address())) << result.err;
        const Messages received = server.received();
        // The last two messages are taken by iterator below; with fewer than two that would reach
        // before the beginning.
        ASSERT_GE(received.size(), 2u);
        // One poll only, and its "" explained by the error queue.
        EXPECT_EQ(Messages(received.end() - 2, received.end()),
                  (Messages{"MEAS:RAW?", "SYST:ERR?"}));
        // Even with --count 5 the first empty reading ends the run.
        EXPECT_EQ(std::count(received.begin(), received.end(), "MEAS:RAW?"), 1);
    }
}

TEST(KorvandctlRemoteExit, ARefusedConnectionIsOneNamingTheServerAndTheReason) {
    // Bound but not listening: a connection to it is refused at once.
    const UniqueFd closed = korvand::testing::LoopbackSocket();
    // The socket stays open to the end of the test, so no other program can take this port and
    // answer on it.
    const std::string address = korvand::testing::LoopbackAddress(closed);
    for (const char* command : {"read", "off"}) {
        SCOPED_TRACE(command);
        const ChildResult result = Ctl({"--remote", address, command});
        EXPECT_EQ(result.status, 1) << result.err;
        EXPECT_EQ(result.out, "");
        // Compared in full, so any further line on the error output fails as well. The reason is
        // the system's own text for ECONNREFUSED.
        EXPECT_EQ(result.err, "korvandctl: cannot connect to server " + address + ": " +
                                  std::strerror(ECONNREFUSED) + "\n");
    }
}

TEST(KorvandctlRemoteExit, AConnectionNotTakenWithinThreeSecondsIsOne) {
    // A listener whose queue is full drops further connection requests: the connect hangs.
    const UniqueFd listener = korvand::testing::LoopbackSocket();
    // With a backlog of 0 Linux still lets one finished connection wait, so the queue has to be
    // filled by the test before the tool tries.
    ASSERT_EQ(::listen(listener.get(), 0), 0);
    const std::string address = korvand::testing::LoopbackAddress(listener);
    // Takes that one place. Nobody calls accept, and the socket stays open until the test ends, so
    // the place is not given back.
    const UniqueFd filler(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in target{};
    socklen_t size = sizeof target;
    // Fetches the address the listener is bound to in the form connect takes; the text in address
    // is for the command line.
    ASSERT_EQ(::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&target), &size), 0);
    ASSERT_EQ(::connect(filler.get(), reinterpret_cast<sockaddr*>(&target), size), 0);

    const auto start = std::chrono::steady_clock::now();
    const ChildResult result = Ctl({"--remote", address, "read"});
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_EQ(result.out, "");
    // The limit is reported with the text of ETIMEDOUT, so running out of time reads like any
    // other failed connection.
    EXPECT_EQ(result.err, "korvandctl: cannot connect to server " + address + ": " +
                              std::strerror(ETIMEDOUT) + "\n");
    // A little below the 3 s limit to leave room for timer differences, yet long enough to show
    // that the tool really waited instead of failing at once.
    EXPECT_GE(took, std::chrono::milliseconds(2900));
}

TEST(KorvandctlRemoteExit, AServerThatClosesOrFallsSilentIsOneNamingTheServer) {
    struct Case {
        const char* name;
        // The text to send, then whether the server closes the connection afterwards. An empty
        // text without closing leaves the tool waiting until its own limit.
        FakeScpiServer::Reply reply;  // to MEAS:RAW?
        const char* says;
    };
    const Case cases[] = {
        {"closes mid-answer", {"\"0123", true}, " closed the connection"},
        {"closes without a word", {"", true}, " closed the connection"},
        {"never answers", {""}, " did not answer MEAS:RAW? within 3 s"},
        {"answers nonsense", {"1.5\n"}, " gave an answer korvandctl does not understand"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each message gets the same reply, whatever it asks. The capture by reference is fine
        // because the server is gone before the loop moves on to the next case.
        FakeScpiServer server([&](const std::string&) { return c.reply; });
        const ChildResult result = Remote(server, {"read", "--count", "3"});
        EXPECT_EQ(result.status, 1) << result.err;
        EXPECT_EQ(result.out, "");
        EXPECT_TRUE(Contains(result.err, "korvandctl: server " + server.address() + c.says))
            << result.err;
        // No second try and no error query: despite --count 3, the first bad answer ends the run.
        EXPECT_EQ(server.received(), Messages{"MEAS:RAW?"});
    }
}

TEST(KorvandctlRemoteExit, InterruptEndsAReadWaitingForTheServer) {
    // The first poll is answered, the second never: the interrupt must end that wait.
    int polls = 0;
    FakeScpiServer server([&](const std::string&) -> FakeScpiServer::Reply {
        return {++polls == 1 ? "\"0000 0000\"\n" : ""};
    });
    // An interval of 0 sends the second poll right after the first reading, so the test need not
    // wait for the cadence.
    ChildProgram child(KORVANDCTL_PROGRAM,
                       {"--remote", server.address(), "read", "--count", "5", "--interval", "0"});
    ASSERT_EQ(child.readLine(), "0.0 V  0.0 A");
    // The signal has to arrive while the tool waits for the answer. Two received messages show
    // that the second poll is out, and nothing will answer it.
    ASSERT_TRUE(korvand::testing::WaitUntil([&] { return server.received().size() == 2; }));
    // Measured from just before the signal, so the time the tool spent on its first reading does
    // not count.
    const auto start = std::chrono::steady_clock::now();
    child.signal(SIGINT);
    const ChildResult result = child.finish();
    EXPECT_EQ(result.status, 128 + SIGINT) << result.err;
    // Well before the 3 s answer limit would have ended it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
}

TEST(KorvandctlRemoteUsage, BadAddressesAndPortWithRemoteAreTwoAndConnectNowhere) {
    FakeScpiServer server(KorvandServer({"0000 0000"}));
    // The server's port without its host, used below to build addresses that are wrong only in
    // their form.
    const std::string port = server.address().substr(server.address().find(':') + 1);
    struct Case {
        std::vector<std::string> arguments;
        const char* named;
    };
    // Whichever of --port and --remote comes second is the one named. A port must be a number from
    // 1 to 65535, so 0 and 65536 are the nearest values outside. The last two addresses are good,
    // and it is the missing command or set-point that is refused.
    const Case cases[] = {
        {{"--remote", server.address(), "--port", "/dev/null", "read"}, "--port"},
        {{"--port", "/dev/null", "read", "--remote", server.address()}, "--remote"},
        {{"--remote", "127.0.0.1:0", "read"}, "127.0.0.1:0"},
        {{"--remote", "127.0.0.1:65536", "read"}, "127.0.0.1:65536"},
        {{"--remote", "127.0.0.1:", "read"}, "127.0.0.1:"},
        {{"--remote", "127.0.0.1:x1", "read"}, "127.0.0.1:x1"},
        {{"--remote", ":" + port, "read"}, "--remote"},
        {{"--remote", "[127.0.0.1]" + port, "read"}, "--remote"},
        {{"--remote", "", "read"}, "--remote"},
        {{"--remote", server.address()}, "read, set, off or run"},
        {{"--remote", server.address(), "set"}, "--voltage"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.named);
        const ChildResult result = Ctl(c.arguments);
        EXPECT_EQ(result.status, 2) << result.err;
        EXPECT_TRUE(Contains(result.err, c.named)) << result.err;
        EXPECT_EQ(result.out, "");
    }
    // One server stands behind all the cases, several of which give its real address, so a count
    // of 0 shows that the command line was refused before any connection was tried.
    EXPECT_EQ(server.connections(), 0);
}

}  // namespace
}  // namespace korvand::ctl
