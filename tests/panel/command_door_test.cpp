/*
 * Drives the panel through execute(command, origin) and checks the frames sent, the events
 * listeners hear, and the state left in the sliders and the remembered set-points. Each test
 * builds a Bench and calls startUp() first, so the port is open and the start-up frames are
 * drained before anything is measured. Listeners are then subscribed, commands run, and drain()
 * hands over the frames and pauses since its last call. The later tests turn to the listeners
 * themselves: one that throws, one that issues a command from inside an event, and ones added or
 * removed while an event is being delivered.
 */
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "command.h"
#include "panel.h"
#include "panel_bench.h"
#include "port_error.h"

namespace korvand {
namespace {

using namespace panel_testing;

// Kind and origin of each event, as "SetPoint/remote".
std::vector<std::string> Told(const std::vector<PanelEvent>& events) {
    // Indexed by the numeric value of the event's kind, so the order here has to follow the
    // enumeration; a kind added there needs its name at the same place here. The value 1, for
    // example, reads "SetPoint".
    static const char* const kinds[] = {"Reading", "SetPoint", "Output", "Link",
                                        "Stale",   "Live",     "Limit"};
    std::vector<std::string> told;
    for (const PanelEvent& event : events) {
        told.push_back(std::string(kinds[static_cast<int>(event.kind)]) + "/" +
                       std::string(OriginName(event.origin)));
    }
    return told;
}

// The steps share one bench and run in order, so each row starts from what the row before left.
// Moving or removing a row changes what the rows after it should expect.
TEST(CommandDoorTest, EachCommandSendsWhatItsActionSendsAndTellsItsOrigin) {
    struct Step {
        const char* name;
        Command command;
        Origin origin;
        Trace frames;
        std::vector<std::string> events;
        int outputOn;
        int voltage;  // slider
        // What the switch will restore, apart from where the slider stands. It stays at 120 while
        // the slider goes to 130, 255 and 254 with the output on, and becomes 254 when the last
        // step switches off.
        int savedVoltage;
    };
    const Step steps[] = {
        // Off: a set-point changes what the switch restores; the device keeps its zeros.
        {"set 12 V while off",
         Command::SetVoltage(120),
         Origin::Remote,
         {},
         {"SetPoint/remote"},
         0,
         0,
         120},
        {"the same again", Command::SetVoltage(120), Origin::Remote, {}, {}, 0, 0, 120},
        {"off while off", Command::OutputOff(), Origin::Limit, {}, {}, 0, 0, 120},
        {"on",
         Command::OutputOn(),
         Origin::Remote,
         {"V120", "P20"},
         {"SetPoint/remote", "Output/remote"},
         1,
         120,
         120},
        {"on while on", Command::OutputOn(), Origin::Sequence, {}, {}, 1, 120, 120},
        // On: the slider moves and its change is sent, as the operator's slider would.
        {"set while on",
         Command::SetVoltage(130),
         Origin::Sequence,
         {"V130", "P20"},
         {"SetPoint/sequence"},
         1,
         130,
         120},
        {"unchanged set while on", Command::SetVoltage(130), Origin::Sequence, {}, {}, 1, 130, 120},
        {"beyond the range",
         Command::SetVoltage(300),
         Origin::Remote,
         {"V255", "P20"},
         {"SetPoint/remote"},
         1,
         255,
         120},
        // The operator's notification sends even when the slider did not move.
        {"hand on the slider",
         Command::MoveVoltage(255),
         Origin::Operator,
         {"V255", "P20"},
         {},
         1,
         255,
         120},
        {"plus at the top", Command::StepVoltage(+1), Origin::Operator, {}, {}, 1, 255, 120},
        {"minus",
         Command::StepVoltage(-1),
         Origin::Operator,
         {"V254", "P20"},
         {"SetPoint/operator"},
         1,
         254,
         120},
        {"current minus at the bottom",
         Command::StepCurrent(-1),
         Origin::Operator,
         {},
         {},
         1,
         254,
         120},
        {"current moved",
         Command::MoveCurrent(30),
         Origin::Operator,
         {"I30", "P20"},
         {"SetPoint/operator"},
         1,
         254,
         120},
        {"a limit switches off",
         Command::OutputOff(),
         Origin::Limit,
         {"V0", "P20", "I0", "P20"},
         {"SetPoint/limit", "SetPoint/limit", "Output/limit"},
         0,
         0,
         254},
    };
    Bench bench;
    bench.startUp();
    RecordingListener listener;
    bench.panel->subscribe(listener);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        listener.events.clear();
        bench.panel->execute(step.command, step.origin);
        // Draining also empties the trace, so the next step is compared with its own frames alone.
        // An empty expectation covers pauses too, as these are recorded in the same trace.
        EXPECT_EQ(bench.drain(), step.frames);
        EXPECT_EQ(Told(listener.events), step.events);
        EXPECT_EQ(bench.panel->OutputOn(), step.outputOn);
        EXPECT_EQ(bench.voltage.position(), step.voltage);
        EXPECT_EQ(bench.panel->SavedVoltage(), step.savedVoltage);
    }
    // Remembered set-points travel with the events.
    bench.panel->execute(Command::SetCurrent(40), Origin::Remote);
    ASSERT_FALSE(listener.events.empty());
    // The output is off after the last step, so the 40 goes into the remembered current while the
    // slider, and with it the reported set-point, stays at 0. That is also why nothing is sent.
    EXPECT_EQ(listener.events.back().savedCurrent, 40);
    EXPECT_EQ(listener.events.back().currentSetPoint, 0);
    EXPECT_EQ(bench.drain(), Trace{});
}

// The operator's controls through the door and the panel's own handlers are one and the same.
TEST(CommandDoorTest, TheOperatorsCommandsSendExactlyWhatTheHandlersSend) {
    using Act = std::function<void(Bench&)>;
    // Each pair does one thing twice: first by the panel's own handler or slider, then by the
    // matching command. Button5Click toggles while the commands name the wanted state, so the rows
    // with OutputOn and OutputOff have to alternate as the presses do: on, off, on. The repeated
    // move to 120 covers a notification without a change of position.
    const std::pair<Act, Act> actions[] = {
        {[](Bench& b) { b.panel->Button5Click(); },
         [](Bench& b) { b.panel->execute(Command::OutputOn(), Origin::Operator); }},
        {[](Bench& b) { b.voltage.userMoved(120); },
         [](Bench& b) { b.panel->execute(Command::MoveVoltage(120), Origin::Operator); }},
        {[](Bench& b) { b.voltage.userMoved(120); },
         [](Bench& b) { b.panel->execute(Command::MoveVoltage(120), Origin::Operator); }},
        {[](Bench& b) { b.tok.userMoved(30); },
         [](Bench& b) { b.panel->execute(Command::MoveCurrent(30), Origin::Operator); }},
        {[](Bench& b) { b.panel->Button1Click(); },
         [](Bench& b) { b.panel->execute(Command::StepVoltage(+1), Origin::Operator); }},
        {[](Bench& b) { b.panel->Button4Click(); },
         [](Bench& b) { b.panel->execute(Command::StepCurrent(-1), Origin::Operator); }},
        {[](Bench& b) { b.panel->Button5Click(); },
         [](Bench& b) { b.panel->execute(Command::OutputOff(), Origin::Operator); }},
        {[](Bench& b) { b.panel->Button3Click(); },
         [](Bench& b) { b.panel->execute(Command::StepCurrent(+1), Origin::Operator); }},
        {[](Bench& b) { b.panel->Button5Click(); },
         [](Bench& b) { b.panel->execute(Command::OutputOn(), Origin::Operator); }},
        {[](Bench& b) { b.panel->Button7Click(); },
         [](Bench& b) { b.panel->execute(Command::Exit(), Origin::Operator); }},
    };
    // Two benches that get the same history, one by handlers and one by commands. Neither is reset
    // between rows, so a difference in state left by one row can still show up in a later one.
    Bench handlers;
    Bench door;
    handlers.startUp();
    door.startUp();
    RecordingListener toldByHandlers;
    RecordingListener toldByDoor;
    handlers.panel->subscribe(toldByHandlers);
    door.panel->subscribe(toldByDoor);
    for (std::size_t i = 0; i < std::size(actions); ++i) {
        SCOPED_TRACE(i);
        actions[i].first(handlers);
        actions[i].second(door);
        EXPECT_EQ(door.drain(), handlers.drain());
        // The listeners are not cleared between rows, so this compares the whole history so far,
        // origins included. The handlers must therefore report the operator as origin just as the
        // commands do.
        EXPECT_EQ(Told(toldByDoor.events), Told(toldByHandlers.events));
        EXPECT_EQ(door.view.indicators, handlers.view.indicators);
        EXPECT_EQ(door.view.closeRequests, handlers.view.closeRequests);
    }
    EXPECT_EQ(door.view.closeRequests, 1);
}

TEST(CommandDoorTest, ACommandThatLosesTheLinkThrowsOnceAndNothingIsSentWhileDown) {
    Bench bench;
    bench.startUp();
    bench.switchOnAt(120, 30);
    // Every write from the next one on fails, so the first command sent after this is the one that
    // finds the loss.
    bench.failAllFromNext("write");
    EXPECT_THROW(bench.panel->execute(Command::SetVoltage(50), Origin::Remote), WriteError);
    EXPECT_FALSE(bench.panel->linkUp());
    // Down: the panel's state changes, nothing is sent, nothing is thrown.
    EXPECT_NO_THROW(bench.panel->execute(Command::SetVoltage(60), Origin::Remote));
    EXPECT_NO_THROW(bench.panel->execute(Command::OutputOff(), Origin::Limit));
    EXPECT_EQ(bench.panel->OutputOn(), 0);
    // With the output still on, the second command moved the slider from 50 to 60 although the
    // link was down. Switching off then remembers that 60, which shows that the state goes on
    // being kept without a port.
    EXPECT_EQ(bench.panel->SavedVoltage(), 60);
    EXPECT_EQ(bench.drain(), Trace{});
}

// A listener that fails is reported, never thrown back; the others are still told.
class ThrowingListener : public PanelListener {
public:
    void panelEvent(const PanelEvent& event) override {
        ++told;
        // The two throws differ on purpose: this one carries a message that can be reported, while
        // the int below is no std::exception and has no text to offer.
        if (event.kind == PanelEventKind::Output) throw std::runtime_error("Cannot write the log");
        if (event.kind == PanelEventKind::Reading) throw 42;
    }
    int told = 0;
};

TEST(PanelEventsTest, AFailingListenerIsReportedAndTheOthersAreStillTold) {
    Bench bench;
    bench.startUp();
    RecordingListener before;
    ThrowingListener failing;
    RecordingListener after;
    bench.panel->subscribe(before);
    bench.panel->subscribe(failing);
    bench.panel->subscribe(after);
    EXPECT_NO_THROW(bench.panel->execute(Command::OutputOn(), Origin::Operator));
    EXPECT_NO_THROW(bench.panel->ShowReading({0, 1, 2, 3, 0, 0, 0, 5}));
    // One report for each failure, in order. The thrown int gives an empty message, so it is still
    // counted as a failure instead of being passed over.
    EXPECT_EQ(bench.view.errors, (std::vector<std::string>{"Cannot write the log", ""}));
    EXPECT_EQ(Told(before.events), Told(after.events));
    // No SetPoint comes before the Output: nothing was remembered, so switching on restores zeros
    // to sliders already at zero. ShowReading is called outside any command and its event has the
    // device as origin.
    EXPECT_EQ(Told(after.events), (std::vector<std::string>{"Output/operator", "Reading/device"}));
    EXPECT_EQ(bench.panel->OutputOn(), 1);
}

// A listener may act on what it is told, as a limit does: its command goes through the door with
// its own origin, and the listeners that come after hear of both in order.
class TrippingListener : public PanelListener {
public:
    explicit TrippingListener(Panel& panel) : m_panel(panel) {}
    void panelEvent(const PanelEvent& event) override {
        // Switching off raises SetPoint and Output events that come back to this listener while it
        // is still inside the call. Acting on readings alone, and with the output on, keeps it
        // from calling itself again.
        if (event.kind == PanelEventKind::Reading && event.outputOn == 1) {
            m_panel.execute(Command::OutputOff(), Origin::Limit);
        }
    }

private:
    Panel& m_panel;
};

TEST(PanelEventsTest, AListenerCanActThroughTheDoorWithItsOwnOrigin) {
    Bench bench;
    bench.startUp();
    bench.switchOnAt(120, 30);
    TrippingListener limit(*bench.panel);
    RecordingListener after;
    bench.panel->subscribe(limit);
    bench.panel->subscribe(after);
    bench.panel->ShowReading({1, 2, 0, 0, 0, 0, 3, 0});
    EXPECT_EQ(bench.drain(), (Trace{"V0", "P20", "I0", "P20"}));
    // The command runs to its end inside the first listener's turn, so its three events reach the
    // second listener before the reading that caused them. Subscribing the two the other way round
    // would put the reading first.
    EXPECT_EQ(Told(after.events), (std::vector<std::string>{"SetPoint/limit", "SetPoint/limit",
                                                            "Output/limit", "Reading/device"}));
    EXPECT_EQ(bench.panel->OutputOn(), 0);
    // Later operator actions are the operator's again.
    after.events.clear();
    bench.panel->execute(Command::OutputOn(), Origin::Operator);
    ASSERT_FALSE(after.events.empty());
    // The last event is the completed switch. Its origin shows that the limit's origin, set for
    // the nested command, did not stay behind in the panel.
    EXPECT_EQ(after.events.back().origin, Origin::Operator);
}

TEST(PanelEventsTest, ListenersMaySubscribeAndUnsubscribeWhileTheyAreTold) {
    Bench bench;
    bench.startUp();
    RecordingListener late;
    RecordingListener removed;
    struct Changer : PanelListener {
        Panel* panel = nullptr;
        PanelListener* add = nullptr;
        PanelListener* remove = nullptr;
        // Runs on both readings, so the second time it adds a listener that is already there and
        // removes one that is already gone. Both calls have to be harmless for the counts below to
        // hold.
        void panelEvent(const PanelEvent&) override {
            panel->subscribe(*add);
            panel->unsubscribe(*remove);
        }
    } changer;
    changer.panel = bench.panel.get();
    changer.add = &late;
    changer.remove = &removed;
    bench.panel->subscribe(changer);
    bench.panel->subscribe(removed);
    bench.panel->subscribe(changer);  // once is enough
    bench.panel->ShowReading({0, 0, 0, 1, 0, 0, 0, 1});
    // Removed before its turn: not told; added during the event: told from the next one.
    EXPECT_TRUE(removed.events.empty());
    EXPECT_TRUE(late.events.empty());
    bench.panel->ShowReading({0, 0, 0, 2, 0, 0, 0, 2});
    // One event after two readings: the first reading was already under way when this listener was
    // added, and the repeated subscribe during the second did not give it a second entry.
    EXPECT_EQ(late.events.size(), 1u);
    EXPECT_TRUE(removed.events.empty());
}

}  // namespace
}  // namespace korvand
