/*
 * Tests the panel from start-up to destruction against a fake port, plain sliders and a recording
 * view, checking the exact frames and pauses, the state kept, the events told and the errors
 * thrown. Most tests use a Bench, whose trace puts frames and pauses in one order; startUp() comes
 * first where a working port is needed, and drain() separates one step's frames from the next. The
 * port's worker thread posts its findings to a queue, so tests wait for the post and then run it
 * themselves with runPosted(). Link loss and recovery are followed through failed writes, hang-ups
 * and RetryTick(). Two tests build the panel by hand because they need their own clock or several
 * named ports.
 */
#include "panel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "fake_port.h"
#include "frames.h"
#include "panel_bench.h"
#include "port_error.h"
#include "request_wire.h"
#include "wait.h"

namespace korvand {
namespace {

using namespace std::chrono_literals;
using namespace panel_testing;
using testing::TestDeadline;
using testing::WaitUntil;

// The port calls made while setting up, in order. The line settings are applied twice, the second
// time after the timeouts, so a failure before that point also shows as a missing last entry.
const Trace SetupCalls{"readLineSettings", "applyLineSettings", "readTimeouts", "applyTimeouts",
                       "applyLineSettings"};
// The calls one frame takes on the UI thread: the write still pending is finished, the writer is
// prepared, and then the bytes go out. Tests repeat this once for each frame expected.
const Trace SendCalls{"finishPendingWrite", "prepareWriter", "write"};

// Joins call lists end to end, so an expected sequence can be put together from named parts.
Trace Concat(std::initializer_list<Trace> parts) {
    Trace all;
    for (const Trace& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// ---- start-up ----

TEST(PanelStartUpTest, SendsTheSliderPositionsEachFollowedByAPause) {
    struct Case {
        int voltage;
        int current;
        Trace frames;
    };
    // The two rows take the low end of both sliders and the high end of one. Voltage goes before
    // current, and the pause follows the second frame as well, not just the gap between them.
    const Case cases[] = {
        {0, 0, {"V0", "P20", "I0", "P20"}},
        {7, 255, {"V7", "P20", "I255", "P20"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.voltage << "/" << c.current);
        Bench bench;
        // Before start-up there is no port: the positions are only taken.
        bench.voltage.setPosition(c.voltage);
        bench.tok.setPosition(c.current);
        EXPECT_TRUE(bench.drain().empty());

        bench.panel->FormCreate();
        EXPECT_EQ(bench.drain(), c.frames);
        EXPECT_EQ(bench.openedNames, Trace{"com1"});
        EXPECT_EQ(bench.panel->OutputOn(), 0);
        EXPECT_EQ(bench.panel->indicator(), IndicatorColour::Red);
        // The indicator is red from the beginning, so start-up has no colour change to tell. The
        // view must not count on being told the first colour.
        EXPECT_TRUE(bench.view.indicators.empty());
        EXPECT_TRUE(bench.panel->pollTimerRunning());
        EXPECT_EQ(bench.view.pollTimerStops, 0);
        EXPECT_NE(bench.port, nullptr);
        EXPECT_TRUE(bench.panel->receiving());
    }
}

TEST(PanelStartUpTest, ConfiguresThePortBeforeSending) {
    Bench bench;
    bench.startUp();
    // uiCalls() keeps the calls made on the thread that opened the port and leaves out the
    // worker's, whose timing varies. That is what makes an exact comparison possible here.
    EXPECT_EQ(bench.port->uiCalls(),
              Concat({SetupCalls, {"purge", "watchInput"}, SendCalls, SendCalls}));

    const LineSettings line = bench.port->lineSettings();
    EXPECT_EQ(line.baudRate, 28800u);
    EXPECT_EQ(line.dataBits, 8);
    EXPECT_EQ(line.parity, Parity::None);
    EXPECT_EQ(line.stopBits, StopBits::One);
    EXPECT_EQ(line.flags, LineBinary);
    const Timeouts timeouts = bench.port->timeouts();
    EXPECT_EQ(timeouts.readInterval, 50u);
    EXPECT_EQ(timeouts.readTotalMultiplier, 1u);
    EXPECT_EQ(timeouts.readTotalConstant, 50u);
    EXPECT_TRUE(bench.port->watchingInput());
}

// Each row makes one set-up call fail and lists the calls that still follow. A failure in the line
// settings or timeouts skips the rest of that set-up but not the purge, the event selection or the
// frames. With readLineSettings failing, for instance, the next call is purge. A failed watchInput
// is different: start-up throws and sends nothing.
TEST(PanelStartUpTest, SetUpFailuresAreIgnoredButTheEventMaskIsNot) {
    struct Case {
        std::string call;
        bool everyCall;  // the worker selects events too: fail its call as well
        Trace uiCalls;
        std::string error;  // empty: start-up goes on without a message
        Trace frames;
    };
    const Trace startFrames{"V0", "P20", "I0", "P20"};
    const Trace afterSetup{"purge", "watchInput"};
    const Trace sends = Concat({SendCalls, SendCalls});
    const Trace getSet{"readLineSettings", "applyLineSettings"};
    const Trace getSetGet{"readLineSettings", "applyLineSettings", "readTimeouts"};
    // What is left when applyTimeouts fails: everything up to and including that call, but not the
    // second applyLineSettings after it.
    const Trace allButLast(SetupCalls.begin(), SetupCalls.end() - 1);
    // clang-format off
    const Case cases[] = {
        {"readLineSettings", false, Concat({{"readLineSettings"}, afterSetup, sends}), "", startFrames},
        {"applyLineSettings", false, Concat({getSet, afterSetup, sends}), "", startFrames},
        {"readTimeouts", false, Concat({getSetGet, afterSetup, sends}), "", startFrames},
        {"applyTimeouts", false, Concat({allButLast, afterSetup, sends}), "", startFrames},
        {"purge", false, Concat({SetupCalls, afterSetup, sends}), "", startFrames},
        {"watchInput", true, Concat({SetupCalls, afterSetup}), "Error setting port mask", {}},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        BenchOptions options;
        // The case is captured by reference, which holds because the bench that runs this function
        // lives and dies inside the same turn of the loop.
        options.prepare = [&c](TracingPort& port) {
            if (c.everyCall) {
                port.failFrom(c.call);
            } else {
                port.failOn(c.call);
            }
        };
        Bench bench(options);
        if (c.error.empty()) {
            EXPECT_NO_THROW(bench.panel->FormCreate());
        } else {
            try {
                bench.panel->FormCreate();
                ADD_FAILURE() << "start-up did not throw";
            } catch (const WriteError&) {
                // Caught apart from the expected error: a refused event mask must not show up as a
                // lost write, which would mean a lost link.
                ADD_FAILURE() << "a write error";
            } catch (const PortError& e) {
                EXPECT_EQ(std::string(e.what()), c.error);
            }
        }
        // Checked before the tick further down, which makes port calls of its own and would add
        // them to this list.
        EXPECT_EQ(bench.port->uiCalls(), c.uiCalls);
        EXPECT_EQ(bench.drain(), c.frames);
        EXPECT_TRUE(bench.panel->pollTimerRunning());
        EXPECT_EQ(bench.view.pollTimerStops, 0);
        // The worker was started before the set-up, whatever failed there.
        EXPECT_TRUE(WaitUntil([&] { return bench.callCount("prepareWaiter") > 0; }));
        // In the watchInput row the worker's own call fails too, so whether it is still receiving
        // is left open there.
        if (!c.everyCall) {
            EXPECT_TRUE(bench.panel->receiving());
        }

        // Whatever start-up skipped, the first tick sends the set-points.
        bench.panel->Timer1Timer();
        // The tick sends both set-points whether or not they changed. That makes up for the
        // watchInput row, where start-up ended before its first frame.
        EXPECT_EQ(bench.drain(), (Trace{"poll", "I0", "V0"}));
    }
}

TEST(PanelStartUpTest, WriteFailureLosesTheLinkAndStartUpCompletesWithoutSending) {
    struct Case {
        // Counted from the opening of the port: 1 is the voltage frame of start-up and 2 the
        // current frame.
        int failingWrite;
        Trace frames;
    };
    // A frame that fails leaves neither its name nor a pause in the trace. When the second write
    // fails, V0 and its pause are therefore all there is.
    const Case cases[] = {{1, {}}, {2, {"V0", "P20"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failingWrite);
        BenchOptions options;
        options.prepare = [&c](TracingPort& port) { port.failOn("write", c.failingWrite); };
        Bench bench(options);
        EXPECT_THROW(bench.panel->FormCreate(), WriteError);
        // The port is already closed here, yet its frames can still be read: the bench copies them
        // into the trace as the port is destroyed. The same hook clears bench.port, which is
        // checked below.
        EXPECT_EQ(bench.drain(), c.frames);
        EXPECT_FALSE(bench.panel->pollTimerRunning());
        EXPECT_EQ(bench.view.pollTimerStops, 1);
        EXPECT_FALSE(bench.panel->linkUp());
        EXPECT_EQ(bench.view.linkLosses, 1);
        EXPECT_EQ(bench.port, nullptr);
    }
}

TEST(PanelStartUpTest, PortThatCannotBeOpenedEndsStartUpWithNothingSent) {
    BenchOptions options;
    options.portName = "/dev/ttyKORVAND-absent";
    // The error is handed over by the bench's own openPort, so no device of that name is looked up
    // on the machine. The panel has to carry the code through unchanged and also sort it as a
    // missing port.
    options.openFailure = std::make_error_code(std::errc::no_such_file_or_directory);
    Bench bench(options);
    try {
        bench.panel->FormCreate();
        ADD_FAILURE() << "start-up did not throw";
    } catch (const OpenError& e) {
        EXPECT_EQ(e.portName(), options.portName);
        EXPECT_EQ(e.code(), options.openFailure);
        EXPECT_EQ(e.failure(), OpenFailure::NoSuchPort);
    }
    EXPECT_EQ(bench.openedNames, Trace{options.portName});
    EXPECT_EQ(bench.port, nullptr);
    EXPECT_FALSE(bench.panel->receiving());
    EXPECT_TRUE(bench.drain().empty());
    EXPECT_TRUE(bench.view.indicators.empty());
    // The poll timer is not stopped when the port cannot be opened, unlike after a failed write,
    // so ticks may still arrive. The calls below have to cope with that.
    EXPECT_EQ(bench.view.pollTimerStops, 0);

    // Without a port nothing sends and nothing pauses.
    bench.panel->Timer1Timer();
    bench.panel->Button5Click();
    // The output was switched on by the press before, so this move would be sent at once if there
    // were a port.
    bench.voltage.userMoved(9);
    EXPECT_TRUE(bench.drain().empty());
}

TEST(PanelStartUpTest, DefaultPauseIsARealSleep) {
    BenchOptions options;
    options.realPause = true;
    Bench bench(options);
    const auto start = std::chrono::steady_clock::now();
    bench.panel->FormCreate();
    // A lower bound only: a sleep never ends early, however loaded the machine.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 2 * Panel::FramePause);
    // With the real pause in use the bench records none, so the trace holds bare frames. The two
    // frames account for the two pauses in the bound above.
    EXPECT_EQ(bench.drain(), (Trace{"V0", "I0"}));
}

// ---- poll tick and set-point changes ----

TEST(PanelTest, PollTickSendsPollCurrentVoltageWithoutPausesWhetherOnOrOff) {
    struct Case {
        bool on;
        int voltage;
        int current;
        Trace frames;
    };
    const Case cases[] = {
        {false, 100, 7, {"poll", "I7", "V100"}},
        {true, 120, 30, {"poll", "I30", "V120"}},
        {false, 0, 0, {"poll", "I0", "V0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.on ? "on" : "off");
        Bench bench;
        bench.startUp();
        if (c.on) {
            bench.switchOnAt(c.voltage, c.current);
        } else {
            // Moved as an operator would, while off: the sliders change but no frame goes out, so
            // the numbers reach the device by the tick alone.
            bench.voltage.userMoved(c.voltage);
            bench.tok.userMoved(c.current);
            EXPECT_TRUE(bench.drain().empty());
        }
        bench.panel->Timer1Timer();
        bench.panel->Timer1Timer();
        // Two ticks with nothing changed between them send the same three frames twice. The tick
        // repeats the set-points each time instead of sending changes, and current goes before
        // voltage, the reverse of start-up.
        EXPECT_EQ(bench.drain(), Concat({c.frames, c.frames}));
        EXPECT_EQ(bench.panel->OutputOn(), c.on ? 1 : 0);
    }
}

TEST(PanelTest, SliderMovesWhileOffWaitForTheNextTick) {
    Bench bench;
    bench.startUp();
    bench.voltage.userMoved(100);
    bench.panel->Button3Click();
    EXPECT_TRUE(bench.drain().empty());
    bench.panel->Timer1Timer();
    // The button raised the current from 0 to 1 and the drag set the voltage to 100. One tick
    // carries both, and there is no pause because ticks do not pause between frames.
    EXPECT_EQ(bench.drain(), (Trace{"poll", "I1", "V100"}));
}

TEST(PanelTest, SliderMovesWhileOnAreSentAtOnceEachWithAPause) {
    Bench bench;
    bench.startUp();
    bench.switchOnAt(10, 0);
    // A drag: every movement notification is sent, also one that leaves the position unchanged.
    bench.voltage.userMoved(11);
    bench.voltage.userMoved(12);
    bench.voltage.userMoved(12);
    bench.tok.userMoved(40);
    bench.tok.setPosition(40);  // from the program: no change, no event
    // Six sends would be wrong: the second move to 12 counts although the position is the same,
    // since it is a notification from the operator, while setPosition(40) finds the slider already
    // at 40 and raises nothing. That leaves four frames with a pause each.
    EXPECT_EQ(bench.drain(), (Trace{"V11", "P20", "V12", "P20", "V12", "P20", "I40", "P20"}));
}

TEST(PanelTest, StepButtonsMoveByOneAndSendOnlyRealChanges) {
    struct Case {
        const char* name;
        // A pointer to the handler, so the four buttons share one table and one body. Each row
        // gets a bench of its own and does not depend on the others.
        void (Panel::*button)();
        int voltage;
        int current;
        int expectedVoltage;
        int expectedCurrent;
        Trace frames;
    };
    // Steps stop at 0 and 255. At 254, plus gives 255 and one frame; at 255 the position stays and
    // nothing is sent. The other slider sits at a middle value and has to come through untouched.
    const Case cases[] = {
        {"voltage plus at 255", &Panel::Button1Click, 255, 9, 255, 9, {}},
        {"voltage plus at 254", &Panel::Button1Click, 254, 9, 255, 9, {"V255", "P20"}},
        {"voltage minus at 0", &Panel::Button2Click, 0, 9, 0, 9, {}},
        {"voltage minus at 5", &Panel::Button2Click, 5, 9, 4, 9, {"V4", "P20"}},
        {"current plus at 255", &Panel::Button3Click, 9, 255, 9, 255, {}},
        {"current plus at 254", &Panel::Button3Click, 9, 254, 9, 255, {"I255", "P20"}},
        {"current minus at 0", &Panel::Button4Click, 9, 0, 9, 0, {}},
        {"current minus at 1", &Panel::Button4Click, 9, 1, 9, 0, {"I0", "P20"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench bench;
        bench.startUp();
        bench.switchOnAt(c.voltage, c.current);
        (bench.panel.get()->*c.button)();
        EXPECT_EQ(bench.drain(), c.frames);
        EXPECT_EQ(bench.voltage.position(), c.expectedVoltage);
        EXPECT_EQ(bench.tok.position(), c.expectedCurrent);
    }
}

// ---- the output switch ----

TEST(PanelSwitchTest, OffRemembersAndZeroesOnRestoresSendingOnlyWhatChanges) {
    using Colours = std::vector<IndicatorColour>;
    const auto lime = IndicatorColour::Lime;
    const auto red = IndicatorColour::Red;
    struct Press {
        // Runs before each press, and the trace is checked to be empty after it. Moves made here
        // therefore belong while the output is off.
        std::function<void(Bench&)> before;  // what the operator does first (nothing sent)
        Trace frames;
        int outputOn;
        int voltage;
        int current;
        int savedVoltage;
        int savedCurrent;
    };
    struct Case {
        const char* name;
        std::function<void(Bench&)> arrange;  // after start-up
        std::vector<Press> presses;
        // Covers the whole test, with the change made by arrange included. A case arranged with
        // switchOnAt thus starts with lime before its first listed press.
        Colours indicators;  // every colour change, in order
    };
    const auto nothing = [](Bench&) {};
    // Leaves the voltage at 50 and the current at 30 against a remembered 120/30. Switching on
    // then changes the voltage alone, so V120 is sent and no current frame follows.
    const auto moveBoth = [](Bench& b) {
        b.voltage.userMoved(50);
        b.tok.userMoved(30);
    };
    const Case cases[] = {
        {"on with nothing remembered: no position changes",
         nothing,
         {{nothing, {}, 1, 0, 0, 0, 0}},
         {lime}},
        {"off remembers and zeroes, on restores",
         [](Bench& b) { b.switchOnAt(120, 30); },
         {{nothing, {"V0", "P20", "I0", "P20"}, 0, 0, 0, 120, 30},
          {nothing, {"V120", "P20", "I30", "P20"}, 1, 120, 30, 120, 30}},
         {lime, red, lime}},
        {"on replaces positions moved while off; one already there is not sent",
         [](Bench& b) { b.switchOnAt(120, 30); },
         {{nothing, {"V0", "P20", "I0", "P20"}, 0, 0, 0, 120, 30},
          {moveBoth, {"V120", "P20"}, 1, 120, 30, 120, 30}},
         {lime, red, lime}},
        {"off at zero sends nothing",
         [](Bench& b) { b.switchOnAt(0, 0); },
         {{nothing, {}, 0, 0, 0, 0, 0}},
         {lime, red}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench bench;
        bench.startUp();
        c.arrange(bench);
        for (std::size_t i = 0; i < c.presses.size(); ++i) {
            SCOPED_TRACE(::testing::Message() << "press " << i + 1);
            const Press& press = c.presses[i];
            press.before(bench);
            EXPECT_TRUE(bench.drain().empty());
            bench.panel->Button5Click();
            // The frames come from the sliders actually moving, so a press that leaves both where
            // they are sends none, as when switching off at zero, although the switch and the
            // indicator still change.
            EXPECT_EQ(bench.drain(), press.frames);
            EXPECT_EQ(bench.panel->OutputOn(), press.outputOn);
            EXPECT_EQ(bench.panel->indicator(), press.outputOn == 1 ? lime : red);
            EXPECT_EQ(bench.voltage.position(), press.voltage);
            EXPECT_EQ(bench.tok.position(), press.current);
            EXPECT_EQ(bench.panel->SavedVoltage(), press.savedVoltage);
            EXPECT_EQ(bench.panel->SavedCurrent(), press.savedCurrent);
        }
        EXPECT_EQ(bench.view.indicators, c.indicators);
    }
}

// ---- failures ----

struct FailureCase {
    const char* name;
    std::function<void(Bench&)> arrange;  // after start-up
    // The number is relative, so a case does not depend on how many frames start-up and arrange
    // have already written. For a tick, 1 is the poll, 2 the current and 3 the voltage.
    int failingWrite;                     // counted from the operation's first write
    std::function<void(Bench&)> act;
    Trace framesSent;  // before the failure; nothing after it
    int voltage;
    int current;
    int outputOn;
    IndicatorColour indicator;
    // What the switch remembers afterwards. It is 0/0 in the cases that have not switched off,
    // because switching on and moving the sliders while on do not store anything.
    int savedVoltage;
    int savedCurrent;
};

// Found by GoogleTest through the argument's namespace, so a failing case is shown by its name
// instead of as raw bytes.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

// Adds nothing to the fixture; the type is there to give the parameterised test and its table of
// cases a common suite name.
class PanelWriteFailureTest : public ::testing::TestWithParam<FailureCase> {};

// The operation that finds the loss completes without sending and reports it once, at its end.
TEST_P(PanelWriteFailureTest, CompletesTheOperationAndLosesTheLinkOnce) {
    const FailureCase& c = GetParam();
    Bench bench;
    bench.startUp();
    c.arrange(bench);
    // Some arrangements leave frames behind, as the switching off in OffRemembering120And30 does.
    // They are dropped here so that the comparison below starts with the operation itself.
    bench.drain();
    auto indicatorsAfter = bench.view.indicators;
    // Expects one more colour if the operation changes the switch and none otherwise. It is worked
    // out before acting, so a colour told twice during the failure would show.
    if (bench.panel->indicator() != c.indicator) indicatorsAfter.push_back(c.indicator);

    bench.failNext("write", c.failingWrite);
    try {
        c.act(bench);
        ADD_FAILURE() << "no error";
    } catch (const WriteError& e) {
        EXPECT_EQ(std::string(e.what()), "Error writing port");
    }
    // Holds what went out before the failing write. Frames the operation would have sent after it
    // must be missing, even though its sliders still move to their final places.
    EXPECT_EQ(bench.drain(), c.framesSent);
    EXPECT_EQ(bench.port, nullptr);
    EXPECT_FALSE(bench.panel->receiving());
    EXPECT_FALSE(bench.panel->linkUp());
    EXPECT_FALSE(bench.panel->pollTimerRunning());
    EXPECT_EQ(bench.view.pollTimerStops, 1);
    EXPECT_EQ(bench.view.linkLosses, 1);
    EXPECT_TRUE(bench.panel->displayIsStale());
    // From here on the state has to be the one a successful operation would leave. In the case of
    // switching off, both sliders are at 0 and 120/30 is remembered, although the zeros did not
    // all reach the device.
    EXPECT_EQ(bench.voltage.position(), c.voltage);
    EXPECT_EQ(bench.tok.position(), c.current);
    EXPECT_EQ(bench.panel->OutputOn(), c.outputOn);
    EXPECT_EQ(bench.panel->indicator(), c.indicator);
    EXPECT_EQ(bench.view.indicators, indicatorsAfter);
    EXPECT_EQ(bench.panel->SavedVoltage(), c.savedVoltage);
    EXPECT_EQ(bench.panel->SavedCurrent(), c.savedCurrent);
}

void OnAt120And30(Bench& bench) { bench.switchOnAt(120, 30); }

// Off with 120/30 remembered, the current moved to 5 meanwhile.
void OffRemembering120And30(Bench& bench) {
    bench.switchOnAt(120, 30);
    bench.panel->Button5Click();
    // Set by the program with the output off, so it sends nothing. It makes the current differ
    // from the remembered 30, so that switching on has a current frame to send and the second
    // write exists to fail.
    bench.tok.setPosition(5);
}

void Tick(Bench& bench) { bench.panel->Timer1Timer(); }
void Switch(Bench& bench) { bench.panel->Button5Click(); }

const auto Lime = IndicatorColour::Lime;
const auto Red = IndicatorColour::Red;

void StepUp(Bench& bench) { bench.panel->Button1Click(); }
void CurrentStepDown(Bench& bench) { bench.panel->Button4Click(); }
void DragVoltageTo40(Bench& bench) { bench.voltage.userMoved(40); }
void DragCurrentTo0(Bench& bench) { bench.tok.userMoved(0); }

// One case a line reads as a table.
// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Operations, PanelWriteFailureTest,
    ::testing::Values(
        FailureCase{"poll frame skips the tick's set-points", OnAt120And30, 1, Tick, {},
                    120, 30, 1, Lime, 0, 0},
        FailureCase{"tick's set current", OnAt120And30, 2, Tick, {"poll"},
                    120, 30, 1, Lime, 0, 0},
        FailureCase{"tick's set voltage", OnAt120And30, 3, Tick, {"poll", "I30"},
                    120, 30, 1, Lime, 0, 0},
        FailureCase{"switching off, voltage frame", OnAt120And30, 1, Switch, {},
                    0, 0, 0, Red, 120, 30},
        FailureCase{"switching off, current frame", OnAt120And30, 2, Switch, {"V0", "P20"},
                    0, 0, 0, Red, 120, 30},
        FailureCase{"switching on, voltage frame", OffRemembering120And30, 1, Switch, {},
                    120, 30, 1, Lime, 120, 30},
        FailureCase{"switching on, current frame", OffRemembering120And30, 2, Switch,
                    {"V120", "P20"}, 120, 30, 1, Lime, 120, 30},
        FailureCase{"voltage step up", OnAt120And30, 1, StepUp, {},
                    121, 30, 1, Lime, 0, 0},
        FailureCase{"current step down", OnAt120And30, 1, CurrentStepDown, {},
                    120, 29, 1, Lime, 0, 0},
        FailureCase{"voltage slider move", OnAt120And30, 1, DragVoltageTo40, {},
                    40, 30, 1, Lime, 0, 0},
        FailureCase{"current slider move", OnAt120And30, 1, DragCurrentTo0, {},
                    120, 0, 1, Lime, 0, 0}),
    [](const ::testing::TestParamInfo<FailureCase>& param) {
        // GoogleTest accepts letters, digits and underscores in these names, so every other
        // character becomes an underscore: "tick's set current" turns into "tick_s_set_current".
        // Case names that differ in punctuation alone would collide.
        std::string name = param.param.name;
        // The cast matters because isalnum is undefined for a negative value, which a plain char
        // can hold.
        std::replace_if(name.begin(), name.end(),
                        [](char ch) { return std::isalnum(static_cast<unsigned char>(ch)) == 0; },
                        '_');
        return name;
    });
// clang-format on

// How the link is lost: by a failed write, or by the worker finding the line hung up (the box
// then comes from the work it posts).
struct LossCase {
    const char* name;
    // Has to leave the link down and take the expected error itself, so the tests that use it can
    // go on as if the operator had closed the message.
    std::function<void(Bench&)> lose;
};

const LossCase LossCases[] = {
    {"write failure",
     [](Bench& b) {
         // The tick's first write is its poll, so the loss is found there and the tick's
         // set-points are not sent.
         b.failNext("write");
         EXPECT_THROW(b.panel->Timer1Timer(), WriteError);
     }},
    {"hang-up",
     [](Bench& b) {
         // Counted before the hang-up, since the worker may post at any moment after it. Waiting
         // for one more than this number means waiting for the hang-up itself, whatever had been
         // posted earlier.
         const std::size_t posted = b.postingThreads().size();
         b.port->hangUp();
         ASSERT_TRUE(b.waitForPosted(posted + 1));
         try {
             // The error is thrown out of the posted work, on this thread. The panel does not act
             // on the hang-up in the worker's thread.
             b.runPosted();
             ADD_FAILURE() << "no error";
         } catch (const WriteError& e) {
             EXPECT_EQ(std::string(e.what()), "Error writing port");
         }
     }},
};

TEST(PanelLinkTest, WhileDownEverythingWorksButNothingIsSentOrReported) {
    for (const LossCase& c : LossCases) {
        SCOPED_TRACE(c.name);
        Bench bench;
        bench.startUp();
        RecordingListener listener;
        bench.panel->subscribe(listener);
        bench.switchOnAt(120, 30);
        c.lose(bench);
        ASSERT_FALSE(bench.panel->linkUp());
        EXPECT_EQ(bench.view.linkLosses, 1);
        EXPECT_EQ(bench.view.pollTimerStops, 1);
        ASSERT_FALSE(bench.view.stale.empty());
        EXPECT_TRUE(bench.view.stale.back().first);
        ASSERT_FALSE(listener.events.empty());
        // The Link event comes last, after whatever the losing operation reported. Its detail is
        // checked by its beginning alone, as the rest depends on how the link was lost.
        EXPECT_EQ(listener.events.back().kind, PanelEventKind::Link);
        EXPECT_EQ(listener.events.back().detail.rfind("lost: ", 0), 0u)
            << listener.events.back().detail;

        // Controls change the state; a second loss report, a box or a frame never comes.
        bench.openFailure = std::make_error_code(std::errc::no_such_file_or_directory);
        EXPECT_NO_THROW(bench.panel->Timer1Timer());
        EXPECT_NO_THROW(bench.panel->Button1Click());
        EXPECT_NO_THROW(bench.tok.userMoved(40));
        // One retry, which fails because the port cannot be opened. It is the second "com1" in the
        // list of opened names below, and its failure raises neither an error nor a second loss.
        EXPECT_NO_THROW(bench.panel->RetryTick());
        EXPECT_EQ(bench.voltage.position(), 121);
        EXPECT_EQ(bench.tok.position(), 40);
        // Switching off completes: both sliders to 0, indicator red.
        EXPECT_NO_THROW(bench.panel->Button5Click());
        EXPECT_EQ(bench.voltage.position(), 0);
        EXPECT_EQ(bench.tok.position(), 0);
        EXPECT_EQ(bench.panel->OutputOn(), 0);
        EXPECT_EQ(bench.panel->indicator(), IndicatorColour::Red);
        // The step from 120 to 121 and the move to 40 were made while down, and switching off
        // remembers exactly these. The link plays no part in what is kept.
        EXPECT_EQ(bench.panel->SavedVoltage(), 121);
        EXPECT_EQ(bench.panel->SavedCurrent(), 40);
        EXPECT_EQ(bench.openedNames, (Trace{"com1", "com1"}));
        EXPECT_EQ(bench.view.linkLosses, 1);
        EXPECT_EQ(bench.view.linkRestores, 0);
        EXPECT_TRUE(bench.drain().empty());
    }
}

TEST(PanelLinkTest, RetryOpensAgainSwitchesTheOutputOffAndSendsTheZeros) {
    struct Case {
        const char* name;
        std::function<void(Bench&)> beforeLoss;
        std::function<void(Bench&)> whileDown;
        int savedVoltage;
        int savedCurrent;
    };
    const auto nothing = [](Bench&) {};
    const Case cases[] = {
        // On at the loss: the positions then are remembered, whatever moved while down.
        {"on at the loss", [](Bench& b) { b.switchOnAt(120, 30); },
         [](Bench& b) { b.voltage.userMoved(7); }, 120, 30},
        // Off at the loss: what the switch remembered stays.
        {"off at the loss", OffRemembering120And30, nothing, 120, 30},
        // Switched on and off while down: the snapshot of the loss still decides.
        {"switched while down", [](Bench& b) { b.switchOnAt(50, 60); },
         [](Bench& b) {
             b.panel->Button5Click();
             b.panel->Button5Click();
         },
         50, 60},
    };
    // Every case is run for both ways of losing the link, since recovery has to be the same
    // whichever one found it.
    for (const LossCase& loss : LossCases) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(loss.name) + ", " + c.name);
            Bench bench;
            bench.startUp();
            c.beforeLoss(bench);
            bench.drain();
            loss.lose(bench);
            c.whileDown(bench);
            // Empties the trace once more, so the frames compared after recovery can have come
            // from the retry alone.
            bench.drain();

            // The port is not back yet: quiet, and tried again at the next tick.
            bench.openFailure = std::make_error_code(std::errc::no_such_file_or_directory);
            for (int i = 0; i < 3; ++i) EXPECT_NO_THROW(bench.panel->RetryTick());
            // One opening at start-up and three failed tries make four. Each tick tries once,
            // without repeating inside the call.
            EXPECT_EQ(bench.openedNames.size(), 4u);
            EXPECT_EQ(bench.port, nullptr);
            EXPECT_FALSE(bench.panel->linkUp());

            bench.openFailure = {};
            RecordingListener listener;
            // Subscribed after the failed tries and just before the successful one, so its events
            // are those of the recovery.
            bench.panel->subscribe(listener);
            EXPECT_NO_THROW(bench.panel->RetryTick());
            ASSERT_NE(bench.port, nullptr);
            EXPECT_TRUE(bench.panel->linkUp());
            EXPECT_TRUE(bench.panel->receiving());
            // The port is a new object with its own list of calls, so this shows the full set-up
            // being done again, in the order start-up uses, before the two zeros are sent.
            EXPECT_EQ(bench.port->uiCalls(),
                      Concat({SetupCalls, {"purge", "watchInput"}, SendCalls, SendCalls}));
            EXPECT_EQ(bench.drain(), (Trace{"V0", "P20", "I0", "P20"}));
            EXPECT_EQ(bench.panel->OutputOn(), 0);
            EXPECT_EQ(bench.panel->indicator(), IndicatorColour::Red);
            EXPECT_EQ(bench.voltage.position(), 0);
            EXPECT_EQ(bench.tok.position(), 0);
            // In the first case the voltage slider stood at 7 when the port came back, but 120 is
            // what counts: the set-points in force at the loss are kept, not the later move.
            EXPECT_EQ(bench.panel->SavedVoltage(), c.savedVoltage);
            EXPECT_EQ(bench.panel->SavedCurrent(), c.savedCurrent);
            EXPECT_TRUE(bench.panel->pollTimerRunning());
            EXPECT_EQ(bench.view.linkRestores, 1);
            ASSERT_FALSE(listener.events.empty());
            EXPECT_EQ(listener.events.back().kind, PanelEventKind::Link);
            EXPECT_EQ(listener.events.back().detail, "back");

            // Nothing more to retry; polling goes on; the operator's switch restores the memory.
            bench.panel->RetryTick();
            // The fifth opening was the one that worked. A retry while the link is up opens
            // nothing, so the retry timer may go on ticking.
            EXPECT_EQ(bench.openedNames.size(), 5u);
            bench.panel->Timer1Timer();
            EXPECT_EQ(bench.drain(), (Trace{"poll", "I0", "V0"}));
            bench.panel->Button5Click();
            // The zeros sent on recovery did not replace the remembered values: one press brings
            // both sliders back to them.
            EXPECT_EQ(bench.voltage.position(), c.savedVoltage);
            EXPECT_EQ(bench.tok.position(), c.savedCurrent);
        }
    }
}

TEST(PanelLinkTest, APortThatRefusesItsEventMaskIsClosedAndTriedAgainQuietly) {
    Bench bench;
    bench.startUp();
    bench.failNext("write");
    EXPECT_THROW(bench.panel->Timer1Timer(), WriteError);
    bool closed = false;
    // Set after start-up, so it touches the ports opened by retries and not the first one. The
    // hook records that the refusing port is really destroyed, not just forgotten.
    bench.prepareEach = [&closed](TracingPort& port) {
        port.failFrom("watchInput");
        port.onClose = [&closed] { closed = true; };
    };
    // At start-up the same refusal is thrown to the caller. In a retry it counts as one more
    // failed try and stays quiet.
    EXPECT_NO_THROW(bench.panel->RetryTick());
    EXPECT_TRUE(closed);
    EXPECT_EQ(bench.port, nullptr);
    EXPECT_FALSE(bench.panel->linkUp());
    EXPECT_EQ(bench.view.linkRestores, 0);
    // A port that refuses its event mask gets no zeros; they wait for one that can be used.
    EXPECT_TRUE(bench.drain().empty());

    bench.prepareEach = {};
    EXPECT_NO_THROW(bench.panel->RetryTick());
    EXPECT_TRUE(bench.panel->linkUp());
    EXPECT_EQ(bench.drain(), (Trace{"V0", "P20", "I0", "P20"}));
    EXPECT_EQ(bench.openedNames, (Trace{"com1", "com1", "com1"}));
}

TEST(PanelLinkTest, TheDisplayTurnsStaleAfterASecondWithoutAReadingAndLiveWithTheNext) {
    Bench bench;
    using Age = std::optional<std::chrono::milliseconds>;
    // Before any reading the time counts from the panel's creation.
    bench.steadyNow += 400ms;
    // The result is the time left until the display would turn stale: 400 ms of the 1000 have gone
    // by, so 600 remain. A caller can use it to set the next check.
    EXPECT_EQ(bench.panel->CheckStale(), 600ms);
    EXPECT_TRUE(bench.view.stale.empty());
    bench.steadyNow += 600ms;
    // At exactly 1000 ms the display is already stale. The result is then a full second, the wait
    // until the age should be told again.
    EXPECT_EQ(bench.panel->CheckStale(), 1000ms);
    ASSERT_EQ(bench.view.stale.size(), 1u);
    // No age is given because there has been no reading to measure from, which differs from an age
    // of zero.
    EXPECT_EQ(bench.view.stale[0], std::make_pair(true, Age{}));
    EXPECT_TRUE(bench.panel->displayIsStale());

    bench.panel->ShowReading({1, 2, 3, 4, 5, 6, 7, 8});
    EXPECT_FALSE(bench.panel->displayIsStale());
    ASSERT_EQ(bench.view.stale.size(), 2u);
    EXPECT_FALSE(bench.view.stale[1].first);
    // A reading while live changes nothing about the colour.
    bench.steadyNow += 300ms;
    bench.panel->ShowReading({1, 2, 3, 4, 5, 6, 7, 8});
    EXPECT_EQ(bench.view.stale.size(), 2u);
    bench.steadyNow += 999ms;
    // The second counts from the latest reading, so at 999 ms the display is still live with 1 ms
    // to go. The reading before it no longer matters.
    EXPECT_EQ(bench.panel->CheckStale(), 1ms);
    EXPECT_EQ(bench.view.stale.size(), 2u);
    // Stale: told again at every check, with the age of the last reading.
    bench.steadyNow += 1ms;
    bench.panel->CheckStale();
    bench.steadyNow += 11s;
    bench.panel->CheckStale();
    ASSERT_EQ(bench.view.stale.size(), 4u);
    // The ages grow with the clock: 999 + 1 gives 1000 ms at the first stale check, and 11 seconds
    // more give 12000 ms at the second. Both are told although the state did not change in
    // between.
    EXPECT_EQ(bench.view.stale[2], std::make_pair(true, Age{1000ms}));
    EXPECT_EQ(bench.view.stale[3], std::make_pair(true, Age{12000ms}));
}

TEST(PanelLinkTest, ALostLinkMarksTheDisplayStaleAtOnce) {
    for (const LossCase& c : LossCases) {
        SCOPED_TRACE(c.name);
        Bench bench;
        bench.startUp();
        bench.panel->ShowReading({1, 2, 3, 4, 5, 6, 7, 8});
        bench.steadyNow += 200ms;
        c.lose(bench);
        ASSERT_FALSE(bench.view.stale.empty());
        // The last reading is just 200 ms old, well inside the second that would keep it live. The
        // loss itself makes it stale, and the true age is passed on.
        EXPECT_EQ(bench.view.stale.back(),
                  std::make_pair(true, std::optional<std::chrono::milliseconds>(200ms)));
        // Still stale while down, however recent the last reading.
        const std::size_t told = bench.view.stale.size();
        // The check must not work from the age here: that would give 800 ms left and a live
        // display. While the link is down it tells the staleness again and asks for the next check
        // in a second.
        EXPECT_EQ(bench.panel->CheckStale(), 1000ms);
        EXPECT_EQ(bench.view.stale.size(), told + 1);
    }
}

TEST(PanelLinkTest, ReadingsOfALostLinkAreNotShownAndAHangUpAfterAWriteLossIsNotReported) {
    Bench bench;
    bench.startUp();
    // The waits below are relative to this count. The reading has to be posted before the line
    // hangs up, so that the queue holds the two in a known order.
    const std::size_t posted = bench.postingThreads().size();
    const ReadingFrameBytes frame = EncodeReading({1, 2, 3, 4, 5, 6, 7, 8});
    bench.port->receive(std::vector<std::uint8_t>(frame.begin(), frame.end()));
    ASSERT_TRUE(bench.waitForPosted(posted + 1));
    bench.port->hangUp();
    ASSERT_TRUE(bench.waitForPosted(posted + 2));
    // The reading came before the loss; the loss is found first by a write.
    bench.failNext("write");
    EXPECT_THROW(bench.panel->Timer1Timer(), WriteError);
    // Two pieces of work run here, both from a port that is already closed. The reading is not
    // shown, and the hang-up neither throws nor adds a loss to the one the write has reported.
    EXPECT_NO_THROW(bench.runPosted());
    EXPECT_EQ(bench.panel->readingsShown(), 0u);
    EXPECT_EQ(bench.view.linkLosses, 1);
}

TEST(PanelTest, WriteEventFailureIsShownWithoutStoppingThePollTimer) {
    struct Case {
        const char* name;
        std::function<void(Bench&)> act;
    };
    const Case cases[] = {
        {"poll tick", [](Bench& b) { b.panel->Timer1Timer(); }},
        {"slider move", [](Bench& b) { b.voltage.userMoved(11); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench bench;
        bench.startUp();
        bench.switchOnAt(10, 20);
        // Preparing the writer comes before the write, so nothing of the frame has gone out. The
        // error is passed on, but unlike a failed write it does not cost the link.
        bench.failNext("prepareWriter");
        try {
            c.act(bench);
            ADD_FAILURE() << "no error";
        } catch (const WriteError&) {
            ADD_FAILURE() << "a write error";
        } catch (const PortError& e) {
            EXPECT_EQ(std::string(e.what()), "Error creating write event");
        }
        // In the tick the failure comes at the poll, the first frame, and ends the rest as well:
        // neither set-point is sent, and no pause is recorded.
        EXPECT_TRUE(bench.drain().empty());
        EXPECT_TRUE(bench.panel->pollTimerRunning());
        EXPECT_EQ(bench.view.pollTimerStops, 0);

        bench.panel->Timer1Timer();
        EXPECT_EQ(bench.drain(),
                  (Trace{"poll", "I20", "V" + std::to_string(bench.voltage.position())}));
    }
}

// ---- display ----

TEST(PanelTest, ShowReadingSetsEveryFieldWhoseOwnTextDiffers) {
    using Change = std::pair<std::size_t, std::string>;
    struct Step {
        const char* name;
        std::function<void(RecordingView&)> typed;  // what the operator typed first, if anything
        ReadingDigits digits;
        // The changes told to the view, by field and new text, in rising order of the field. A
        // field that already shows the right text must not be told again.
        std::vector<Change> changes;
        Display display;
    };
    const auto nothing = [](RecordingView&) {};
    // The fields start as "2", so the first reading skips the two places whose digit is 2. Values
    // above 9 are shown as decimal numbers, 10 and 15 here. After typing, the same reading is
    // repeated: the comparison is with the text in the field and not with the last reading, so the
    // typed-over fields are put right.
    const Step steps[] = {
        {"first reading",
         nothing,
         {0, 1, 2, 3, 10, 15, 2, 9},
         {{0, "0"}, {1, "1"}, {3, "3"}, {4, "10"}, {5, "15"}, {7, "9"}},
         {"0", "1", "2", "3", "10", "15", "2", "9"}},
        {"the same again",
         nothing,
         {0, 1, 2, 3, 10, 15, 2, 9},
         {},
         {"0", "1", "2", "3", "10", "15", "2", "9"}},
        {"one digit changes",
         nothing,
         {0, 1, 2, 3, 10, 14, 2, 9},
         {{5, "14"}},
         {"0", "1", "2", "3", "10", "14", "2", "9"}},
        {"the same after typing into two fields",
         [](RecordingView& v) {
             v.fields[0] = "7";
             v.fields[6] = "";
         },
         {0, 1, 2, 3, 10, 14, 2, 9},
         {{0, "0"}, {6, "2"}},
         {"0", "1", "2", "3", "10", "14", "2", "9"}},
        {"all change",
         nothing,
         {11, 12, 13, 4, 5, 6, 7, 8},
         {{0, "11"}, {1, "12"}, {2, "13"}, {3, "4"}, {4, "5"}, {5, "6"}, {6, "7"}, {7, "8"}},
         {"11", "12", "13", "4", "5", "6", "7", "8"}},
    };
    Bench bench;
    EXPECT_EQ(bench.panel->display(), (Display{"2", "2", "2", "2", "2", "2", "2", "2"}));
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(steps[i].name);
        steps[i].typed(bench.view);
        bench.view.displays.clear();
        bench.panel->ShowReading(steps[i].digits);
        EXPECT_EQ(bench.view.displays, steps[i].changes);
        EXPECT_EQ(bench.panel->display(), steps[i].display);
        // Every reading is counted, the ones that change no field included.
        EXPECT_EQ(bench.panel->readingsShown(), i + 1);
    }
}

// ---- readings from the worker ----

const std::vector<std::uint8_t> ReadingBytes{0x33, 0x02, 0x04, 0x01, 0x23, 0x04, 0x56, 0xE0};

TEST(PanelTest, ReadingsArePostedFromTheWorkerThreadAndShownWhenTheWorkRuns) {
    Bench bench;
    bench.startUp();
    bench.port->receive(ReadingBytes);
    // The worker picks up the bytes in its own time, so the test waits for the post instead of
    // assuming it has happened. Nothing else has been posted before, which is why the count is 1.
    ASSERT_TRUE(bench.waitForPosted(1));
    EXPECT_NE(bench.postingThreads().front(), std::this_thread::get_id());
    // Nothing reaches the display before the work runs on the UI thread.
    EXPECT_EQ(bench.panel->readingsShown(), 0u);
    EXPECT_TRUE(bench.view.displays.empty());

    // Plays the part of the UI thread's message loop. Until a thread runs the queue, the reading
    // is held there and not in the panel.
    bench.runPosted();
    EXPECT_EQ(bench.panel->display(), (Display{"0", "1", "2", "3", "0", "4", "5", "6"}));
    EXPECT_EQ(bench.panel->readingsShown(), 1u);
}

TEST(PanelTest, ReadingsWithoutAWayToTheUiThreadAreDropped) {
    BenchOptions options;
    options.noPostToUi = true;
    Bench bench(options);
    bench.startUp();
    bench.port->receive(ReadingBytes);
    // Waits for the first frame to be read before handing over the second, so the two are taken
    // one after the other. The second read shows that the worker went on after dropping the first
    // reading.
    ASSERT_TRUE(WaitUntil([&] { return bench.callCount("read") > 0; }));
    bench.port->receive(ReadingBytes);
    ASSERT_TRUE(WaitUntil([&] { return bench.callCount("read") > 1; }));
    EXPECT_TRUE(bench.panel->receiving());
    // "2" is the text the field starts with, so the dropped readings have left the display alone.
    EXPECT_EQ(bench.panel->display()[0], "2");
    EXPECT_EQ(bench.panel->readingsShown(), 0u);
}

TEST(PanelTest, ReadingsStillQueuedWhenThePanelGoesAreDropped) {
    Bench bench;
    bench.startUp();
    bench.port->receive(ReadingBytes);
    ASSERT_TRUE(bench.waitForPosted(1));
    bench.panel.reset();
    // The work outlives the panel; running it must not reach the panel or the view.
    bench.runPosted();
    EXPECT_TRUE(bench.view.displays.empty());
}

// ---- events ----

TEST(PanelTest, ReportsReadingsSetPointChangesAndCompletedSwitchesWithTheirTime) {
    using Kind = PanelEventKind;
    struct Expected {
        Kind kind;
        int outputOn;
        int voltage;
        int current;
        // Empty for every kind but Reading, so an event about a set-point or the switch does not
        // carry the digits of an earlier reading.
        std::optional<ReadingDigits> reading;
    };
    struct Step {
        const char* name;
        std::function<void(Bench&)> act;
        std::vector<Expected> events;
    };
    const ReadingDigits shown{1, 2, 3, 4, 0, 5, 6, 7};
    // The steps share one bench and build on each other. They also fix what outputOn says on the
    // way: switching on reports it as 1 already in the set-point events, while switching off
    // reports the set-point still with 1 and turns to 0 with the closing Output event. Each event
    // shows the sliders at that moment, so switching on from 40/1 tells 0/1 and then 0/0.
    const Step steps[] = {
        {"start-up", [](Bench& b) { b.panel->FormCreate(); }, {}},
        {"voltage moved while off",
         [](Bench& b) { b.voltage.userMoved(40); },
         {{Kind::SetPoint, 0, 40, 0, {}}}},
        {"a notification without a move", [](Bench& b) { b.voltage.userMoved(40); }, {}},
        {"current step",
         [](Bench& b) { b.panel->Button3Click(); },
         {{Kind::SetPoint, 0, 40, 1, {}}}},
        {"poll tick", [](Bench& b) { b.panel->Timer1Timer(); }, {}},
        {"switch on: the remembered zeros replace the moved positions",
         [](Bench& b) { b.panel->Button5Click(); },
         {{Kind::SetPoint, 1, 0, 1, {}},
          {Kind::SetPoint, 1, 0, 0, {}},
          {Kind::Output, 1, 0, 0, {}}}},
        {"reading",
         [&](Bench& b) { b.panel->ShowReading(shown); },
         {{Kind::Reading, 1, 0, 0, shown}}},
        {"the same reading again",
         [&](Bench& b) { b.panel->ShowReading(shown); },
         {{Kind::Reading, 1, 0, 0, shown}}},
        {"voltage moved while on",
         [](Bench& b) { b.voltage.userMoved(9); },
         {{Kind::SetPoint, 1, 9, 0, {}}}},
        {"switch off",
         [](Bench& b) { b.panel->Button5Click(); },
         {{Kind::SetPoint, 1, 0, 0, {}}, {Kind::Output, 0, 0, 0, {}}}},
        {"switch on, restoring 9",
         [](Bench& b) { b.panel->Button5Click(); },
         {{Kind::SetPoint, 1, 9, 0, {}}, {Kind::Output, 1, 9, 0, {}}}},
    };
    BenchOptions options;
    Bench bench(options);
    RecordingListener listener;
    bench.panel->subscribe(listener);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        listener.events.clear();
        step.act(bench);
        // Has to stop the test on a mismatch, as the loop below indexes both lists by the expected
        // length.
        ASSERT_EQ(listener.events.size(), step.events.size());
        for (std::size_t i = 0; i < step.events.size(); ++i) {
            SCOPED_TRACE(i);
            const PanelEvent& got = listener.events[i];
            const Expected& want = step.events[i];
            EXPECT_EQ(got.kind, want.kind);
            EXPECT_EQ(got.outputOn, want.outputOn);
            EXPECT_EQ(got.voltageSetPoint, want.voltage);
            EXPECT_EQ(got.currentSetPoint, want.current);
            EXPECT_EQ(got.reading, want.reading);
            EXPECT_TRUE(got.detail.empty());
        }
    }
}

TEST(PanelTest, EventsCarryTheEnvironmentsClockAndASwitchThatLosesTheLinkCompletes) {
    using Clock = std::chrono::system_clock;
    const Clock::time_point epoch{std::chrono::seconds(1700000000)};
    // Read by reference from the panel's clock function, so the test moves time by assigning to
    // it.
    Clock::time_point now = epoch;
    PlainSlider voltage;
    PlainSlider tok;
    RecordingView view;
    testing::FakePort* port = nullptr;
    PanelEnvironment env;
    env.openPort = [&port](const std::string&) {
        auto fake = std::make_unique<testing::FakePort>();
        port = fake.get();
        return OpenResult{std::move(fake), {}};
    };
    // Replaces the pause with nothing, so the frames of start-up and of each switch take no real
    // time.
    env.pause = [](std::chrono::milliseconds) {};
    env.clock = [&now] { return now; };
    Panel panel(voltage, tok, view, std::move(env));
    RecordingListener listener;
    panel.subscribe(listener);
    panel.FormCreate();

    now = epoch + 5s;
    panel.ShowReading({1, 1, 1, 1, 1, 1, 1, 1});
    now = epoch + 7s;
    panel.Button5Click();
    voltage.userMoved(30);
    // A reading, a switch and a slider move make one event each. The switch adds no set-point
    // events, because the remembered zeros are where the sliders already stand.
    ASSERT_EQ(listener.events.size(), 3u);
    EXPECT_EQ(listener.events[0].at, epoch + 5s);
    EXPECT_EQ(listener.events[1].at, epoch + 7s);
    EXPECT_EQ(listener.events[2].at, epoch + 7s);

    // Switching off fails on its voltage frame: the link is lost there, and the switch completes.
    const auto writes = static_cast<int>(port->writes().size());
    // The fake port counts writes from its opening. None has failed so far, so the number of
    // frames written plus one is the next write, the voltage frame of switching off.
    port->failOn("write", writes + 1);
    listener.events.clear();
    now = epoch + 9s;
    EXPECT_THROW(panel.Button5Click(), WriteError);
    // The voltage going to 0 is told first, then the loss its frame ran into, and the finished
    // switch last. The current was already at 0 and adds no event, so there are three and not
    // four.
    ASSERT_EQ(listener.events.size(), 3u);
    EXPECT_EQ(listener.events[0].kind, PanelEventKind::SetPoint);
    EXPECT_EQ(listener.events[0].voltageSetPoint, 0);
    EXPECT_EQ(listener.events[1].kind, PanelEventKind::Link);
    EXPECT_EQ(listener.events[1].detail.rfind("lost: write failed", 0), 0u)
        << listener.events[1].detail;
    EXPECT_EQ(listener.events[2].kind, PanelEventKind::Output);
    EXPECT_EQ(listener.events[2].outputOn, 0);
    for (const PanelEvent& event : listener.events) EXPECT_EQ(event.at, epoch + 9s);

    // Without a listener nothing is reported, and nothing breaks.
    panel.unsubscribe(listener);
    panel.ShowReading({2, 2, 2, 2, 2, 2, 2, 2});
    // The count is still the three from the switch, so the reading did not reach the listener
    // after it was removed.
    EXPECT_EQ(listener.events.size(), 3u);
}

// ---- exit and lifetime ----

TEST(PanelTest, ExitStopsTheWorkerAndClosesWithoutSending) {
    struct Case {
        const char* name;
        BenchOptions options;
        bool startUp;
    };
    BenchOptions workerEnds;
    // Makes the worker's own preparation fail, so it ends by itself soon after start-up and exit
    // meets a worker that is no longer running.
    workerEnds.prepare = [](TracingPort& port) { port.failOn("prepareWaiter"); };
    const Case cases[] = {
        {"running worker", {}, true},
        {"worker already ended", workerEnds, true},
        {"before start-up", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench bench(c.options);
        Trace callsBefore;
        if (c.startUp) {
            bench.startUp();
            callsBefore = bench.port->uiCalls();
        }
        if (c.options.prepare) {
            // The worker ends in its own thread, so the test waits until that has happened;
            // otherwise this row might test a running worker after all.
            ASSERT_TRUE(WaitUntil([&] { return !bench.panel->receiving(); }));
        }
        bench.panel->Button7Click();
        EXPECT_EQ(bench.view.closeRequests, 1);
        EXPECT_TRUE(WaitUntil([&] { return !bench.panel->receiving(); }));
        if (c.startUp) {
            // The port is still open after exit, so its list can be read. No call was added on the
            // UI thread: the output is not zeroed on the way out.
            EXPECT_EQ(bench.port->uiCalls(), callsBefore);
        }
        EXPECT_TRUE(bench.drain().empty());
    }
}

TEST(PanelTest, DestructionEndsTheWorkerBeforeThePortAndUnbindsTheSliders) {
    Bench bench;
    bench.startUp();
    // Kept as a plain pointer because reset() empties the smart pointer before it deletes the
    // panel, so the hook below could not reach it through bench.panel.
    Panel* panel = bench.panel.get();
    bool closed = false;
    bool workerGoneAtClose = false;
    bench.port->onClose = [&] {
        closed = true;
        // Taken at the moment the port closes. A worker still running then would be using a port
        // that is being destroyed.
        workerGoneAtClose = !panel->receiving();
    };
    bench.panel.reset();
    EXPECT_TRUE(closed);
    EXPECT_TRUE(workerGoneAtClose);

    // The sliders outlive the panel; their events must no longer reach it.
    bench.voltage.userMoved(5);
    bench.tok.setPosition(6);
    EXPECT_EQ(bench.voltage.position(), 5);
    EXPECT_EQ(bench.tok.position(), 6);
}

// ---- moving to another port ----

// The old port is left only once the new one is open; what either refuses on the way decides
// where the panel ends up.
TEST(PanelTest, ChangePortMovesOnlyOnceTheNewPortIsOpen) {
    using testing::Wire;
    // The two frames that put the device at zero, as they look on the wire. They are expected on
    // the port being left and, as its first frames, on the new one.
    const std::vector<std::vector<std::uint8_t>> zeros{Wire(SetVoltageFrame(0)),
                                                       Wire(SetCurrentFrame(0))};
    struct Case {
        const char* name;
        bool newOpens;
        // Spoils one of the two ports while both are open. It runs as the new port is being
        // opened, so it takes effect before the panel sends anything to either.
        std::function<void(testing::FakePort& old, testing::FakePort& fresh)> prepare;
        bool throws;     // anything at all
        bool openError;  // the OpenError of the new port
        bool onNewPort;  // portName() afterwards
        bool linkUp;
    } const cases[] = {
        {"the new port opens", true, {}, false, false, true, true},
        {"the new port will not open", false, {}, true, true, false, true},
        {"the old port refuses the zeros", true,
         [](testing::FakePort& old, testing::FakePort&) { old.failFrom("write"); }, false, false,
         true, true},
        {"the new port refuses its event mask", true,
         // Every call: the receive worker selects the events too, and may come first.
         [](testing::FakePort&, testing::FakePort& fresh) { fresh.failFrom("watchInput"); }, true,
         false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlainSlider voltage;
        PlainSlider tok;
        RecordingView view;
        // The ports open now, and what each wrote, kept past its closing.
        std::map<std::string, TracingPort*> ports;
        std::map<std::string, std::vector<std::vector<std::uint8_t>>> written;
        // Reads from the port itself while it is open and from the copy made at its closing
        // afterwards. A null entry marks a closed port; a name that was not opened at all throws
        // from at().
        const auto writesOf = [&](const std::string& name) {
            return ports.at(name) != nullptr ? ports.at(name)->writes() : written.at(name);
        };
        std::function<void(testing::FakePort&)> prepareFresh;
        PanelEnvironment env;
        env.portName = "old";
        env.openPort = [&](const std::string& name) {
            if (name == "new" && !c.newOpens) {
                return OpenResult{nullptr,
                                  std::make_error_code(std::errc::no_such_file_or_directory)};
            }
            auto fake = std::make_unique<TracingPort>();
            ports[name] = fake.get();
            // The name is captured by value because the parameter is a reference that does not
            // outlast the call. The hook runs from the port's destructor, so the frames can still
            // be copied there before they go.
            fake->onClose = [&, name, port = fake.get()] {
                written[name] = port->writes();
                ports[name] = nullptr;
            };
            // Only the first opening of the new port is spoilt.
            if (name == "new" && prepareFresh) {
                prepareFresh(*fake);
                // Cleared after one use, so the retry further down gets a port that works.
                prepareFresh = {};
            }
            return OpenResult{std::move(fake), {}};
        };
        env.pause = [](std::chrono::milliseconds) {};
        Panel panel(voltage, tok, view, std::move(env));
        RecordingListener listener;
        panel.subscribe(listener);
        panel.FormCreate();
        // Switches on and sets 40/7 before the move, so that the test can tell whether the
        // set-points were kept, zeroed or remembered.
        panel.Button5Click();
        voltage.userMoved(40);
        tok.userMoved(7);
        testing::FakePort& old = *ports.at("old");
        prepareFresh = [&](testing::FakePort& fresh) {
            if (c.prepare) c.prepare(old, fresh);
        };
        // Everything up to here belongs to start-up and the set-up above. What the old port holds
        // beyond this number was written during the move.
        const std::size_t oldWrites = old.writes().size();
        listener.events.clear();

        bool threw = false;
        bool openError = false;
        try {
            panel.changePort("new");
        } catch (const OpenError& error) {
            // Sets both flags: a port that will not open counts as a throw, and its error has to
            // name the new port and not the one still in use.
            threw = openError = true;
            EXPECT_EQ(error.portName(), "new");
        } catch (const PortError&) {
            threw = true;
        }
        EXPECT_EQ(threw, c.throws);
        EXPECT_EQ(openError, c.openError);
        EXPECT_EQ(panel.portName(), c.onNewPort ? "new" : "old");
        EXPECT_EQ(panel.linkUp(), c.linkUp);
        if (!c.onNewPort) {
            // Nothing changed: still on, still at its set-points, nothing sent.
            EXPECT_EQ(panel.OutputOn(), 1);
            EXPECT_EQ(voltage.position(), 40);
            // Not even the zeros were sent: the old port is not touched until the new one is open.
            EXPECT_EQ(writesOf("old").size(), oldWrites);
            EXPECT_TRUE(listener.events.empty());
            continue;
        }
        // Closed: it is no longer the panel's.
        EXPECT_EQ(ports.at("old"), nullptr);
        const auto oldAfter = writesOf("old");
        // The old port's frames from the move alone, cut off behind those it had written before.
        const std::vector<std::vector<std::uint8_t>> leftBehind(
            oldAfter.begin() + static_cast<std::ptrdiff_t>(oldWrites), oldAfter.end());
        if (std::string(c.name) == "the old port refuses the zeros") {
            // The first refusal ends the try: the port is being left.
            EXPECT_LE(leftBehind.size(), 1u);
        } else {
            // The device on the old port is put to zero before it is left, so it is not left
            // running at 40/7 with no panel attached.
            EXPECT_EQ(leftBehind, zeros);
        }
        if (!c.linkUp) {
            // Lost as a line that hangs up is, and tried again on the new port, which takes the
            // mask the second time.
            EXPECT_FALSE(panel.pollTimerRunning());
            // The new port opened but refused its event mask. The panel has left the old port by
            // then and stays with the new name, with the link down.
            EXPECT_EQ(listener.events.back().detail.rfind("lost: ", 0), 0u);
            panel.RetryTick();
            ASSERT_TRUE(panel.linkUp());
            EXPECT_EQ(panel.portName(), "new");
        } else {
            EXPECT_EQ(listener.events.back().detail, "port new");
        }
        // Exactly the two zeros and nothing before them. In the case that needed a retry this
        // reads the second port opened under that name, since the entry was replaced at its
        // opening.
        EXPECT_EQ(writesOf("new"), zeros);
        EXPECT_TRUE(panel.pollTimerRunning());
        EXPECT_EQ(panel.OutputOn(), 0);
        // The output ends up off on the new port, but 40/7 is remembered from before the move, so
        // the operator's next switch on brings it back.
        EXPECT_EQ(panel.SavedVoltage(), 40);
        EXPECT_EQ(panel.SavedCurrent(), 7);
    }
}

}  // namespace
}  // namespace korvand
