/*
 * Drives a SequenceRunner through a RecordingDoor and compares what it sends and tells with
 * written traces. No clock runs here: start sends the first step's commands at once, and the tests
 * then move time on by calling the runner with times made by At. A Rig holds the door, the runner
 * and the news, and is built anew for each case so that no level or command count carries over.
 * Tables cover scripts, ramps and a throwing door; the last tests call back into the runner while
 * it is still at work. With the default scale of 0.1 per step, V120 means 12 V and I15 means 1.5
 * A.
 */
#include "sequence_runner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "recording_door.h"

namespace korvand {
namespace {

using namespace sequence_testing;
using std::chrono::milliseconds;

// The closing 0 is the step's file line, which has no meaning for a step built in code.
SequenceStep Jump(double volts, double amps, bool on, long long ms,
                  std::optional<EndCondition> until = std::nullopt) {
    return {volts, amps, on, milliseconds(ms), until, Change::Jump, 0};
}

SequenceStep Ramp(double volts, double amps, long long ms) {
    return {volts, amps, true, milliseconds(ms), std::nullopt, Change::Ramp, 0};
}

EndCondition Current(Comparison comparison, double value) {
    return {Quantity::Current, comparison, value};
}
EndCondition Voltage(Comparison comparison, double value) {
    return {Quantity::Voltage, comparison, value};
}

// One input of a script, at its time in milliseconds from the start.
struct Input {
    // Trip and Lost reach the runner without a time, so scripts leave their ms at 0.
    enum Kind { Tick, Reading, Pause, Resume, Stop, Touch, Trip, Lost } kind;
    long long ms = 0;
    double volts = 0.0;
    double amps = 0.0;
};

Input T(long long ms) { return {Input::Tick, ms}; }
Input R(long long ms, double volts, double amps) { return {Input::Reading, ms, volts, amps}; }

// Touch passes a reason that must come back in the news as "paused: the operator took the
// controls"; a plain Pause gives none and is told as "paused: ".
void Feed(SequenceRunner& runner, const Input& input) {
    switch (input.kind) {
        case Input::Tick:
            return runner.tick(At(input.ms));
        case Input::Reading:
            return runner.reading(input.volts, input.amps, At(input.ms));
        case Input::Pause:
            return runner.pause(At(input.ms));
        case Input::Resume:
            return runner.resume(At(input.ms));
        case Input::Stop:
            return runner.stop(At(input.ms));
        case Input::Touch:
            return runner.touched("the operator took the controls", At(input.ms));
        case Input::Trip:
            return runner.tripped();
        case Input::Lost:
            return runner.linkLost();
    }
}

// A runner on a recording door, its news written down.
struct Rig {
    // The level is the voltage step the door reports before anything is sent, from which a first
    // ramp starts. The listener captures this, so a Rig must stay where it was built.
    explicit Rig(int level = 0) {
        door.level = level;
        runner.setNewsListener([this](const SequenceNews& n) { news.push_back(NewsName(n)); });
    }
    // Declared before the runner, which is built on it: members are built in this order and
    // destroyed in reverse.
    RecordingDoor door;
    SequenceRunner runner{door, Scale{}};
    Trace news;
};

TEST(SequenceRunnerTest, ScriptsSendTheStepsCommandsInOrderAndEndAsExpected) {
    struct Case {
        const char* name;
        // Steps, then repeats, then what to do at the end. Left out, the last two mean one pass
        // and the output switched off; 0 repeats means forever.
        SequenceProgram program;
        std::vector<Input> script;
        Trace commands;
        Trace news;
        SequenceState state;
        EndReason lastEnd;
    };
    // A step with the output on sends voltage, current, then "on"; one with it off sends "off"
    // before its set-points. Two scripts stop 1 ms short of a step's end: in the first "above"
    // case the reading at 400 starts step 2, due to end at 1400, so the tick at 1399 must send
    // nothing. In the touch case 700 of 1000 ms are left at 300, so after the resume at 6000 the
    // tick at 6600 does nothing and the one at 6700 starts step 2.
    const Case cases[] = {
        {"on then off; the output off at the end",
         {{Jump(5, 1, true, 1000), Jump(0, 0, false, 1000)}},
         {T(200), T(999), T(1000), T(1800), T(2000)},
         {"V50", "I10", "on", "off", "V0", "I0", "off"},
         {"step 1 r1", "step 2 r1", "ended: completed"},
         SequenceState::Idle,
         EndReason::Completed},
        {"keep the last step: nothing sent at the end",
         {{Jump(5, 1, true, 1000)}, 1, AtTheEnd::KeepLast},
         {T(1000), T(1200)},
         {"V50", "I10", "on"},
         {"step 1 r1", "ended: completed"},
         SequenceState::Idle,
         EndReason::Completed},
        {"two repeats of two steps",
         {{Jump(5, 1, true, 500), Jump(6, 1.5, true, 500)}, 2},
         {T(500), T(1000), T(1500), T(2000)},
         {"V50", "I10", "on", "V60", "I15", "on", "V50", "I10", "on", "V60", "I15", "on", "off"},
         {"step 1 r1", "step 2 r1", "step 1 r2", "step 2 r2", "ended: completed"},
         SequenceState::Idle,
         EndReason::Completed},
        {"forever until stopped by hand",
         {{Jump(5, 1, true, 500)}, 0},
         {T(500), T(1000), T(1500), {Input::Stop, 1600}, T(2000)},
         {"V50", "I10", "on", "V50", "I10", "on", "V50", "I10", "on", "V50", "I10", "on", "off"},
         {"step 1 r1", "step 1 r2", "step 1 r3", "step 1 r4", "ended: stopped"},
         SequenceState::Idle,
         EndReason::Stopped},
        {"above: the first reading is ignored, the second ends the step",
         {{Jump(12, 2, true, 60000, Current(Comparison::Above, 1)), Jump(5, 1, true, 1000)}},
         {R(200, 12, 1.2), T(200), R(400, 12, 1.2), T(400), T(1399)},
         {"V120", "I20", "on", "V50", "I10", "on"},
         {"step 1 r1", "step 2 r1"},
         SequenceState::Running,
         EndReason::None},
        {"below: readings at or above the value go on",
         {{Jump(14.4, 2, true, 60000, Current(Comparison::Below, 0.2)), Jump(13.6, 1, true, 1000)}},
         {R(200, 14.4, 0.1), R(400, 14.4, 0.2), R(600, 14.4, 0.3), R(800, 14.4, 0.19), T(1799)},
         {"V144", "I20", "on", "V136", "I10", "on"},
         {"step 1 r1", "step 2 r1"},
         SequenceState::Running,
         EndReason::None},
        {"above is strict: a reading at the value goes on",
         {{Jump(14.4, 2, true, 60000, Voltage(Comparison::Above, 14.3))}},
         {R(200, 14.3, 1), R(400, 14.3, 1), R(600, 14.2, 1)},
         {"V144", "I20", "on"},
         {"step 1 r1"},
         SequenceState::Running,
         EndReason::None},
        {"the last step ended by its condition ends the run",
         {{Jump(12, 2, true, 60000, Voltage(Comparison::Above, 11))}},
         {R(200, 12, 1), R(400, 12, 1)},
         {"V120", "I20", "on", "off"},
         {"step 1 r1", "ended: completed"},
         SequenceState::Idle,
         EndReason::Completed},
        {"a step with the output off switches first",
         {{Jump(3, 0.5, false, 1000)}, 1, AtTheEnd::KeepLast},
         {T(1000)},
         {"off", "V30", "I5"},
         {"step 1 r1", "ended: completed"},
         SequenceState::Idle,
         EndReason::Completed},
        {"a trip ends the run and nothing more is sent",
         {{Jump(5, 1, true, 1000), Jump(6, 1, true, 1000)}},
         {T(200), {Input::Trip}, T(1000), R(1200, 5, 1), R(1400, 5, 1), {Input::Stop, 1500}},
         {"V50", "I10", "on"},
         {"step 1 r1", "ended: tripped"},
         SequenceState::Idle,
         EndReason::Tripped},
        {"a lost link ends the run and nothing more is sent",
         {{Jump(5, 1, true, 1000)}},
         {T(200), {Input::Lost}, T(1000), {Input::Resume, 1100}},
         {"V50", "I10", "on"},
         {"step 1 r1", "ended: link lost"},
         SequenceState::Idle,
         EndReason::LinkLost},
        {"a touch pauses: ticks send nothing until resumed",
         {{Jump(5, 1, true, 1000), Jump(6, 1, true, 1000)}},
         {T(200), {Input::Touch, 300}, T(1000), T(5000), {Input::Resume, 6000}, T(6600), T(6700)},
         {"V50", "I10", "on", "V50", "I10", "on", "V60", "I10", "on"},
         {"step 1 r1", "paused: the operator took the controls", "resumed", "step 2 r1"},
         SequenceState::Running,
         EndReason::None},
        {"paused: readings cannot end the step, the trip still ends the run",
         {{Jump(12, 2, true, 60000, Current(Comparison::Above, 1))}},
         {{Input::Pause, 100}, R(200, 12, 1.2), R(400, 12, 1.2), {Input::Trip}},
         {"V120", "I20", "on"},
         {"step 1 r1", "paused: ", "ended: tripped"},
         SequenceState::Idle,
         EndReason::Tripped},
        {"after a resume the first reading is ignored again",
         {{Jump(12, 2, true, 60000, Current(Comparison::Above, 1)), Jump(1, 1, true, 1000)}},
         {R(200, 12, 0.5),
          {Input::Pause, 300},
          {Input::Resume, 400},
          R(600, 12, 1.2),
          R(800, 12, 1.2)},
         {"V120", "I20", "on", "V120", "I20", "on", "V10", "I10", "on"},
         {"step 1 r1", "paused: ", "resumed", "step 2 r1"},
         SequenceState::Running,
         EndReason::None},
        {"stop while paused switches off",
         {{Jump(5, 1, true, 1000)}},
         {{Input::Pause, 100}, {Input::Stop, 200}},
         {"V50", "I10", "on", "off"},
         {"step 1 r1", "paused: ", "ended: stopped"},
         SequenceState::Idle,
         EndReason::Stopped},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        ASSERT_TRUE(rig.runner.start(c.program, At(0)));
        for (const Input& input : c.script) Feed(rig.runner, input);
        EXPECT_EQ(rig.door.commands, c.commands);
        EXPECT_EQ(rig.news, c.news);
        // When the last input is a trip this asks at time 0, which is enough because just the
        // state and the last end are compared.
        const SequenceStatus status = rig.runner.status(At(c.script.back().ms));
        EXPECT_EQ(status.state, c.state);
        EXPECT_EQ(status.lastEnd, c.lastEnd);
    }
}

// The voltage commands only, in order.
Trace Voltages(const Trace& commands) {
    Trace voltages;
    for (const std::string& command : commands) {
        if (command.starts_with("V")) voltages.push_back(command);
    }
    return voltages;
}

TEST(SequenceRunnerTest, RampsMoveTheVoltageEachTickAndReachTheTarget) {
    struct Case {
        const char* name;
        int level;  // where the door's voltage stands at the start
        SequenceProgram program;
        std::vector<long long> ticks;
        Trace voltages;
    };
    // A ramp is a straight line over its time: from step 50 to 100 in 1000 ms, the tick at 200
    // gives 50 + 50 * 0.2 = 60. The second "V120" is the downward ramp's own start; 500 ms into
    // its 2000 it stands at 120 - 100 * 0.25 = 95. From 100 to 101, the tick at 500 gives 100.4,
    // which rounds to the step already sent, and the one at 700 gives 100.6, so V101 goes out. In
    // the last case the tick at 400 sends the target V40 before step 2 sends V20.
    const Case cases[] = {
        {"the first step ramps from where the output stands",
         50,
         {{Ramp(10, 1, 1000)}},
         {200, 400, 600, 800, 1000},
         {"V50", "V60", "V70", "V80", "V90", "V100"}},
        {"from the previous step's voltage, downwards",
         0,
         {{Jump(12, 1, true, 1000), Ramp(2, 1, 2000)}, 1, AtTheEnd::KeepLast},
         {1000, 1500, 2000, 2500, 3000},
         {"V120", "V120", "V95", "V70", "V45", "V20"}},
        {"a SetVoltage only when the rounded step changes",
         0,
         {{Jump(10, 1, true, 100), Ramp(10.1, 1, 1000)}, 1, AtTheEnd::KeepLast},
         {100, 300, 500, 700, 900, 1100},
         {"V100", "V100", "V101"}},
        {"a late tick goes straight to the target",
         0,
         {{Ramp(20, 1, 1000)}},
         {100, 5000},
         {"V0", "V20", "V200"}},
        {"a repeat ramps again from the last step's voltage",
         0,
         {{Ramp(4, 1, 400), Jump(2, 1, true, 400)}, 2, AtTheEnd::KeepLast},
         {200, 400, 800, 1000, 1200, 1600},
         {"V0", "V20", "V40", "V20", "V20", "V30", "V40", "V20"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(c.level);
        ASSERT_TRUE(rig.runner.start(c.program, At(0)));
        for (const long long ms : c.ticks) rig.runner.tick(At(ms));
        EXPECT_EQ(Voltages(rig.door.commands), c.voltages);
    }
}

TEST(SequenceRunnerTest, PauseKeepsTheTimeLeftAndARampGoesOnFromWhereItStood) {
    Rig rig;
    ASSERT_TRUE(rig.runner.start({{Ramp(10, 1, 1000), Jump(1, 1, true, 1000)}}, At(0)));
    rig.runner.tick(At(400));
    EXPECT_EQ(rig.runner.status(At(400)).left, milliseconds(600));
    rig.runner.pause(At(500));
    // The pause at 500 froze the time left, so asking much later still gives 500. The tick at 9000
    // neither ends the step nor moves the ramp on from V40.
    EXPECT_EQ(rig.runner.status(At(9000)).left, milliseconds(500));
    EXPECT_EQ(rig.runner.status(At(9000)).state, SequenceState::Paused);
    rig.runner.tick(At(9000));
    EXPECT_EQ(rig.door.commands, (Trace{"V0", "I10", "on", "V40"}));

    rig.door.commands.clear();
    rig.runner.resume(At(10000));
    // Re-sent as at a step start, the ramp where its time stood: half way.
    EXPECT_EQ(rig.door.commands, (Trace{"V50", "I10", "on"}));
    // With 500 ms left at 10000 the step now ends at 10500. At 10250, 750 of its 1000 ms are done,
    // hence V75.
    rig.runner.tick(At(10250));
    EXPECT_EQ(rig.runner.status(At(10250)).left, milliseconds(250));
    // At 999 of 1000 ms the ramp is at 9.99 V, which rounds to step 100, so the target goes out
    // while the step still has 1 ms left. The tick at 10500 need not send it again and goes on to
    // step 2.
    rig.runner.tick(At(10499));
    EXPECT_EQ(rig.runner.status(At(10499)).step, 0u);
    rig.runner.tick(At(10500));
    EXPECT_EQ(rig.door.commands, (Trace{"V50", "I10", "on", "V75", "V100", "V10", "I10", "on"}));
    EXPECT_EQ(rig.runner.status(At(10500)).step, 1u);
}

TEST(SequenceRunnerTest, StatusTellsStepRepeatAndTimeLeft) {
    Rig rig;
    SequenceProgram program{{Jump(5, 1, true, 3000), Jump(6, 1, true, 2000)}, 3};
    ASSERT_TRUE(rig.runner.start(program, At(0)));
    // A second start is refused by its return value, and the status below shows that the first run
    // went on undisturbed.
    EXPECT_FALSE(rig.runner.start(program, At(0))) << "a run is under way";
    // One round takes 3000 + 2000 = 5000 ms, so the tick at 5000 begins round 2. At 5100 its first
    // step has 3000 - 100 = 2900 ms left. The step counts from 0, the repeat from 1.
    for (long long ms = 200; ms <= 5000; ms += 200) rig.runner.tick(At(ms));
    const SequenceStatus status = rig.runner.status(At(5100));
    EXPECT_EQ(status.state, SequenceState::Running);
    EXPECT_EQ(status.step, 0u);
    EXPECT_EQ(status.stepCount, 2u);
    EXPECT_EQ(status.repeat, 2);
    EXPECT_EQ(status.repeats, 3);
    EXPECT_EQ(status.left, milliseconds(2900));
    rig.runner.stop(At(5200));
    EXPECT_EQ(rig.runner.status(At(5200)).left, milliseconds(0));

    // No steps, or a negative repeat count, is refused before any command goes out.
    for (const SequenceProgram& refused :
         {SequenceProgram{}, SequenceProgram{{Jump(5, 1, true, 100)}, -1}}) {
        Rig idle;
        EXPECT_FALSE(idle.runner.start(refused, At(0)));
        EXPECT_TRUE(idle.door.commands.empty());
        EXPECT_EQ(idle.runner.state(), SequenceState::Idle);
    }
}

TEST(SequenceRunnerTest, ADoorThatThrowsEndsTheRunAndNothingMoreIsSent) {
    struct Case {
        const char* name;
        // Counts attempts, and the command that throws is not recorded, so the trace holds throwOn
        // - 1 commands.
        int throwOn;
        std::vector<long long> ticks;  // the last one throws
        Trace commands;
    };
    // The start sends commands 1 to 3 and the tick at 1000 sends 4 to 6 for the ramp. A tick at
    // 1200 would send V60 as the 7th. Without that tick, the one at 2000 sends the target V100 as
    // the 7th and step 3 as 8 to 10, which makes the closing "off" at 2500 the 11th.
    const Case cases[] = {
        {"at the start", 2, {}, {"V50"}},
        {"at the next step", 5, {1000}, {"V50", "I10", "on", "V50"}},
        {"in a ramp", 7, {1000, 1200}, {"V50", "I10", "on", "V50", "I10", "on"}},
        {"switching off at the end",
         11,
         {1000, 2000, 2500},
         {"V50", "I10", "on", "V50", "I10", "on", "V100", "V60", "I10", "on"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.door.throwOn = c.throwOn;
        const SequenceProgram program{
            {Jump(5, 1, true, 1000), Ramp(10, 1, 1000), Jump(6, 1, true, 500)}};
        if (c.ticks.empty()) {
            EXPECT_THROW(rig.runner.start(program, At(0)), std::runtime_error);
        } else {
            ASSERT_TRUE(rig.runner.start(program, At(0)));
            for (std::size_t i = 0; i + 1 < c.ticks.size(); ++i) rig.runner.tick(At(c.ticks[i]));
            EXPECT_THROW(rig.runner.tick(At(c.ticks.back())), std::runtime_error);
        }
        EXPECT_EQ(rig.runner.state(), SequenceState::Idle);
        // The exception reaches the caller, and by then the run is also closed as failed and the
        // news of it told.
        EXPECT_EQ(rig.runner.status(At(0)).lastEnd, EndReason::Failed);
        ASSERT_FALSE(rig.news.empty());
        EXPECT_EQ(rig.news.back(), "ended: failed");
        // The ticks go on past the 2500 ms of the program and a stop follows; none of them may
        // send, not even an "off".
        for (long long ms = 3200; ms < 6000; ms += 200) rig.runner.tick(At(ms));
        rig.runner.stop(At(6000));
        EXPECT_EQ(rig.door.commands, c.commands);
        // Ready for another run.
        rig.door.throwOn = 0;
        EXPECT_TRUE(rig.runner.start({{Jump(1, 1, true, 100)}}, At(7000)));
    }
}

TEST(SequenceRunnerTest, AnEndFromInsideTheDoorStopsTheStepHalfWay) {
    // The panel tells a lost link while the command that found it is under way, then throws.
    Rig rig;
    // The door calls this after recording the command, so I10 stands in the trace although the
    // call throws, unlike with throwOn.
    rig.door.onExecute = [&](const Command& command) {
        if (command.kind == CommandKind::SetCurrent) {
            rig.runner.linkLost();
            throw std::runtime_error("Error writing port");
        }
    };
    EXPECT_THROW(rig.runner.start({{Jump(5, 1, true, 1000)}}, At(0)), std::runtime_error);
    EXPECT_EQ(rig.door.commands, (Trace{"V50", "I10"}));
    // The first end wins: the exception that follows the lost link neither turns it into Failed
    // nor tells a second end.
    EXPECT_EQ(rig.runner.status(At(0)).lastEnd, EndReason::LinkLost);
    EXPECT_EQ(rig.news, (Trace{"step 1 r1", "ended: link lost"}));

    // A trip told while the step's switch goes out: the run ends there, no more commands.
    Rig tripped;
    // The trip comes during the step's first command, so neither the current nor the "on" may
    // follow.
    tripped.door.onExecute = [&](const Command& command) {
        if (command.kind == CommandKind::SetVoltage) tripped.runner.tripped();
    };
    // start still returns true: the run did begin, though it is over when the call returns.
    ASSERT_TRUE(tripped.runner.start({{Jump(5, 1, true, 1000)}}, At(0)));
    EXPECT_EQ(tripped.door.commands, (Trace{"V50"}));
    EXPECT_EQ(tripped.runner.status(At(0)).lastEnd, EndReason::Tripped);
}

TEST(SequenceRunnerTest, NewsListenerMayStopTheRunWhenAStepStarts) {
    Rig rig;
    // Takes the place of the listener set by Rig, so it has to write down the news itself.
    rig.runner.setNewsListener([&](const SequenceNews& news) {
        rig.news.push_back(NewsName(news));
        // news.step counts from 0, so this is step 2, and the stop is called from inside the tick
        // that is starting it.
        if (news.kind == SequenceNews::Kind::StepStarted && news.step == 1) {
            rig.runner.stop(At(1000));
        }
    });
    ASSERT_TRUE(rig.runner.start({{Jump(5, 1, true, 1000), Jump(6, 1, true, 1000)}}, At(0)));
    // A step's news is told before its commands go out, which lets the listener end the run first.
    // The "off" in the trace comes from that stop.
    rig.runner.tick(At(1000));
    // Step 2 never sends its set-points: the stop came first.
    EXPECT_EQ(rig.door.commands, (Trace{"V50", "I10", "on", "off"}));
    EXPECT_EQ(rig.news, (Trace{"step 1 r1", "step 2 r1", "ended: stopped"}));
}

}  // namespace
}  // namespace korvand
