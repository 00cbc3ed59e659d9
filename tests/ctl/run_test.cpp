// korvandctl run as a script runs it: the built program with a sequence file against the device
// simulator on a pseudo-terminal (a 10 ohm load), or against a SCPI server on 127.0.0.1.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "child_program.h"
#include "device_simulator.h"
#include "fake_scpi_server.h"
#include "frames.h"
#include "temporary_folder.h"

namespace korvand::ctl {
namespace {

using korvand::sim::DeviceSimulator;
using korvand::testing::ChildProgram;
using korvand::testing::ChildResult;
using korvand::testing::FakeScpiServer;
using korvand::testing::KorvandServer;
using korvand::testing::TemporaryFolder;
using Names = std::vector<std::string>;

// Runs are seconds long: their deadline is generous beyond the usual one.
constexpr std::chrono::seconds RunDeadline{40};

// Ends with its newline, so tests append rows directly. A row has six fields and the last two may
// be empty: "5,1,on,1,," is 5 V, 1 A, on, for 1 s, with no end condition and no ramp.
const std::string Header = "voltage,current,output,duration_s,until,ramp\n";

// A sequence file in a folder of its own.
class SequenceFile {
public:
    // m_folder is built before this body runs, so path() is already usable. The stream is a
    // temporary: it is flushed and closed at the end of the statement, before a child can open the
    // file. Binary mode keeps each "\n" as written.
    explicit SequenceFile(const std::string& text) {
        std::ofstream(path(), std::ios::binary) << text;
    }
    std::string path() const { return (m_folder.path() / "steps.csv").string(); }

private:
    TemporaryFolder m_folder;
};

// The options go after the file name, behind the run command, while --port stands before it. The
// call blocks until the child has ended, so the simulator's frames can be compared as a finished
// list afterwards.
ChildResult RunFile(const std::string& port, const SequenceFile& file,
                    const std::vector<std::string>& options = {}) {
    std::vector<std::string> arguments = {"--port", port, "run", file.path()};
    arguments.insert(arguments.end(), options.begin(), options.end());
    ChildProgram child(KORVANDCTL_PROGRAM, arguments);
    return child.finish(RunDeadline);
}

// Each frame the device received by name: "poll", "V120", "I20".
Names Received(const DeviceSimulator& sim) {
    Names names;
    for (const auto& frame : sim.frames()) {
        const auto& bytes = frame.bytes;
        if (bytes.size() >= 3 && bytes[1] == CmdPoll) {
            names.emplace_back("poll");
        } else if (bytes.size() >= 4 && bytes[1] == CmdSetVoltage) {
            names.push_back("V" + std::to_string(bytes[3]));
        } else if (bytes.size() >= 4 && bytes[1] == CmdSetCurrent) {
            names.push_back("I" + std::to_string(bytes[3]));
        } else {
            names.emplace_back("other");
        }
    }
    return names;
}

// Polls are dropped because their number depends on timing. The order of the rest is kept and
// "other" stays in, so a test comparing this list also notices frames that are not set-points.
Names SetPoints(const DeviceSimulator& sim) {
    Names names = Received(sim);
    names.erase(std::remove(names.begin(), names.end(), "poll"), names.end());
    return names;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // A final newline gives no empty last line, so lines.back() is the last line the program
    // printed.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The lines from the one starting with first up to (not including) the next step or end line.
std::vector<std::string> ReadingsOf(const std::vector<std::string>& lines,
                                    const std::string& first) {
    std::vector<std::string> readings;
    // Only the first match counts: with repeats, a later pass through the same step is not looked
    // at. A prefix such as "step 1/2" is enough.
    auto at = std::find_if(lines.begin(), lines.end(),
                           [&](const std::string& line) { return line.starts_with(first); });
    if (at == lines.end()) return readings;
    // Readings are told from step and end lines by their two leading spaces. A missing step and a
    // step without readings both give an empty list, so callers check for that before looping, or
    // the loop would pass without testing anything.
    for (++at; at != lines.end() && at->starts_with("  "); ++at) readings.push_back(*at);
    return readings;
}

TEST(KorvandctlRun, TwoStepsSendTheirSetPointsAndShowTheirReadings) {
    DeviceSimulator sim;
    // The row starting with # takes no step number: the output still counts "1/2" and "2/2".
    const SequenceFile file(Header + "5,1,on,1,,\n# then off\n0,0,off,1,,\n");
    const ChildResult result = RunFile(sim.slavePath(), file);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    // On: both set-points; off: both 0; the end: off again, whatever the device held.
    EXPECT_EQ(SetPoints(sim), (Names{"V50", "I10", "V0", "I0", "V0", "I0"}));

    const std::vector<std::string> lines = Lines(result.out);
    // Two step lines, at least one reading for each, and the end line make five.
    ASSERT_GE(lines.size(), 5u) << result.out;
    EXPECT_EQ(lines.front(), "step 1/2 (repeat 1/1): 5.0 V 1.0 A on for 1 s");
    EXPECT_EQ(lines.back(), "done: completed");
    // 5 V into 10 ohms under a 1 A limit: 0.5 A; then nothing.
    const auto on = ReadingsOf(lines, "step 1/2");
    ASSERT_FALSE(on.empty()) << result.out;
    for (const std::string& line : on) EXPECT_EQ(line, "  5.0 V  0.5 A");
    const auto off = ReadingsOf(lines, "step 2/2 (repeat 1/1): 0.0 V 0.0 A off for 1 s");
    ASSERT_FALSE(off.empty()) << result.out;
    for (const std::string& line : off) EXPECT_EQ(line, "  0.0 V  0.0 A");
}

TEST(KorvandctlRun, CsvHasARowPerReadingWithItsRepeatAndStep) {
    DeviceSimulator sim;
    const SequenceFile file(Header + "5,1,on,0.6,,\n3,1,on,0.6,,\n");
    const ChildResult result = RunFile(sim.slavePath(), file, {"--csv", "--repeat", "2"});
    ASSERT_EQ(result.status, 0) << result.err;
    const std::vector<std::string> lines = Lines(result.out);
    // The header and at least one reading for each of two steps in two repeats make five.
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[0], "time,repeat,step,volts,amps,raw");
    std::vector<std::string> seen;  // "repeat,step" in order, once each
    for (std::size_t i = 1; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i]);
        // The time differs from run to run, so it is cut off and only what follows its comma is
        // compared.
        const std::size_t comma = lines[i].find(',');
        ASSERT_NE(comma, std::string::npos);
        const std::string rest = lines[i].substr(comma + 1);
        // The inner find gives the first comma and the outer one the second. For "1,2,3.0,0.3,0030
        // 0003" they are at 1 and 3, which leaves "1,2" here and ",3.0,0.3,0030 0003" for values.
        const std::string where = rest.substr(0, rest.find(',', rest.find(',') + 1));
        // Only neighbours are merged, so a pair that came back later would be listed again and
        // fail the comparison below.
        if (seen.empty() || seen.back() != where) seen.push_back(where);
        const std::string values = rest.substr(where.size());
        EXPECT_TRUE(values == ",5.0,0.5,0050 0005" || values == ",3.0,0.3,0030 0003") << values;
        // Holds in both directions: 5 V appears in step 1 and nowhere else. The repeat has no
        // comma before it in where, so "1,2" is not mistaken for step 1.
        EXPECT_EQ(values.starts_with(",5.0"), where.ends_with(",1"));
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"1,1", "1,2", "2,1", "2,2"}));
    // The step lines go to stderr, out of the CSV's way.
    EXPECT_EQ(Lines(result.err),
              (std::vector<std::string>{"step 1/2 (repeat 1/2): 5.0 V 1.0 A on for 0.6 s",
                                        "step 2/2 (repeat 1/2): 3.0 V 1.0 A on for 0.6 s",
                                        "step 1/2 (repeat 2/2): 5.0 V 1.0 A on for 0.6 s",
                                        "step 2/2 (repeat 2/2): 3.0 V 1.0 A on for 0.6 s",
                                        "done: completed"}));
    // A change while on sends that set-point alone.
    EXPECT_EQ(SetPoints(sim), (Names{"V50", "I10", "V30", "V50", "V30", "V0", "I0"}));
}

TEST(KorvandctlRun, KeepLastLeavesTheLastStepOnTheDevice) {
    DeviceSimulator sim;
    const SequenceFile file(Header + "5,1,on,0.4,,\n3,1,on,0.4,,\n");
    const ChildResult result = RunFile(sim.slavePath(), file, {"--keep-last"});
    ASSERT_EQ(result.status, 0) << result.err;
    // The list stops at V30: no closing V0 and I0. The simulator's state is checked too, where the
    // 1 A from step 1 must still hold because step 2 never sent it again.
    EXPECT_EQ(SetPoints(sim), (Names{"V50", "I10", "V30"}));
    EXPECT_EQ(sim.voltageSetPoint(), 30);
    EXPECT_EQ(sim.currentSetPoint(), 10);
}

TEST(KorvandctlRun, AnEndConditionEndsTheStepEarly) {
    DeviceSimulator sim;
    // 12 V into 10 ohms under a 2 A limit draws 1.2 A: above 1 A from the first reading on.
    // Without the condition the step would outlast the run's deadline.
    const SequenceFile file(Header + "12,2,on,600,current>1,\n5,1,on,0.4,,\n");
    const ChildResult result = RunFile(sim.slavePath(), file);
    ASSERT_EQ(result.status, 0) << result.err;
    const std::vector<std::string> lines = Lines(result.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "step 1/2 (repeat 1/1): 12.0 V 2.0 A on for 600 s until current>1");
    EXPECT_EQ(lines.back(), "done: completed");
    // The first reading of the step is not trusted: the second ends it.
    const Names received = Received(sim);
    // I20 is the last set-point of step 1 and V50 the first of step 2, so the polls between them
    // are the readings step 1 took.
    const auto on = std::find(received.begin(), received.end(), "I20");
    const auto next = std::find(received.begin(), received.end(), "V50");
    // Both must be found before counting, since a range that starts at the end and stops earlier
    // is not valid.
    ASSERT_TRUE(on != received.end() && next != received.end());
    EXPECT_EQ(std::count(on, next, "poll"), 2);
    EXPECT_EQ(SetPoints(sim), (Names{"V120", "I20", "V50", "I10", "V0", "I0"}));
}

TEST(KorvandctlRun, AChargeProfileRunsOnABatteryToItsEndConditions) {
    korvand::sim::SimOptions options;
    options.battery = korvand::sim::BatterySettings{0.002, 0.5, 0.2};
    DeviceSimulator sim(options);
    // Bulk until 14.3 V, absorption until the current falls below 0.3 A, a moment of float:
    // the charge takes seconds, the steps' durations minutes.
    const SequenceFile file(Header +
                            "14.4,2.0,on,600,voltage>14.3,\n"
                            "14.4,2.0,on,600,current<0.3,\n"
                            "13.6,1.0,on,0.5,,\n");
    const ChildResult result = RunFile(sim.slavePath(), file);
    ASSERT_EQ(result.status, 0) << result.err;
    const std::vector<std::string> lines = Lines(result.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "done: completed");
    // Bulk: constant current with the voltage rising to the condition.
    const auto bulk = ReadingsOf(lines, "step 1/3");
    ASSERT_GE(bulk.size(), 2u) << result.out;
    // The last five characters of a reading are its current: "2.0 A" means the battery still takes
    // the full limit.
    EXPECT_EQ(bulk.front().substr(bulk.front().size() - 5), "2.0 A") << bulk.front();
    // Absorption: at constant voltage the current falls off from the limit. Readings are shown
    // about once a second, so the one that ended the step may not be among them.
    const auto absorption = ReadingsOf(lines, "step 2/3");
    ASSERT_FALSE(absorption.empty()) << result.out;
    // Skips the two leading spaces and takes the voltage with its unit. Below, stod reads the
    // number at the start of the last five characters and stops at the space before the A.
    EXPECT_EQ(absorption.back().substr(2, 6), "14.4 V") << absorption.back();
    EXPECT_LT(std::stod(absorption.back().substr(absorption.back().size() - 5)), 2.0)
        << absorption.back();
    // Only the start of the float step is looked for; at 0.5 s it is too short to say much about
    // its readings.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.starts_with("step 3/3 (repeat 1/1): 13.6 V 1.0 A on");
    })) << result.out;
    const Names sent = SetPoints(sim);
    EXPECT_EQ(Names(sent.end() - 2, sent.end()), (Names{"V0", "I0"}));
}

TEST(KorvandctlRun, ALimitTripSwitchesOffAndEndsWithItsOwnStatus) {
    struct Case {
        std::vector<std::string> options;
        long polls;  // readings from the switch-on to the trip
        // A prefix of the last line: the first case spells out the whole message, the others only
        // its beginning.
        std::string done;
    };
    // 12 V into 10 ohms draws 1.2 A. That passes a limit of 1 A on the first reading, and one of
    // 1.1 A with --trip-readings 3 on the third. In the last case 5 A is out of reach, so the 12 V
    // against 11.5 V must be what trips. Unlike an end condition, a limit acts on the very first
    // reading.
    const Case cases[] = {
        {{"--ocp", "1"},
         1,
         "done: tripped: The current limit tripped: 1.2 A measured, limit 1 A. The output was "
         "switched off."},
        {{"--ocp", "1.1", "--trip-readings", "3"}, 3, "done: tripped: The current limit tripped"},
        {{"--ovp", "11.5", "--ocp", "5"}, 1, "done: tripped: The voltage limit tripped: 12 V"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options[1]);
        DeviceSimulator sim;
        const SequenceFile file(Header + "12,2,on,600,,\n");
        const ChildResult result = RunFile(sim.slavePath(), file, c.options);
        EXPECT_EQ(result.status, 5) << result.err;
        const std::vector<std::string> lines = Lines(result.out);
        ASSERT_FALSE(lines.empty());
        EXPECT_TRUE(lines.back().starts_with(c.done)) << lines.back();
        EXPECT_EQ(SetPoints(sim), (Names{"V120", "I20", "V0", "I0"}));
        const Names received = Received(sim);
        const auto on = std::find(received.begin(), received.end(), "I20");
        const auto off = std::find(received.begin(), received.end(), "V0");
        // Counts from the last switch-on frame to the first switch-off frame, which shows that the
        // trip came neither early nor late.
        EXPECT_EQ(std::count(on, off, "poll"), c.polls);
        // V0 and I0 are the final two frames, so not even a poll follows them.
        EXPECT_EQ(off + 2, received.end()) << "nothing after the switch-off";
        EXPECT_EQ(sim.voltageSetPoint(), 0);
        EXPECT_EQ(sim.currentSetPoint(), 0);
    }
}

TEST(KorvandctlRun, ABadFileOrOptionIsTwoAndNothingIsSent) {
    struct Case {
        std::string text;  // the file; empty: no file at all
        std::vector<std::string> options;
        // When this is empty and there is a file, stderr only has to name the option at fault.
        std::string err;  // the start of stderr after the file's name
    };
    const Case cases[] = {
        {Header + "5,1,on,1,,\n# two\n5,1,maybe,1,,\n",
         {},
         ": line 4: output \"maybe\" must be on or off\n"},
        {Header + "5,1,on,1,,\n30,1,on,1,,\n",
         {},
         ": line 3: voltage 30 V is outside 0..25.5 V (steps 0..255 of 0.1 V)\n"},
        {Header + "30,1,on,1,,\n", {"--volts-per-step", "0.2"}, ""},  // fits 51 V: no error
        {"5,1,on,1,,\n", {}, ": line 1: the first row must be the header"},
        {Header, {}, ": the file has no steps"},
        {"", {}, ""},
        {Header + "5,1,on,1,,\n", {"--trip-readings", "11"}, ""},
        {Header + "5,1,on,1,,\n", {"--repeat", "-1"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text + (c.options.empty() ? "" : c.options[0]));
        DeviceSimulator sim;
        const bool fits = c.options.size() == 2 && c.options[0] == "--volts-per-step";
        // Declared outside the if so that the file object lives until the child has finished.
        std::unique_ptr<SequenceFile> file;
        std::string path = "/nonexistent/steps.csv";
        if (!c.text.empty()) {
            file = std::make_unique<SequenceFile>(c.text);
            path = file->path();
        }
        std::vector<std::string> arguments = {"--port", sim.slavePath(), "run", path};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        // Leaves out the closing V0 and I0, so the frames are those of the step alone.
        if (fits) arguments.push_back("--keep-last");
        const ChildResult result =
            korvand::testing::RunChild(KORVANDCTL_PROGRAM, arguments, RunDeadline);
        if (fits) {
            // The scale decides what a step is: the same row runs with another.
            EXPECT_EQ(result.status, 0) << result.err;
            // 30 V at 0.2 V per step is 150. The current keeps its 0.1 A steps, so 1 A is still
            // 10.
            EXPECT_EQ(SetPoints(sim), (Names{"V150", "I10"}));
            continue;
        }
        EXPECT_EQ(result.status, 2) << result.err;
        // No frame at all, not even a poll: the file and the options are checked before anything
        // goes to the device.
        EXPECT_TRUE(Received(sim).empty());
        // Has to come first: the case without a file also has an empty err and would otherwise end
        // up in the last branch, which reads options[0] from an empty list.
        if (c.text.empty()) {
            EXPECT_EQ(result.err,
                      "korvandctl: cannot read " + path + ": No such file or directory\n");
        } else if (!c.err.empty()) {
            EXPECT_TRUE(result.err.starts_with("korvandctl: " + path + c.err)) << result.err;
        } else {
            EXPECT_NE(result.err.find(c.options[0]), std::string::npos) << result.err;
        }
    }
}

TEST(KorvandctlRun, InterruptSwitchesTheOutputOff) {
    DeviceSimulator sim;
    const SequenceFile file(Header + "5,1,on,600,,\n");
    // --repeat 0 sets no total, so the step line says "repeat 1" without a "/N". --keep-last is
    // given to show that an interrupt switches off regardless.
    ChildProgram child(KORVANDCTL_PROGRAM, {"--port", sim.slavePath(), "run", file.path(),
                                            "--repeat", "0", "--keep-last"});
    ASSERT_EQ(child.readLine(), "step 1/1 (repeat 1): 5.0 V 1.0 A on for 600 s");
    // Waiting for a reading makes sure the output is on and the step is running when the signal
    // arrives.
    ASSERT_EQ(child.readLine(), "  5.0 V  0.5 A");
    child.signal(SIGINT);
    const ChildResult result = child.finish(RunDeadline);
    // SIGINT is 2, which gives the 130 that the help lists for Ctrl-C.
    EXPECT_EQ(result.status, 128 + SIGINT) << result.err;
    EXPECT_TRUE(result.out.ends_with("done: stopped\n")) << result.out;
    const Names setPoints = SetPoints(sim);
    EXPECT_EQ(setPoints, (Names{"V50", "I10", "V0", "I0"}));
    EXPECT_EQ(sim.voltageSetPoint(), 0);
}

TEST(KorvandctlRun, ThroughAServerTheSwitchIsItsOwnAndItsLimitsEndTheRun) {
    struct Case {
        const char* name;
        std::string tripAnswer;  // to CURR:PROT:TRIP?; empty: not known
        int status;
    };
    const Case cases[] = {
        {"a server without protection queries", "", 0},
        {"a server not tripped", "0", 0},
        {"a server whose current limit tripped", "1", 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The same raw text each time, 5.0 V and 0.5 A, so only the trip answer can make the
        // status differ between cases. It is declared before the server, whose handler refers to
        // it, and so outlives it.
        auto korvand = KorvandServer(std::vector<std::string>(200, "0050 0005"));
        FakeScpiServer server([&](const std::string& message) -> FakeScpiServer::Reply {
            // Only the trip queries are answered here, and only the current one with the case's
            // value; the voltage query gets "0". With an empty tripAnswer these queries go on to
            // korvand like the other messages.
            if (!c.tripAnswer.empty() && message.find("PROT:TRIP?") != std::string::npos) {
                return {message.starts_with("CURR") ? c.tripAnswer + "\n" : "0\n"};
            }
            return korvand(message);
        });
        const SequenceFile file(Header + "5,1,on,2.5,,\n");
        ChildProgram child(KORVANDCTL_PROGRAM, {"--remote", server.address(), "run", file.path()});
        const ChildResult result = child.finish(RunDeadline);
        EXPECT_EQ(result.status, c.status) << result.err;
        const std::vector<std::string> received = server.received();
        ASSERT_GE(received.size(), 4u);
        // Both set-points arrive before the switch, so the output comes on with the step's values
        // already in place: 5 V is raw 50, 1 A is raw 10.
        EXPECT_EQ((std::vector<std::string>(received.begin(), received.begin() + 3)),
                  (std::vector<std::string>{"VOLT:RAW 50", "CURR:RAW 10", "OUTP ON"}));
        // The query is sent in all three cases, including to the server that does not know it,
        // where the run must still end with 0.
        EXPECT_NE(std::find(received.begin(), received.end(), "CURR:PROT:TRIP?"), received.end());
        // The end is the server's own switch, whatever ended the run.
        const auto off = std::find(received.begin(), received.end(), "OUTP OFF");
        ASSERT_NE(off, received.end());
        // Once the output is off, no further reading is asked for.
        EXPECT_EQ(std::count(off, received.end(), "MEAS:RAW?"), 0);
        if (c.status == 5) {
            EXPECT_TRUE(result.out.ends_with(
                "done: tripped: the server's protection limit tripped. The output was switched "
                "off.\n"))
                << result.out;
        }
    }
}

TEST(KorvandctlRun, HelpHasItsOwnUsageTheFileFormatAndTheStatuses) {
    // No --port or --remote is given: the help needs no device.
    const ChildResult result = korvand::testing::RunChild(KORVANDCTL_PROGRAM, {"run", "--help"});
    EXPECT_EQ(result.status, 0) << result.err;
    for (const char* part : {"Usage: korvandctl run [OPTIONS] FILE.csv",
                             "voltage,current,output,duration_s,until,ramp", "current<0.2", "ramp ",
                             "lines starting with # are skipped", "--repeat N", "--keep-last",
                             "--ovp VOLTS", "--ocp AMPS", "--trip-readings K", "5 a limit tripped",
                             "130 Ctrl-C", "2 usage error or a bad file"}) {
        EXPECT_NE(result.out.find(part), std::string::npos) << part;
    }
}

TEST(KorvandctlRun, AFileOverOneMebibyteIsRefusedBeforeTheDeviceIsTold) {
    DeviceSimulator sim;
    // The rows before the padding are valid and the padding is one comment line, so only the size
    // can be the reason for refusal. The padding alone is exactly 1 MiB, and the header and the
    // step push the file over it.
    const SequenceFile file(Header + "5,1,on,1,,\n" + std::string(1024 * 1024, '#'));
    const ChildResult result = RunFile(sim.slavePath(), file);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, "korvandctl: cannot read " + file.path() + ": it is larger than 1 MiB\n");
    EXPECT_TRUE(Received(sim).empty());
}

}  // namespace
}  // namespace korvand::ctl
