/*
 * Runs a sequence on a started panel and compares the frames the panel sends, with the clock in
 * the test's hand. PanelSequence links two sides: the runner's steps become panel commands, and
 * the panel's events come back to pause a run, end it or meet a step's condition. Frames pile up
 * until drain() takes them, so each test drains before the action it wants to look at. Time passes
 * only as the value given to start(), tick(), resume() and status().
 */
#include "panel_sequence.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "panel_bench.h"
#include "recording_door.h"

namespace korvand {
namespace {

using panel_testing::Bench;
using sequence_testing::At;
using sequence_testing::NewsName;
using Trace = std::vector<std::string>;
using std::chrono::milliseconds;

// Volts and amps are plain units here; the panel's commands and frames use tenths, so 1.5 A
// becomes 15.
SequenceStep Step(double volts, double amps, bool on, long long ms,
                  std::optional<EndCondition> until = std::nullopt) {
    return {volts, amps, on, milliseconds(ms), until, Change::Jump, 0};
}

// A started panel with a sequence on it, the sequence's clock in the test's hand.
struct SequenceBench {
    // The members are complete when this body runs. The panel is started before the tests begin a
    // sequence, so its start-up is no part of a run.
    SequenceBench() {
        bench.startUp();
        sequence.runner().setNewsListener(
            [this](const SequenceNews& n) { news.push_back(NewsName(n)); });
    }
    SequenceRunner& runner() { return sequence.runner(); }

    // Must stay ahead of `sequence`, which is built on the bench's panel and destroyed before it.
    Bench bench;
    std::chrono::steady_clock::time_point now = At(0);
    // The clock reads `now` through this object at each call, so a test moves the time by
    // assigning to it.
    PanelSequence sequence{*bench.panel, Scale{}, [this] { return now; }};
    Trace news;
};

// A second panel, driven by an operator's commands, is the measure: both must send the same frames
// at each stage.
TEST(PanelSequenceTest, EachStepSendsTheOperatorsFramesAndItsOwnEventsDoNotPauseIt) {
    struct Stage {
        const char* name;
        std::vector<Command> operatorCommands;  // what an operator does for the same effect
        Trace frames;
    };
    // In the third stage the switch goes off first, so 3 V and 0.2 A are only remembered and zeros
    // are sent. V30 and I2 follow in the fourth, when the output comes on again.
    const Stage stages[] = {
        {"12 V 1.5 A on",
         {Command::SetVoltage(120), Command::SetCurrent(15), Command::OutputOn()},
         {"V120", "P20", "I15", "P20"}},
        {"5 V 0.5 A on",
         {Command::SetVoltage(50), Command::SetCurrent(5)},
         {"V50", "P20", "I5", "P20"}},
        {"off, 3 V 0.2 A remembered",
         {Command::OutputOff(), Command::SetVoltage(30), Command::SetCurrent(2)},
         {"V0", "P20", "I0", "P20"}},
        {"on again from the remembered set-points",
         {Command::OutputOn()},
         {"V30", "P20", "I2", "P20"}},
    };
    SequenceBench run;
    Bench operatorBench;
    operatorBench.startUp();
    panel_testing::RecordingListener events;
    // Subscribed after the start-up, so the events gathered come from the run alone.
    run.bench.panel->subscribe(events);

    ASSERT_TRUE(run.runner().start({{Step(12, 1.5, true, 1000), Step(5, 0.5, true, 1000),
                                     Step(3, 0.2, false, 1000), Step(3, 0.2, true, 1000)},
                                    1,
                                    AtTheEnd::KeepLast},
                                   run.now));
    for (std::size_t i = 0; i < std::size(stages); ++i) {
        const Stage& stage = stages[i];
        SCOPED_TRACE(stage.name);
        // start() has already begun the first step. Later ones begin on a tick at 1000, 2000 and
        // 3000 ms, when the step before is over.
        if (i > 0) {
            run.now = At(1000 * static_cast<long long>(i));
            run.sequence.tick(run.now);
        }
        for (const Command& command : stage.operatorCommands) {
            operatorBench.panel->execute(command, Origin::Operator);
        }
        const Trace frames = run.bench.drain();
        EXPECT_EQ(frames, stage.frames);
        EXPECT_EQ(frames, operatorBench.drain());
        EXPECT_EQ(run.runner().state(), SequenceState::Running);
    }
    EXPECT_EQ(run.news, (Trace{"step 1 r1", "step 2 r1", "step 3 r1", "step 4 r1"}));
    ASSERT_FALSE(events.events.empty());
    // This origin is how the sequence's own commands are told from an operator's; with another one
    // the run would pause itself.
    for (const PanelEvent& event : events.events) {
        EXPECT_EQ(event.origin, Origin::Sequence);
    }
    // `events` is destroyed before `run`, so the panel must let go of it first.
    run.bench.panel->unsubscribe(events);
}

TEST(PanelSequenceTest, AnOperatorOrARemoteClientTakingTheControlsPausesIt) {
    struct Case {
        const char* name;
        std::function<void(Panel&)> touch;
        std::string reason;
        Trace frames;  // of the touch
    };
    const Case cases[] = {
        {"the voltage + button",
         [](Panel& panel) { panel.Button1Click(); },
         "the operator took the controls",
         {"V121", "P20"}},
        {"the switch",
         [](Panel& panel) { panel.Button5Click(); },
         "the operator took the controls",
         {"V0", "P20", "I0", "P20"}},
        {"a remote current",
         [](Panel& panel) { panel.execute(Command::SetCurrent(20), Origin::Remote); },
         "a remote client took the controls",
         {"I20", "P20"}},
    };
    // A new bench for each case, since a touch leaves the run paused and the panel changed.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SequenceBench run;
        ASSERT_TRUE(
            run.runner().start({{Step(12, 1.5, true, 1000), Step(5, 0.5, true, 1000)}}, run.now));
        // Takes away the frames of the first step, leaving those of the touch.
        run.bench.drain();
        c.touch(*run.bench.panel);
        EXPECT_EQ(run.bench.drain(), c.frames);
        const SequenceStatus status = run.runner().status(At(500));
        EXPECT_EQ(status.state, SequenceState::Paused);
        EXPECT_EQ(status.pauseReason, c.reason);
        EXPECT_EQ(run.news.back(), "paused: " + c.reason);
        // Paused, the step's time stands still and nothing is sent.
        run.sequence.tick(At(5000));
        // 5000 ms is far past the step's 1000, so a step whose time still ran would have sent the
        // next one's frames.
        EXPECT_EQ(run.bench.drain(), Trace{});
        // Resumed, the step's set-points and switch are the sequence's again.
        run.runner().resume(At(6000));
        EXPECT_EQ(run.runner().state(), SequenceState::Running);
        const Trace resumed = run.bench.drain();
        // What is sent depends on what the touch changed, so the frames are only checked to end
        // with a poll. The levels below tell whether the step is restored.
        EXPECT_TRUE(resumed.empty() || resumed.back() == "P20") << resumed.size();
        // The button had made this 121, the remote client the current 20, and the switch had
        // turned the output off; each case must come back to 120, 15 and on.
        EXPECT_EQ(run.bench.panel->voltageLevel(), 120);
        EXPECT_EQ(run.bench.panel->currentLevel(), 15);
        EXPECT_EQ(run.bench.panel->OutputOn(), 1);
    }
}

TEST(PanelSequenceTest, ReadingsOnTheDisplayEndAStepByItsCondition) {
    SequenceBench run;
    // The clock is never moved in this test, so the 60 s cannot run out and the condition is what
    // ends the step.
    ASSERT_TRUE(run.runner().start(
        {{Step(12, 2, true, 60000, EndCondition{Quantity::Current, Comparison::Above, 1}),
          Step(5, 1, true, 1000)}},
        run.now));
    run.bench.drain();
    // A row with a digit above 9 is no value: it does not even count as the first reading.
    run.bench.panel->ShowReading({0, 1, 2, 0, 0, 0, 1, 10});
    // The last four digits are the current in tenths: 0, 0, 1, 2 is 1.2 A. That is above 1 A, so
    // the step would end here if the bad row had counted as the first reading.
    run.bench.panel->ShowReading({0, 1, 2, 0, 0, 0, 1, 2});
    EXPECT_EQ(run.bench.drain(), Trace{}) << "the first valid reading is ignored";
    run.bench.panel->ShowReading({0, 1, 2, 0, 0, 0, 0, 9});
    EXPECT_EQ(run.bench.drain(), Trace{}) << "0.9 A is not above 1 A";
    run.bench.panel->ShowReading({0, 1, 2, 0, 0, 0, 1, 2});
    // The next step's frames go out from within ShowReading(), without a tick.
    EXPECT_EQ(run.bench.drain(), (Trace{"V50", "P20", "I10", "P20"}));
    EXPECT_EQ(run.news, (Trace{"step 1 r1", "step 2 r1"}));
}

TEST(PanelSequenceTest, LimitAndLinkEventsEndTheRunWithNothingSent) {
    struct Case {
        const char* name;
        PanelEventKind kind;
        Origin origin;
        std::string detail;
        SequenceState state;
        EndReason lastEnd;
    };
    // The first two cases end the run and the others leave it going. The limit's switch-off is an
    // Output event and does not end it; the Limit event does.
    const Case cases[] = {
        {"a limit tripped", PanelEventKind::Limit, Origin::Limit, "current", SequenceState::Idle,
         EndReason::Tripped},
        {"the link lost", PanelEventKind::Link, Origin::Device, "lost: Error writing port",
         SequenceState::Idle, EndReason::LinkLost},
        {"the link back", PanelEventKind::Link, Origin::LinkRecovery, "back",
         SequenceState::Running, EndReason::None},
        {"the limit's own switch-off", PanelEventKind::Output, Origin::Limit, "",
         SequenceState::Running, EndReason::None},
        {"stale readings", PanelEventKind::Stale, Origin::Device, "", SequenceState::Running,
         EndReason::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SequenceBench run;
        ASSERT_TRUE(
            run.runner().start({{Step(12, 1.5, true, 1000), Step(5, 0.5, true, 1000)}}, run.now));
        run.bench.drain();
        PanelEvent event;
        event.kind = c.kind;
        event.origin = c.origin;
        event.detail = c.detail;
        // Handed straight to the sequence, so the panel itself does nothing and any frame below
        // comes from a step.
        run.sequence.panelEvent(event);
        EXPECT_EQ(run.runner().state(), c.state);
        EXPECT_EQ(run.runner().status(At(0)).lastEnd, c.lastEnd);
        run.sequence.tick(At(1000));
        run.sequence.tick(At(2000));
        // Checks both ways: a run still going has sent its second step by now, and an ended one
        // must have sent nothing.
        EXPECT_EQ(run.bench.drain().empty(), c.state == SequenceState::Idle);
    }
}

TEST(PanelSequenceTest, ALostLinkEndsTheRunAndTheErrorReachesTheCaller) {
    SequenceBench run;
    ASSERT_TRUE(run.runner().start(
        {{Step(12, 1.5, true, 1000), Step(5, 0.5, true, 1000), Step(6, 0.5, true, 1000)}},
        run.now));
    run.bench.drain();
    run.bench.failNext("write");
    // The second step is due, its first write fails, and the exception passes through tick() to
    // the caller. The run must be ended on the way, or the next tick would go on with it.
    EXPECT_THROW(run.sequence.tick(At(1000)), std::exception);
    EXPECT_EQ(run.runner().status(At(1000)).lastEnd, EndReason::LinkLost);
    EXPECT_EQ(run.news.back(), "ended: link lost");
    run.sequence.tick(At(2000));
    run.sequence.tick(At(3000));
    // The second step is announced before its write fails, so its news comes first. The third, due
    // at 2000 ms, never appears.
    EXPECT_EQ(run.news, (Trace{"step 1 r1", "step 2 r1", "ended: link lost"}));
    EXPECT_EQ(run.runner().state(), SequenceState::Idle);
}

}  // namespace
}  // namespace korvand
