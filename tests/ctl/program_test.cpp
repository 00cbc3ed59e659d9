// korvandctl as a script runs it: the built program against the device simulator on a
// pseudo-terminal, its output, the frames the device received and the exit status.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "child_program.h"
#include "device_simulator.h"
#include "frames.h"
#include "json_line.h"
#include "port.h"
#include "port_release.h"
#include "sending.h"
#include "wait.h"

namespace korvand::ctl {
namespace {

using korvand::sim::DeviceSimulator;
using korvand::sim::SimOptions;
using korvand::testing::ChildProgram;
using korvand::testing::ChildResult;
using korvand::testing::TestDeadline;
using Bytes = std::vector<std::uint8_t>;

// Each call is one complete run in a process of its own, so status, out and err belong together
// and nothing carries over to the next call except what the device simulator keeps.
ChildResult Ctl(const std::vector<std::string>& arguments) {
    return korvand::testing::RunChild(KORVANDCTL_PROGRAM, arguments);
}

/// The bytes of a request as they go on the line, checksum included.
Bytes Wire(const RequestFrame& frame) {
    // FinishFrame gets a copy, so the caller's const frame stays as it was built. The length it
    // returns cuts off whatever the buffer holds beyond the finished frame.
    FrameBuffer buffer = frame.buffer;
    const std::size_t length = FinishFrame(buffer, frame.n);
    return Bytes(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(length));
}

/// Every frame the device has received, from the first-th on.
std::vector<Bytes> FramesReceived(const DeviceSimulator& sim, std::size_t first = 0) {
    std::vector<Bytes> frames;
    // One snapshot serves both the loop bound and the elements, so a frame that arrives meanwhile
    // cannot make them disagree. If first is past the end, the result is simply empty.
    const auto received = sim.frames();
    for (std::size_t i = first; i < received.size(); ++i) {
        frames.push_back(received[i].bytes);
    }
    return frames;
}

// Splits at newlines without counting the final one as a further line: "a\nb\n" gives two lines,
// and so does "a\nb". Empty text gives none, so a line count alone does not show whether the last
// newline was written.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// A device that sends no readings of its own but still records frames and takes set-points. Tests
// use it either to leave the tool without an answer or to let an Answerer supply the digits.
SimOptions Silent() {
    SimOptions options;
    options.silent = true;
    return options;
}

/// Answers each poll that a silent device receives with the next of the given readings, so that
/// a test chooses the digits, those above 9 included.
class Answerer {
public:
    // The simulator is held by reference and used from the thread until the destructor has joined
    // it, so it must outlive this object. The tests declare the simulator first for that reason.
    Answerer(DeviceSimulator& sim, std::vector<ReadingDigits> answers)
        : m_sim(sim),
          m_answers(std::move(answers)),
          m_thread([this](std::stop_token stop) { run(stop); }) {}

    // Whether a reading could not be sent. The tests ask while the thread still runs, hence the
    // atomic; a false here means that a missing reading in the output was not caused by a failed
    // send.
    bool failed() const { return m_failed.load(); }

private:
    void run(const std::stop_token& stop) {
        const Bytes poll = Wire(PollFrame());
        // Counts the frames already looked at, while next counts the answers already used. They
        // differ as soon as a frame that is not a poll comes in, since such a frame uses up no
        // answer.
        std::size_t seen = 0;
        std::size_t next = 0;
        while (!stop.stop_requested()) {
            // Waits for one frame more than those handled. The 20 ms limit brings the loop back to
            // the stop check, so the jthread destructor, which requests the stop and joins, is not
            // held up when no frame comes.
            if (!m_sim.waitForFrames(seen + 1, std::chrono::milliseconds(20))) {
                continue;
            }
            const auto frames = m_sim.frames();
            for (std::size_t i = seen; i < frames.size(); ++i) {
                // Once the answers are used up, further polls stay unanswered and the index never
                // runs past the vector. With one answer and two polls, the second poll meets
                // silence.
                if (frames[i].bytes == poll && next < m_answers.size()) {
                    const auto reading = sim::ReadingFrame(m_answers[next++]);
                    try {
                        m_sim.sendRaw(Bytes(reading.begin(), reading.end()));
                    } catch (const std::exception&) {
                        // An exception that left the thread function would end the whole test
                        // process through std::terminate, so the failure is only noted here and
                        // left for the test to check.
                        m_failed.store(true);
                    }
                }
            }
            // Taken from the snapshot and not from the simulator again: a frame that arrived
            // during the loop is still above this count and is handled in the next round.
            seen = frames.size();
        }
    }

    DeviceSimulator& m_sim;
    std::vector<ReadingDigits> m_answers;
    std::atomic<bool> m_failed{false};
    std::jthread m_thread;  // last: starts once the rest is ready
};

// The first four digits are the voltage and the last four the current, both in tenths: 0,1,2,3
// becomes 12.3 and 1,0,0,0 becomes 100.0. A digit above 9 turns its own quantity into ?[...] with
// the digits in hexadecimal, 10 as A, while the other quantity still prints as a number.
TEST(KorvandctlRead, PrintsOneReadingAfterOnePollAsPlainText) {
    struct Case {
        ReadingDigits digits;
        const char* line;
    };
    const Case cases[] = {
        {{0, 1, 2, 3, 0, 0, 0, 5}, "12.3 V  0.5 A"},
        {{0, 0, 0, 0, 0, 0, 0, 0}, "0.0 V  0.0 A"},
        {{9, 9, 9, 9, 1, 0, 0, 0}, "999.9 V  100.0 A"},
        {{1, 10, 2, 3, 0, 0, 0, 5}, "?[1A23] V  0.5 A"},
        {{0, 0, 0, 1, 15, 15, 15, 15}, "0.1 V  ?[FFFF] A"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        DeviceSimulator sim(Silent());
        Answerer answerer(sim, {c.digits});
        const ChildResult result = Ctl({"--port", sim.slavePath(), "read"});
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, std::string(c.line) + "\n");
        EXPECT_EQ(result.err, "");
        // The whole list is compared, so a second poll or any other frame would fail the case just
        // as a missing one would.
        EXPECT_EQ(FramesReceived(sim), std::vector<Bytes>{Wire(PollFrame())});
        EXPECT_FALSE(answerer.failed());
    }
}

// Three readings with a digit above 9 in the last: the formats must keep it apart from a number.
const std::vector<ReadingDigits> ThreeReadings = {
    {0, 1, 2, 3, 0, 0, 0, 5}, {0, 0, 4, 0, 0, 0, 1, 5}, {0, 0, 1, 12, 0, 0, 2, 0}};

// What one of the three readings must look like in CSV and JSON alike. The raw digits stay
// complete even where volts is empty, so a reading that is no number can still be recognised.
struct ExpectedRow {
    std::string volts;  // as the output writes it; empty when not representable
    std::string amps;
    std::string raw;
};
// Row i belongs to ThreeReadings[i]. In the last, the voltage digits 0,0,1,12 give 001C and no
// number, while its current digits 0,0,2,0 still give 2.0.
const std::vector<ExpectedRow> ThreeRows = {
    {"12.3", "0.5", "0123 0005"}, {"4.0", "1.5", "0040 0015"}, {"", "2.0", "001C 0020"}};

// Local time with milliseconds and a numeric offset, as in 2001-02-03T04:05:06.789+01:00. A
// trailing Z or a missing offset does not match.
const std::regex LocalTime(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d)");

/// Runs read --count 3 --interval 100 with the format flag; checks what every format shares.
ChildResult ReadThree(const std::string& formatFlag) {
    DeviceSimulator sim(Silent());
    Answerer answerer(sim, ThreeReadings);
    // The measured time also covers starting and ending the process, so it can only prove a lower
    // bound for the cadence, never an upper one.
    const auto start = std::chrono::steady_clock::now();
    ChildResult result =
        Ctl({"--port", sim.slavePath(), "read", "--count", "3", "--interval", "100", formatFlag});
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    // Exactly three polls: one per reading, none repeated and none sent after the last reading.
    EXPECT_EQ(FramesReceived(sim), std::vector<Bytes>(3, Wire(PollFrame())));
    // The third poll cannot go out before two intervals have passed.
    EXPECT_GE(took, std::chrono::milliseconds(200));
    EXPECT_FALSE(answerer.failed());
    return result;
}

TEST(KorvandctlRead, CsvHasAHeaderAndOneRowPerReadingInOrder) {
    const ChildResult result = ReadThree("--csv");
    const std::vector<std::string> lines = Lines(result.out);
    // The header and three rows. This has to stop the test on failure, because the lines are
    // indexed below without a further check.
    ASSERT_EQ(lines.size(), 4u) << result.out;
    EXPECT_EQ(lines[0], "time,volts,amps,raw");
    std::string previousTime;
    for (std::size_t i = 0; i < ThreeRows.size(); ++i) {
        SCOPED_TRACE(lines[i + 1]);
        std::vector<std::string> fields;
        std::istringstream row(lines[i + 1]);
        for (std::string field; std::getline(row, field, ',');) {
            fields.push_back(field);
        }
        // getline drops an empty last field; none is expected, but keep the count honest.
        if (!lines[i + 1].empty() && lines[i + 1].back() == ',') {
            fields.emplace_back();
        }
        ASSERT_EQ(fields.size(), 4u);
        EXPECT_TRUE(std::regex_match(fields[0], LocalTime)) << fields[0];
        // Comparing the text is enough to compare the times: each field has a fixed width and the
        // largest unit comes first, so the order holds while the offset stays the same. The first
        // row is compared with an empty string, which nothing sorts before.
        EXPECT_GE(fields[0], previousTime);
        previousTime = fields[0];
        // In the third row this field is empty, which the split keeps as a field: "time,,2.0,001C
        // 0020" still has four.
        EXPECT_EQ(fields[1], ThreeRows[i].volts);
        EXPECT_EQ(fields[2], ThreeRows[i].amps);
        EXPECT_EQ(fields[3], ThreeRows[i].raw);
    }
}

TEST(KorvandctlRead, JsonIsOneValidObjectPerLineInOrder) {
    const ChildResult result = ReadThree("--json");
    const std::vector<std::string> lines = Lines(result.out);
    ASSERT_EQ(lines.size(), 3u) << result.out;
    std::string previousTime;
    for (std::size_t i = 0; i < ThreeRows.size(); ++i) {
        SCOPED_TRACE(lines[i]);
        const auto object = korvand::testing::ParseJsonLine(lines[i]);
        // Stops the test when the line is not valid JSON, since the optional is dereferenced from
        // here on.
        ASSERT_TRUE(object.has_value());
        // With the count fixed at four and each of the four keys read below, an additional key
        // fails here and a missing one makes at() throw.
        EXPECT_EQ(object->size(), 4u);
        EXPECT_TRUE(std::regex_match(object->at("time"), LocalTime));
        EXPECT_GE(object->at("time"), previousTime);
        previousTime = object->at("time");
        // The parser hands values back as text, so the number 12.3 is compared as "12.3". A
        // voltage that is not representable is an empty field in CSV but must be null in JSON;
        // this maps the shared table to the latter.
        const auto numberOrNull = [](const std::string& text) {
            return text.empty() ? std::string("null") : text;
        };
        EXPECT_EQ(object->at("volts"), numberOrNull(ThreeRows[i].volts));
        EXPECT_EQ(object->at("amps"), numberOrNull(ThreeRows[i].amps));
        EXPECT_EQ(object->at("raw"), ThreeRows[i].raw);
    }
}

// The expected lines follow from the model: 120 steps are 12.0 V, which drive 1.2 A into 10 ohms,
// below the 3.0 A that 30 steps allow. With a current set-point of 0 nothing flows, so even 255
// voltage steps read 0.0 V. The second case names the current first and still expects the voltage
// frame first.
TEST(KorvandctlSet, SendsVoltageThenCurrentAsThePanelDoesThenConfirmsWithAPoll) {
    struct Case {
        std::vector<std::string> arguments;  // after the port
        std::vector<Bytes> frames;
        int voltage;
        int current;
        const char* line;  // the device model: 0.1 V and 0.1 A a step into 10 ohms
    };
    const Case cases[] = {
        {{"set", "--voltage", "120", "--current", "30"},
         {Wire(SetVoltageFrame(120)), Wire(SetCurrentFrame(30)), Wire(PollFrame())},
         120,
         30,
         "12.0 V  1.2 A"},
        {{"set", "--current", "255", "--voltage", "200"},
         {Wire(SetVoltageFrame(200)), Wire(SetCurrentFrame(255)), Wire(PollFrame())},
         200,
         255,
         "20.0 V  2.0 A"},
        {{"set", "--current", "10"},
         {Wire(SetCurrentFrame(10)), Wire(PollFrame())},
         0,
         10,
         "0.0 V  0.0 A"},
        {{"set", "--voltage", "255"},
         {Wire(SetVoltageFrame(255)), Wire(PollFrame())},
         255,
         0,
         "0.0 V  0.0 A"},
        {{"set", "--voltage", "0", "--current", "0"},
         {Wire(SetVoltageFrame(0)), Wire(SetCurrentFrame(0)), Wire(PollFrame())},
         0,
         0,
         "0.0 V  0.0 A"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // This device answers polls itself from its set-points, so the printed line shows that the
        // values took effect and not just that frames were sent.
        DeviceSimulator sim;
        std::vector<std::string> arguments = {"--port", sim.slavePath()};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const auto start = std::chrono::steady_clock::now();
        const ChildResult result = Ctl(arguments);
        // The last frame of each case is the poll, so frames.size() - 1 is the number of set-point
        // frames, each with its pause: two of them need at least 40 ms, one needs 20 ms.
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, std::string(c.line) + "\n");
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(FramesReceived(sim), c.frames);
        // Each set-point frame is followed by the panel's 20 ms pause before anything else goes.
        EXPECT_GE(took, std::chrono::milliseconds(20) * static_cast<int>(c.frames.size() - 1));
        // Read from the device itself. A set-point the command did not name must still be 0, its
        // value in a new simulator.
        EXPECT_EQ(sim.voltageSetPoint(), c.voltage);
        EXPECT_EQ(sim.currentSetPoint(), c.current);
    }
}

TEST(KorvandctlSet, PortMayFollowTheCommand) {
    DeviceSimulator sim;
    const ChildResult result = Ctl({"set", "--voltage", "50", "--port", sim.slavePath()});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(sim.voltageSetPoint(), 50);
}

TEST(KorvandctlOff, ZerosBothSetPointsThenConfirmsWithAPoll) {
    DeviceSimulator sim;
    {
        // Set-points left by someone else, through the same port code the panel uses.
        OpenResult opened = OpenPort(sim.slavePath());
        ASSERT_NE(opened.port, nullptr) << opened.error;
        ASSERT_TRUE(SetupPort(*opened.port));
        SendFrame(*opened.port, SetVoltageFrame(100));
        SendFrame(*opened.port, SetCurrentFrame(50));
        // The result is dropped because the wait on the next line is the real proof: it looks at
        // what the device received, not at what left this side. The port closes at the end of the
        // block, and must, or the tool would find it in use.
        static_cast<void>(opened.port->finishPendingWrite(WriteCompletionLimit));
        ASSERT_TRUE(sim.waitForFrames(2, TestDeadline));
    }
    // Both have to be above zero first, otherwise the zeros checked after the command would prove
    // nothing.
    ASSERT_EQ(sim.voltageSetPoint(), 100);
    ASSERT_EQ(sim.currentSetPoint(), 50);

    const ChildResult result = Ctl({"--port", sim.slavePath(), "off"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "0.0 V  0.0 A\n");
    EXPECT_EQ(result.err, "");
    // Skips the two frames sent by the test itself, so that only the tool's own are compared.
    EXPECT_EQ(FramesReceived(sim, 2),
              (std::vector<Bytes>{Wire(SetVoltageFrame(0)), Wire(SetCurrentFrame(0)),
                                  Wire(PollFrame())}));
    EXPECT_EQ(sim.voltageSetPoint(), 0);
    EXPECT_EQ(sim.currentSetPoint(), 0);
}

// The first unanswered poll ends the run, so even --count 5 puts a single poll on the line. The
// CSV header is out by then, and a set-point sent before the poll stays in force: the device keeps
// the 5 although the tool reports failure.
TEST(KorvandctlExit, SilentDeviceIsThreeAfterTheFramesWentOut) {
    struct Case {
        std::vector<std::string> arguments;
        std::vector<Bytes> frames;
        int voltage;
        const char* out;  // no reading
    };
    const Case cases[] = {
        {{"read"}, {Wire(PollFrame())}, 0, ""},
        {{"read", "--count", "5", "--csv"}, {Wire(PollFrame())}, 0, "time,volts,amps,raw\n"},
        {{"set", "--voltage", "5"}, {Wire(SetVoltageFrame(5)), Wire(PollFrame())}, 5, ""},
        {{"off"}, {Wire(SetVoltageFrame(0)), Wire(SetCurrentFrame(0)), Wire(PollFrame())}, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.front() + " " + std::to_string(c.frames.size()));
        DeviceSimulator sim(Silent());
        std::vector<std::string> arguments = {"--port", sim.slavePath()};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const ChildResult result = Ctl(arguments);
        EXPECT_EQ(result.status, 3) << result.err;
        EXPECT_NE(result.err.find(sim.slavePath()), std::string::npos) << result.err;
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(FramesReceived(sim), c.frames);
        EXPECT_EQ(sim.voltageSetPoint(), c.voltage);
    }
}

TEST(KorvandctlExit, PortThatCannotBeOpenedIsOneNamingThePort) {
    // A writable array and not a string literal, because mkdtemp puts the name it chose in place
    // of the X characters.
    char pattern[] = "/tmp/korvandctl-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::filesystem::path dir = pattern;
    const std::string plainFile = (dir / "not-a-port").string();
    // The temporary stream is closed at the end of this statement, so the text is in the file
    // before the program is started on it.
    std::ofstream(plainFile) << "text";

    // Three different ways to fail: a path that does not exist, a device that is no terminal, and
    // an ordinary file.
    std::vector<std::string> ports = {"/dev/korvand-no-such-port", "/dev/null", plainFile};
    // A com name maps to the ttyS device numbered one lower, so com99 is ttyS98. The case is only
    // meaningful on a machine without that device.
    if (!std::filesystem::exists("/dev/ttyS98")) {
        ports.push_back("com99");  // named as given, with the device it maps to
    }
    for (const std::string& port : ports) {
        SCOPED_TRACE(port);
        const ChildResult result = Ctl({"--port", port, "read"});
        EXPECT_EQ(result.status, 1) << result.err;
        EXPECT_NE(result.err.find(port), std::string::npos) << result.err;
        EXPECT_EQ(result.out, "");
    }
    EXPECT_NE(Ctl({"--port", "com99", "read"}).err.find("/dev/ttyS98"), std::string::npos);
    std::filesystem::remove_all(dir);
}

TEST(KorvandctlExit, PortHeldByThePanelIsOneSayingItIsInUse) {
    DeviceSimulator sim;
    {
        // Held as the panel holds it.
        OpenResult held = OpenPort(sim.slavePath());
        // The port stays open until the end of this block, so both commands below meet it while it
        // is held.
        ASSERT_NE(held.port, nullptr) << held.error;
        for (const char* command : {"read", "off"}) {
            SCOPED_TRACE(command);
            const ChildResult result = Ctl({"--port", sim.slavePath(), command});
            EXPECT_EQ(result.status, 1) << result.err;
            EXPECT_NE(result.err.find(sim.slavePath()), std::string::npos) << result.err;
            EXPECT_NE(result.err.find("in use by another program (is the panel running?)"),
                      std::string::npos)
                << result.err;
            EXPECT_EQ(result.out, "");
        }
    }
    // Neither refused command got a byte through to the device. That matters most for off, which
    // would otherwise change set-points under the running panel.
    EXPECT_TRUE(FramesReceived(sim).empty());

    // Once the panel lets go, the tool gets the port, and lets go of it in turn when done.
    const ChildResult result = Ctl({"--port", sim.slavePath(), "read"});
    EXPECT_EQ(result.status, 0) << result.err;
    // Opening the port here succeeds only if the finished tool no longer holds it.
    const OpenResult after = OpenPort(sim.slavePath());
    EXPECT_NE(after.port, nullptr) << after.error;
}

TEST(KorvandctlExit, LineHangingUpDuringAReadIsOneNamingThePort) {
    DeviceSimulator sim;
    ChildProgram child(KORVANDCTL_PROGRAM,
                       {"--port", sim.slavePath(), "read", "--count", "1000", "--interval", "50"});
    // The first line shows that the tool has the port open and is reading; without this wait the
    // device could vanish before the open, which is a different failure. A thousand readings 50 ms
    // apart last about 50 s, so the run does not end by itself first.
    ASSERT_TRUE(child.readLine().has_value());
    sim.vanish();
    const ChildResult result = child.finish();
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_NE(result.err.find(sim.slavePath()), std::string::npos) << result.err;
}

TEST(KorvandctlExit, InterruptEndsAReadAndLeavesThePortFree) {
    DeviceSimulator sim;
    ChildProgram child(KORVANDCTL_PROGRAM,
                       {"--port", sim.slavePath(), "read", "--count", "1000", "--interval", "50"});
    // Waiting for a reading makes sure the signal reaches a tool that is already in its reading
    // loop and not one still starting up.
    ASSERT_EQ(child.readLine(), "0.0 V  0.0 A");
    child.signal(SIGINT);
    const ChildResult result = child.finish();
    // The shell's convention for a program ended by a signal: 128 plus its number, 130 for SIGINT.
    EXPECT_EQ(result.status, 128 + SIGINT) << result.err;

    // An optional compared with false: nullopt is unequal to it, so a terminal that could not be
    // looked at fails the test too.
    EXPECT_EQ(korvand::testing::LeftExclusive(sim.slavePath()), false);
    const OpenResult after = OpenPort(sim.slavePath());
    EXPECT_NE(after.port, nullptr) << after.error;
}

TEST(KorvandctlUsage, BadCommandLinesAreTwoNamingTheArgumentAndTouchNoPort) {
    struct Case {
        std::vector<std::string> arguments;  // after the port
        const char* named;                   // the message must name this
    };
    // The set-points end at 255, so 256 is the first value too large. When two options exclude
    // each other the message names the later one, here --json, and a set without any set-point is
    // told about --voltage.
    const Case cases[] = {
        {{"set", "--voltage", "256"}, "--voltage"},
        {{"set", "--current", "-1"}, "--current"},
        {{"set", "--voltage", "abc"}, "--voltage"},
        {{"set", "--voltage"}, "--voltage"},
        {{"set"}, "--voltage"},
        {{"read", "--count", "0"}, "--count"},
        {{"read", "--count", "2.5"}, "--count"},
        {{"read", "--interval", "-5"}, "--interval"},
        {{"read", "--bogus"}, "--bogus"},
        {{"read", "--csv", "--json"}, "--json"},
        {{"off", "--voltage", "3"}, "--voltage"},
        {{"launch"}, "launch"},
        {{}, "read, set, off or run"},
    };
    // One device for all cases, so the single check after the loop covers every command line.
    DeviceSimulator sim;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.named);
        std::vector<std::string> arguments = {"--port", sim.slavePath()};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const ChildResult result = Ctl(arguments);
        EXPECT_EQ(result.status, 2) << result.err;
        EXPECT_NE(result.err.find(c.named), std::string::npos) << result.err;
        EXPECT_EQ(result.out, "");
    }
    EXPECT_TRUE(FramesReceived(sim).empty());
    // The port was never opened: the device's line is still free.
    const OpenResult after = OpenPort(sim.slavePath());
    EXPECT_NE(after.port, nullptr) << after.error;
}

TEST(KorvandctlUsage, HelpShowsAnExampleOfEachCommand) {
    const ChildResult result = Ctl({"--help"});
    EXPECT_EQ(result.status, 0) << result.err;
    std::vector<std::string> examples;
    for (const std::string& line : Lines(result.out)) {
        // An example is recognised by its two leading spaces and the space after the name, which
        // keeps other lines that mention the program out of the list.
        if (line.starts_with("  korvandctl ")) {
            examples.push_back(line);
        }
    }
    EXPECT_GE(examples.size(), 3u) << result.out;
    // The leading space ties each word to the start of an argument, so that it is not found inside
    // a longer word. One matching example per command is enough.
    for (const char* command : {" read", " set --voltage", " off", " run "}) {
        SCOPED_TRACE(command);
        EXPECT_TRUE(std::any_of(examples.begin(), examples.end(), [&](const std::string& line) {
            return line.find(command) != std::string::npos;
        }));
    }
}

}  // namespace
}  // namespace korvand::ctl
