// korvand-scpid as a service manager runs it: the built program without a display, on the device
// simulator's pseudo-terminal, reached by a SCPI client over a real socket on 127.0.0.1.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "../ctl/port_release.h"
#include "child_program.h"
#include "device_simulator.h"
#include "frames.h"
#include "log_file.h"
#include "port.h"
#include "sending.h"
#include "temporary_folder.h"
#include "unique_fd.h"
#include "wait.h"

namespace korvand {
namespace {

using korvand::sim::DeviceSimulator;
using korvand::testing::ChildProgram;
using korvand::testing::ChildResult;
using korvand::testing::TestDeadline;
using Bytes = std::vector<std::uint8_t>;

// FinishFrame() works on the buffer it is given, so a copy is finished and the caller's frame
// stays as it was. The length it returns cuts off the unused rest of the buffer, leaving the bytes
// to compare with what the device received.
Bytes Wire(const RequestFrame& frame) {
    FrameBuffer buffer = frame.buffer;
    const std::size_t length = FinishFrame(buffer, frame.n);
    return Bytes(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(length));
}

// Looks for a frame among those the device got, from index `from` on. A test takes the frame count
// before an action and passes it here, so that older frames cannot satisfy the check.
bool Received(const DeviceSimulator& device, const RequestFrame& frame, std::size_t from = 0) {
    const auto frames = device.frames();
    const Bytes wire = Wire(frame);
    // A start beyond the end is held to the end, giving an empty range and false.
    return std::any_of(frames.begin() + static_cast<std::ptrdiff_t>(std::min(from, frames.size())),
                       frames.end(), [&](const auto& received) { return received.bytes == wire; });
}

// A service has no display: a program that needed one would fail to start here.
void WithoutDisplay() {
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
}

/// A SCPI client on a real TCP connection: one line out, one line back.
class ScpiClient {
public:
    // A failure does not throw; it leaves connected() false, which the tests assert before they
    // send anything.
    explicit ScpiClient(int port) : m_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_connected = m_fd && ::connect(m_fd.get(), reinterpret_cast<const sockaddr*>(&address),
                                        sizeof address) == 0;
    }

    bool connected() const { return m_connected; }

    // MSG_NOSIGNAL turns a write to a closed connection into a false result, where SIGPIPE would
    // end the whole test program. A partly sent line counts as failed as well.
    bool send(const std::string& message) {
        const std::string line = message + "\n";
        return ::send(m_fd.get(), line.data(), line.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(line.size());
    }

    /// The next answer line; nullopt at the deadline or when the server closed.
    std::optional<std::string> answer() {
        // One end time for the whole answer, so a line arriving in small pieces cannot stretch the
        // wait.
        const auto end = std::chrono::steady_clock::now() + TestDeadline;
        for (;;) {
            // The buffer is searched before the socket is waited on. One recv() may bring two
            // lines; the second stays in m_input, and a poll() for it would wait in vain.
            const auto newline = m_input.find('\n');
            if (newline != std::string::npos) {
                std::string line = m_input.substr(0, newline);
                m_input.erase(0, newline + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            pollfd watch{m_fd.get(), POLLIN, 0};
            // The time left is tested before poll() because a negative timeout would make it wait
            // without end.
            if (left.count() <= 0 || ::poll(&watch, 1, static_cast<int>(left.count())) <= 0) {
                return std::nullopt;
            }
            char bytes[512];
            const ssize_t got = ::recv(m_fd.get(), bytes, sizeof bytes, 0);
            // 0 means the server closed the connection, a negative value an error. Either way no
            // complete line can be returned.
            if (got <= 0) return std::nullopt;
            m_input.append(bytes, static_cast<std::size_t>(got));
        }
    }

    // Answers are matched to queries by order alone, so an earlier answer must have been read
    // before the next query is asked. Commands such as "VOLT 12" give no line and go through
    // send().
    std::optional<std::string> ask(const std::string& query) {
        if (!send(query)) return std::nullopt;
        return answer();
    }

private:
    UniqueFd m_fd;
    bool m_connected = false;
    // Bytes received but not yet returned by answer(), possibly with the start of a later line.
    std::string m_input;
};

/// MEAS:VOLT? until it has a reading to answer with: before the panel has shown one it answers
/// "no value" at once, after that it waits for the next reading. nullopt at the deadline.
std::optional<std::string> MeasureVolts(ScpiClient& client) {
    std::optional<std::string> answer;
    // A missing answer ends the repetition too, since it means a failed send, a closed connection
    // or a deadline already used up.
    testing::WaitUntil([&] {
        answer = client.ask("MEAS:VOLT?");
        return !answer || *answer != "9.91E37";
    });
    return answer;
}

/// korvand-scpid started on the device with --listen 127.0.0.1:0, its start line read.
class Scpid {
public:
    // Starts the program and waits for its first line on the error output. That line is the sign
    // that the server is listening, and the one place where the port chosen by the system can be
    // learnt.
    Scpid(const DeviceSimulator& device, std::vector<std::string> more = {})
        : m_child(KORVAND_SCPID_PROGRAM, Arguments(device, std::move(more))) {
        // Without a line the text is empty and does not match below. The port then stays 0, which
        // each test asserts against before connecting.
        m_startLine = m_child.readErrorLine().value_or("");
        std::smatch match;
        static const std::regex Start(
            R"(korvand-scpid: serving SCPI at 127\.0\.0\.1:(\d+) on port (.+))");
        // The whole line must match. The first group is the TCP port and the second everything
        // after "on port ", here the path of the pseudo-terminal.
        if (std::regex_match(m_startLine, match, Start)) {
            m_port = std::stoi(match[1]);
            m_portLabel = match[2];
        }
    }

    ChildProgram& child() { return m_child; }
    const std::string& startLine() const { return m_startLine; }
    /// The TCP port served; 0 when the start line did not come.
    int port() const { return m_port; }
    const std::string& portLabel() const { return m_portLabel; }

private:
    // Port 0 lets the system pick a free one, so tests running side by side do not get in each
    // other's way. Options of a single test, such as --log, are added behind.
    static std::vector<std::string> Arguments(const DeviceSimulator& device,
                                              std::vector<std::string> more) {
        std::vector<std::string> arguments = {"--port", device.slavePath(), "--listen",
                                              "127.0.0.1:0"};
        arguments.insert(arguments.end(), more.begin(), more.end());
        return arguments;
    }

    ChildProgram m_child;
    std::string m_startLine;
    int m_port = 0;
    std::string m_portLabel;
};

TEST(KorvandScpid, ServesThePanelWithoutADisplay) {
    // Comes before Scpid is built, because its constructor already starts the program.
    WithoutDisplay();
    DeviceSimulator device;
    Scpid scpid(device);
    // finish() stands in the failure message and is evaluated only then, so a program that started
    // well is not ended here.
    ASSERT_NE(scpid.port(), 0) << scpid.startLine() << scpid.child().finish().err;
    EXPECT_EQ(scpid.portLabel(), device.slavePath());
    ScpiClient client(scpid.port());
    ASSERT_TRUE(client.connected());

    EXPECT_EQ(client.ask("*IDN?"), "Korvand,V1,0," KORVAND_VERSION);
    // The panel's start-up and then its poll.
    ASSERT_TRUE(device.waitForFrames(3, TestDeadline));
    // The order is fixed: voltage 0, current 0, then the first poll. These three are awaited
    // before any command is sent, so they hold nothing a client caused.
    const auto start = device.frames();
    EXPECT_EQ(start[0].bytes, Wire(SetVoltageFrame(0)));
    EXPECT_EQ(start[1].bytes, Wire(SetCurrentFrame(0)));
    EXPECT_EQ(start[2].bytes, Wire(PollFrame()));

    // Remembered while the output is off; sent when it goes on, as the panel's switch does.
    const std::size_t before = device.frames().size();
    ASSERT_TRUE(client.send("VOLT 12"));
    ASSERT_TRUE(client.send("CURR 1"));
    // The 12 comes from the panel's memory: the output is still off.
    EXPECT_EQ(client.ask("VOLT?"), "12");
    ASSERT_TRUE(client.send("OUTP ON"));
    EXPECT_EQ(client.ask("OUTP?"), "1");
    // The answer to OUTP? can arrive before the device has taken the frame, hence the wait.
    // Set-points are in tenths, so 12 V is 120.
    EXPECT_TRUE(testing::WaitUntil([&] { return device.voltageSetPoint() == 120; }));
    EXPECT_TRUE(Received(device, SetVoltageFrame(120), before));
    EXPECT_EQ(device.currentSetPoint(), 10);

    const std::optional<std::string> volts = MeasureVolts(client);
    ASSERT_TRUE(volts);
    // The pattern takes plain digits with an optional fraction, so "9.91E37" would fail here as
    // well.
    EXPECT_TRUE(std::regex_match(*volts, std::regex(R"(\d+(\.\d+)?)"))) << *volts;
    // Asked last, so that an error queued by one of the commands above would show.
    EXPECT_EQ(client.ask("SYST:ERR?"), "0,\"No error\"");
}

TEST(KorvandScpid, EndsOnSignalWithStatusZeroSendingNothingAndKeepingTheSetPoints) {
    // Each signal gets a new device and a new program, as the first round ends the one it started.
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(::strsignal(signal));
        WithoutDisplay();
        DeviceSimulator device;
        Scpid scpid(device);
        ASSERT_NE(scpid.port(), 0) << scpid.startLine();
        ScpiClient client(scpid.port());
        ASSERT_TRUE(client.connected());
        for (const char* message : {"VOLT 12", "CURR 1", "OUTP ON"}) {
            ASSERT_TRUE(client.send(message));
        }
        // The three messages before have no answer of their own. The server takes a connection's
        // lines in order, so this answer shows that they have been dealt with.
        EXPECT_EQ(client.ask("OUTP?"), "1");
        ASSERT_TRUE(testing::WaitUntil(
            [&] { return device.voltageSetPoint() == 120 && device.currentSetPoint() == 10; }));
        // Checked on both sides of the end: true while the program has the port, false once it is
        // gone. The second check alone could pass if the port had never been held.
        EXPECT_EQ(testing::LeftExclusive(device.slavePath()), true);

        // Frames from this index on reached the device after this moment, just before the signal.
        const std::size_t atSignal = device.frames().size();
        scpid.child().signal(signal);
        const ChildResult result = scpid.child().finish();
        EXPECT_EQ(result.status, 0) << result.err;
        // Nothing said after the start line: an ordinary end.
        EXPECT_EQ(result.err, scpid.startLine() + "\n");
        EXPECT_EQ(testing::LeftExclusive(device.slavePath()), false);

        // A frame of ours after everything the program wrote: once the device has it, the
        // program's last frames are in too.
        OpenResult opened = OpenPort(device.slavePath());
        // Opening works from here on because the program has ended and given the port back.
        ASSERT_TRUE(opened.port) << opened.error.message();
        ASSERT_TRUE(SetupPort(*opened.port));
        // 77 is a current the program was never told to set, so its arrival can only mean this
        // frame.
        SendFrame(*opened.port, SetCurrentFrame(77));
        ASSERT_TRUE(testing::WaitUntil([&] { return device.currentSetPoint() == 77; }));
        const auto frames = device.frames();
        // At most a poll tick already under way when the signal came: the set-points as they
        // were, never the output switched off or set to 0.
        const std::vector<Bytes> tick = {Wire(PollFrame()), Wire(SetCurrentFrame(10)),
                                         Wire(SetVoltageFrame(120))};
        ASSERT_GE(frames.size(), atSignal + 1);
        // The last frame is the test's own and is left out of the loop by i + 1.
        for (std::size_t i = atSignal; i + 1 < frames.size(); ++i) {
            EXPECT_NE(std::find(tick.begin(), tick.end(), frames[i].bytes), tick.end())
                << "frame " << i << " after the signal";
        }
        // At most one tick's worth of frames: with 20 frames at the signal and 23 now, 23 - 1 - 20
        // leaves 2 of the program's, within the 3 allowed.
        EXPECT_LE(frames.size() - 1 - atSignal, tick.size());
        // The test's frame set the current, so the voltage is the set-point that still shows what
        // the program left behind.
        EXPECT_EQ(device.voltageSetPoint(), 120);
    }
}

TEST(KorvandScpid, LogsThePanelsEventsToCsv) {
    WithoutDisplay();
    testing::TemporaryFolder folder("korvand-scpid");
    const std::filesystem::path file = folder.path() / "run.csv";
    DeviceSimulator device;
    {
        // The inner block ends the program and its client before the file is read, so the log is
        // finished by then.
        Scpid scpid(device, {"--log", file.string()});
        ASSERT_NE(scpid.port(), 0) << scpid.startLine();
        ScpiClient client(scpid.port());
        ASSERT_TRUE(client.connected());
        ASSERT_TRUE(client.send("VOLT 3"));
        ASSERT_TRUE(client.send("OUTP ON"));
        EXPECT_EQ(client.ask("OUTP?"), "1");
        // The second waits for a reading newer than itself, shown after the switch.
        ASSERT_TRUE(MeasureVolts(client));
        ASSERT_TRUE(client.ask("MEAS:VOLT?"));
        scpid.child().signal(SIGTERM);
        const ChildResult result = scpid.child().finish();
        EXPECT_EQ(result.status, 0) << result.err;
    }
    const testing::Rows rows = testing::ReadCsv(file);
    // The least that can be there is the header, the switching on and one reading. It also makes
    // the step past the header below valid.
    ASSERT_GE(rows.size(), 3u);
    EXPECT_EQ(rows[0], (std::vector<std::string>{"time", "event", "output", "voltage_setpoint",
                                                 "current_setpoint", "voltage", "current",
                                                 "voltage_digits", "current_digits", "detail",
                                                 "origin"}));
    // Finds a row by event, output state and voltage set-point (columns 1 to 3). The length is
    // tested first, so that a short row is passed over and not indexed past its end.
    const auto has = [&](const std::string& event, const std::string& output,
                         const std::string& voltage) {
        return std::any_of(rows.begin() + 1, rows.end(), [&](const auto& row) {
            return row.size() == 11 && row[1] == event && row[2] == output && row[3] == voltage;
        });
    };
    // The log has set-points in tenths like the device: VOLT 3 is written as 30.
    EXPECT_TRUE(has("output", "on", "30"));
    EXPECT_TRUE(has("reading", "on", "30"));
}

TEST(KorvandScpid, EndsWithStatusOneWhenItCannotStart) {
    WithoutDisplay();
    testing::TemporaryFolder folder("korvand-scpid");
    DeviceSimulator device;
    // A listening socket of the test's own holds the address.
    const UniqueFd holder(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // sin_port is still 0 from the initialisation, so the system picks a free port; getsockname()
    // below tells which.
    ASSERT_EQ(::bind(holder.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(holder.get(), 1), 0);
    ASSERT_EQ(::getsockname(holder.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string taken = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));

    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        std::string says;
    };
    // Each text is the expected beginning of the message. Where it stops early, the rest is left
    // open.
    const Case cases[] = {
        {"no such port",
         {"--port", (folder.path() / "ttyNone").string(), "--listen", "127.0.0.1:0"},
         "korvand-scpid: Cannot open port " + (folder.path() / "ttyNone").string() +
             ": No such file or directory. "},
        {"address in use",
         {"--port", device.slavePath(), "--listen", taken},
         "korvand-scpid: cannot serve SCPI at " + taken + ": "},
        {"log in a missing folder",
         {"--port", device.slavePath(), "--listen", "127.0.0.1:0", "--log",
          (folder.path() / "none" / "run.csv").string()},
         "korvand-scpid: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The device is shared by the cases, and an earlier one may have sent it frames, so the
        // count is compared and not tested for zero.
        const std::size_t framesBefore = device.frames().size();
        const ChildResult result = testing::RunChild(KORVAND_SCPID_PROGRAM, c.arguments);
        EXPECT_EQ(result.status, 1) << result.err;
        // Searching backwards from position 0 can match at the start only, so a result of 0 means
        // "begins with".
        EXPECT_EQ(result.err.rfind(c.says, 0), 0u) << result.err;
        // One line, and nothing served.
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        EXPECT_EQ(result.err.find("serving"), std::string::npos);
        // `what` is a char pointer; without the std::string the comparison would be of addresses.
        if (std::string(c.what) == "log in a missing folder") {
            // Found before the port was touched.
            EXPECT_EQ(device.frames().size(), framesBefore);
        }
    }
}

TEST(KorvandScpid, UsageErrorsEndWithStatusTwoBeforeTouchingThePort) {
    WithoutDisplay();
    DeviceSimulator device;
    // Wrong values stand beside wrong options: 70000 is above 65535, the highest TCP port, and
    // "--port" appears once with no value and once with an empty one.
    const std::vector<std::vector<std::string>> wrong = {
        {"--bogus"},
        {"--listen", "127.0.0.1:70000"},
        {"--listen", "not-an-address:5025"},
        {"--volts-per-step", "0"},
        {"--amps-per-step", "many"},
        {"--port"},
        {"--port", ""},
        {"extra"},
    };
    for (const auto& arguments : wrong) {
        SCOPED_TRACE(arguments.front() + (arguments.size() > 1 ? " " + arguments[1] : ""));
        // A usable port comes first, so that the arguments added behind it are the reason for the
        // refusal.
        std::vector<std::string> all = {"--port", device.slavePath()};
        all.insert(all.end(), arguments.begin(), arguments.end());
        const ChildResult result = testing::RunChild(KORVAND_SCPID_PROGRAM, all);
        EXPECT_EQ(result.status, 2) << result.err;
        EXPECT_NE(result.err.find("korvand-scpid --help"), std::string::npos) << result.err;
        // The complaint belongs on the error output; a script reading standard output gets
        // nothing.
        EXPECT_EQ(result.out, "");
    }
    // Checked after the loop, so one look covers all the wrong command lines.
    EXPECT_TRUE(device.frames().empty());

    // Help and version were asked for, so they go to standard output with status 0, and need no
    // port.
    const ChildResult help = testing::RunChild(KORVAND_SCPID_PROGRAM, {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--listen [ADDR:]PORT"), std::string::npos) << help.out;
    const ChildResult version = testing::RunChild(KORVAND_SCPID_PROGRAM, {"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "korvand-scpid " KORVAND_VERSION "\n");
}

}  // namespace
}  // namespace korvand
