/*
 * Runs SCPI messages through a real session and command table against a fake panel, and checks the
 * replies, the commands sent to the device and the queued errors. A message is split into units,
 * each unit is matched to a table row, and the row's handler acts on the instrument, adds to the
 * reply or queues an error. A session answers at once unless a measurement has to wait for a new
 * reading; then run gives nothing and resume finishes the message later. The fixture keeps one
 * device and one session per test, so state carries over from one message to the next. The last
 * tests use the error queue and the header matching directly.
 */
#include "korvand_commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "scpi_error.h"
#include "scpi_session.h"

namespace korvand::scpi {
namespace {

// The panel as the commands see it: what the door would do to the set-points and the switch,
// and the commands in the order they came.
class FakeInstrument : public Instrument {
public:
    // While the output is off, set-points go to saved and the slider stays at zero; switching on
    // moves saved to the slider. SetVoltage(120) while off gives saved {120, 0}, OutputOn makes
    // the slider {120, 0}, and OutputOff stores that again and zeroes the slider.
    bool execute(const Command& command) override {
        // Recorded before the clamping below, so tests see the step that was asked for and not the
        // one the fake settled on.
        commands.push_back(command);
        switch (command.kind) {
            case CommandKind::SetVoltage:
                (on ? slider : saved).first = std::clamp(command.step, 0, 255);
                break;
            case CommandKind::SetCurrent:
                (on ? slider : saved).second = std::clamp(command.step, 0, 255);
                break;
            case CommandKind::OutputOn:
                // A second OutputOn must not copy saved again, or it would undo set-points made
                // since the output went on.
                if (!on) slider = saved;
                on = true;
                break;
            case CommandKind::OutputOff:
                // A second OutputOff finds the slider already at zero; copying it then would wipe
                // the stored set-points.
                if (on) saved = slider;
                slider = {0, 0};
                on = false;
                break;
            default:
                break;
        }
        // With the link down the command is still recorded and still changes the state; the return
        // value alone tells the caller that it did not get through.
        return linkUp;
    }
    // Reports the set-point in force for the next switch-on while the output is off, not the
    // zeroed slider.
    int voltageStep() const override { return on ? slider.first : saved.first; }
    int currentStep() const override { return on ? slider.second : saved.second; }
    bool outputOn() const override { return on; }
    Measurement measurement() const override { return now; }
    LimitSetting limit(LimitKind kind) const override { return guard.setting(kind); }
    void setLimit(LimitKind kind, LimitSetting setting) override { guard.set(kind, setting); }
    bool tripped(LimitKind kind) const override { return guard.tripped(kind); }
    void clearTrip(LimitKind kind) override { guard.clear(kind); }

    // A real guard rather than a fake one, so limits and trips follow the production rules. Limits
    // never pass through execute and so leave no entry in commands.
    LimitGuard guard;
    bool on = false;
    bool linkUp = true;
    // Voltage is first and current second, both in device steps.
    std::pair<int, int> slider{0, 0};
    std::pair<int, int> saved{0, 0};
    // In the initialisers below, the fields are the digits, the stale flag, the link-up flag and a
    // number that changes with each new reading. Tests set this directly to play the part of the
    // device.
    Measurement now;
    std::vector<Command> commands;
};

class KorvandCommandsTest : public ::testing::Test {
protected:
    // A waiting session has no reply yet, which differs from an empty reply. The placeholder makes
    // an unexpected wait fail a comparison in plain sight.
    std::string run(const std::string& message) {
        return session.run(message).value_or("(waiting)");
    }
    // Loops on the count, because pop on an empty queue returns the "No error" entry instead of
    // signalling the end. It also leaves the queue empty for the next case.
    std::vector<std::string> drainErrors() {
        std::vector<std::string> errors;
        while (session.errors().count() > 0) errors.push_back(session.errors().pop());
        return errors;
    }

    // The declaration order matters: members are built from top to bottom, the table takes the
    // device and the scale, and the session takes the table.
    FakeInstrument device;
    Scale scale;
    CommandTable table = KorvandCommands(device, scale, "1.0.0");
    Session session{table};
};

TEST_F(KorvandCommandsTest, AnswersTheCommonAndSystemQueries) {
    struct Case {
        const char* message;
        const char* reply;
    };
    // A command without a reply adds nothing to the answer, so "*ESE 36;*ESE?" gives just 36,
    // while several queries are joined with semicolons. The version at the end of *IDN? is the
    // text the fixture passed in.
    const Case cases[] = {
        {"*IDN?", "Korvand,V1,0,1.0.0"},
        {"*idn?", "Korvand,V1,0,1.0.0"},
        {"*TST?", "0"},
        {"*OPC?", "1"},
        {"SYST:VERS?", "1999.0"},
        {"system:version?", "1999.0"},
        {"SYST:ERR?", "0,\"No error\""},
        {"SYSTem:ERRor:NEXT?", "0,\"No error\""},
        {"SYST:ERR:COUN?", "0"},
        {"*ESE 36;*ESE?", "36"},
        {"*SRE 4;*SRE?", "4"},
        {"*IDN?;*TST?;SYST:VERS?", "Korvand,V1,0,1.0.0;0;1999.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(run(c.message), c.reply);
        EXPECT_EQ(drainErrors(), std::vector<std::string>{});
    }
}

TEST_F(KorvandCommandsTest, SetPointsGoThroughTheDoorInStepsOfTheScale) {
    struct Case {
        const char* message;
        std::vector<Command> commands;
        const char* reply;
    };
    // A step is a tenth of a volt or an amp: 12 V is step 120, 500 mV is step 5, and the tie at
    // 0.05 rounds up to 1. MA as a suffix means milliamps, so 300 MA is step 3. Rows build on each
    // other: VOLT? answers 12 because the row before set it.
    const Case cases[] = {
        {"VOLT 12", {Command::SetVoltage(120)}, ""},
        {"VOLT?", {}, "12"},
        {"SOUR:VOLT:LEV:IMM:AMPL 1.5E0", {Command::SetVoltage(15)}, ""},
        {"VOLT 500 mV", {Command::SetVoltage(5)}, ""},
        {"volt 0.04", {Command::SetVoltage(0)}, ""},  // rounds to the nearest step
        {"VOLT 0.05", {Command::SetVoltage(1)}, ""},
        {"VOLT MAX;VOLT?", {Command::SetVoltage(255)}, "25.5"},
        {"VOLT MIN;VOLT:RAW?", {Command::SetVoltage(0)}, "0"},
        {"VOLT:RAW 77;VOLT:RAW?;VOLT?", {Command::SetVoltage(77)}, "77;7.7"},
        {"CURR 1.5", {Command::SetCurrent(15)}, ""},
        {"CURR 0.2A;CURR?", {Command::SetCurrent(2)}, "0.2"},
        {"SOUR:CURR 300 MA", {Command::SetCurrent(3)}, ""},
        {"CURR:RAW DEF", {Command::SetCurrent(0)}, ""},
        {"OUTP ON;OUTP?", {Command::OutputOn()}, "1"},
        {"OUTP:STAT 0;OUTP?", {Command::OutputOff()}, "0"},
        {"OUTPUT 1", {Command::OutputOn()}, ""},
        {"*RST;OUTP?;VOLT?;CURR?",
         {Command::OutputOff(), Command::SetVoltage(0), Command::SetCurrent(0)},
         "0;0;0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // Only the record of commands is emptied; set-points and output state carry on into the
        // next row.
        device.commands.clear();
        EXPECT_EQ(run(c.message), c.reply);
        // Has to stop the test on a mismatch, since the loop below indexes both lists by the
        // expected size.
        ASSERT_EQ(device.commands.size(), c.commands.size());
        for (std::size_t i = 0; i < c.commands.size(); ++i) {
            EXPECT_EQ(device.commands[i].kind, c.commands[i].kind);
            EXPECT_EQ(device.commands[i].step, c.commands[i].step);
        }
        EXPECT_EQ(drainErrors(), std::vector<std::string>{});
    }
}

TEST_F(KorvandCommandsTest, BadCommandsQueueTheirErrorAndChangeNothing) {
    struct Case {
        const char* message;
        const char* error;
    };
    // Values beyond the range are refused, not clamped: the highest step, 255, is 25.5, so 30 V
    // and 26 A both fail, and protection levels end at 999.9. In "#13abc" the 1 announces one
    // length digit, the 3 is the length and abc the data: a well-formed block, but not a number.
    const Case cases[] = {
        {"VOLT 30", "-222,\"Data out of range\""},
        {"VOLT -0.1", "-222,\"Data out of range\""},
        {"VOLT:RAW 256", "-222,\"Data out of range\""},
        {"CURR 26", "-222,\"Data out of range\""},
        {"VOLT 1 A", "-131,\"Invalid suffix\""},
        {"CURR 1 MV", "-131,\"Invalid suffix\""},
        {"VOLT:RAW 5 V", "-131,\"Invalid suffix\""},
        {"VOLT LOUD", "-224,\"Illegal parameter value\""},
        {"OUTP MAYBE", "-224,\"Illegal parameter value\""},
        {"VOLT \"12\"", "-104,\"Data type error\""},
        {"VOLT", "-109,\"Missing parameter\""},
        {"VOLT 1,2", "-108,\"Parameter not allowed\""},
        {"*IDN? 1", "-108,\"Parameter not allowed\""},
        {"VOLTS 1", "-113,\"Undefined header\""},
        {"*IDN", "-113,\"Undefined header\""},
        {"SOUR:OUTP:BOGUS ON", "-113,\"Undefined header\""},
        {"VOLT 1;;", "-102,\"Syntax error\""},
        {"VOLT #13abc", "-104,\"Data type error\""},
        {"VOLT:PROT 1000", "-222,\"Data out of range\""},
        {"CURR:PROT -1", "-222,\"Data out of range\""},
        {"CURR:PROT 1 V", "-131,\"Invalid suffix\""},
        {"VOLT:PROT:STAT MAYBE", "-224,\"Illegal parameter value\""},
        {"CURR:PROT:CLE 1", "-108,\"Parameter not allowed\""},
        {"CURR:PROT:TRIP", "-113,\"Undefined header\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        device.commands.clear();
        EXPECT_EQ(run(c.message), "");
        EXPECT_EQ(drainErrors(), std::vector<std::string>{c.error});
        // This message opens with a valid VOLT 1, so the check that nothing reached the device
        // leaves it out.
        if (std::string(c.message) != "VOLT 1;;") {
            EXPECT_TRUE(device.commands.empty());
        }
    }
    // Each error class sets its bit of the event status register, which *ESR? reads and clears.
    run("VOLTS 1");
    run("VOLT 30");
    // The -113 is a command error and sets 0x20, the -222 is an execution error and sets 0x10;
    // together the register reads 48.
    EXPECT_EQ(run("*ESR?"), std::to_string(0x20 | 0x10));
    EXPECT_EQ(run("*ESR?"), "0");
}

TEST_F(KorvandCommandsTest, ProtectionLimitsAreSetQueriedAndClearedPerQuantity) {
    struct Case {
        const char* message;
        const char* reply;
    };
    // The rows share one guard and depend on their order: switching a limit off keeps its level,
    // so 13.8 is still there afterwards. The colon after a semicolon starts again at the root;
    // without it the next header would be looked up beneath the path of the one before.
    const Case cases[] = {
        {"VOLT:PROT?;:VOLT:PROT:STAT?;:CURR:PROT:STAT?", "0;0;0"},
        // A level switches its limit on; the other limit stays as it was.
        {"SOUR:CURR:PROT:LEV 1.5;:CURR:PROT?;:CURR:PROT:STAT?;:VOLT:PROT:STAT?", "1.5;1;0"},
        {"CURR:PROT 500 MA;:CURR:PROT?", "0.5"},
        {"VOLTAGE:PROTECTION 13.8;:VOLT:PROT?;:VOLT:PROT:STAT?", "13.8;1"},
        {"VOLT:PROT:STAT OFF;:VOLT:PROT:STAT?;:VOLT:PROT?", "0;13.8"},
        {"VOLT:PROT:STAT 1;:VOLT:PROT:STAT?", "1"},
        {"VOLT:PROT MAX;:VOLT:PROT?", "999.9"},
        {"VOLT:PROT MIN;:VOLT:PROT?", "0"},
        {"CURR:PROT:TRIP?;:VOLT:PROT:TRIP?", "0;0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(run(c.message), c.reply);
    }
    EXPECT_EQ(drainErrors(), std::vector<std::string>{});
    EXPECT_TRUE(device.commands.empty()) << "limits send nothing";

    // A trip is seen by its own query and cleared by its own CLEar.
    run("VOLT:PROT:STAT OFF");
    // The digits say 5.0 V and 0.9 A. The current limit is still on at 0.5, so this reading trips
    // current alone.
    ASSERT_TRUE(device.guard.reading({0, 0, 5, 0, 0, 0, 0, 9}, true));
    EXPECT_EQ(run("CURR:PROT:TRIP?;:VOLT:PROT:TRIP?"), "1;0");
    EXPECT_EQ(run("VOLT:PROT:CLE;:CURR:PROT:TRIP?"), "1");
    EXPECT_EQ(run("CURR:PROT:CLE;:CURR:PROT:TRIP?"), "0");
}

// The sequence as the PROGram commands see it: the calls in order, refusals as set.
class FakePrograms : public Programs {
public:
    // Calls are noted even when refused, so a test can tell a refused call from one that was never
    // made.
    std::optional<ProgramRefusal> load(const std::string& path) override {
        calls.push_back("load " + path);
        return refusal;
    }
    std::optional<ProgramRefusal> run() override {
        calls.push_back("run");
        // A refused run or pause leaves the state as it was. stop has no way to refuse.
        if (!refusal) state_ = ProgramState::Running;
        return refusal;
    }
    std::optional<ProgramRefusal> pause() override {
        calls.push_back("pause");
        if (!refusal) state_ = ProgramState::Paused;
        return refusal;
    }
    void stop() override {
        calls.push_back("stop");
        state_ = ProgramState::Stopped;
    }
    ProgramState state() const override { return state_; }
    // Any step other than 0 would do while a sequence is loaded and active; 2 shows that the value
    // comes from here and is not a default.
    int step() const override { return state_ == ProgramState::Stopped ? 0 : 2; }

    // Empty means that calls are accepted. Once set, it applies to load, run and pause until a
    // test changes it.
    std::optional<ProgramRefusal> refusal;
    ProgramState state_ = ProgramState::Stopped;
    std::vector<std::string> calls;
};

TEST_F(KorvandCommandsTest, ProgramCommandsDriveTheSequenceAndTellWhyTheyAreRefused) {
    FakePrograms programs;
    // The fixture's own table is built without a sequence, so this test needs a second table and
    // session; the last checks go back to the fixture's.
    CommandTable withPrograms = KorvandCommands(device, scale, "1.0.0", &programs);
    Session client(withPrograms);
    const auto ask = [&](const std::string& message) {
        return client.run(message).value_or("(waiting)");
    };
    // STEP? has no leading colon and is therefore found beneath PROG, the path left by the header
    // before it.
    EXPECT_EQ(ask("PROG:STAT?;STEP?"), "STOP;0");
    EXPECT_EQ(ask("PROG:LOAD \"charge.csv\";STAT RUN;STAT?;STEP?"), "RUN;2");
    EXPECT_EQ(ask("PROGRAM:STATE PAUSE;STATE?"), "PAUS");
    EXPECT_EQ(ask("PROG:STAT STOP;STAT?"), "STOP");
    // Just the four controlling commands arrive here; the state and step queries go through the
    // const getters and leave no entry.
    EXPECT_EQ(programs.calls,
              (std::vector<std::string>{"load charge.csv", "run", "pause", "stop"}));
    EXPECT_EQ(client.errors().pop(), "0,\"No error\"");

    // A refusal is queued with what it adds.
    programs.refusal = ProgramRefusal{SettingsConflict, "\"../x.csv\" is outside the folder"};
    EXPECT_EQ(ask("PROG:LOAD \"../x.csv\";STAT?"), "");
    EXPECT_EQ(client.errors().pop(),
              "-221,\"Settings conflict;'../x.csv' is outside the folder\"");

    struct Case {
        const char* message;
        const char* error;
    };
    // The refusal is still set while these run, yet none of them reports -221: parameters are
    // checked before the sequence is asked.
    const Case bad[] = {
        {"PROG:LOAD 5", "-104,\"Data type error\""},
        {"PROG:LOAD", "-109,\"Missing parameter\""},
        {"PROG:STAT WALK", "-224,\"Illegal parameter value\""},
        {"PROG:STAT \"RUN\"", "-104,\"Data type error\""},
        {"PROG:STEP? 1", "-108,\"Parameter not allowed\""},
    };
    for (const Case& c : bad) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(ask(c.message), "");
        EXPECT_EQ(client.errors().pop(), c.error);
    }

    // A server with no sequence folder refuses to load or run, and stops nothing.
    EXPECT_EQ(run("PROG:LOAD \"charge.csv\""), "");
    EXPECT_EQ(run("PROG:STAT RUN"), "");
    EXPECT_EQ(drainErrors(), (std::vector<std::string>{
                                 "-221,\"Settings conflict;no sequence folder is served\"",
                                 "-221,\"Settings conflict;no sequence is loaded\""}));
    // Stopping with no sequence is no error, and the queries still answer as for a stopped one.
    EXPECT_EQ(run("PROG:STAT STOP;STAT?;STEP?"), "STOP;0");
}

TEST_F(KorvandCommandsTest, AnErrorEndsTheMessageButWhatCameBeforeStays) {
    // VOLT 1 reaches the device as step 10, then 99 is out of range, so neither CURR 1 nor *IDN?
    // is carried out.
    EXPECT_EQ(run("VOLT 1;VOLT 99;CURR 1;*IDN?"), "");
    ASSERT_EQ(device.commands.size(), 1u);
    EXPECT_EQ(device.commands[0].step, 10);
    // The answer given before the bad header is still sent; *TST? after it is not.
    EXPECT_EQ(run("*IDN?;BOGUS;*TST?"), "Korvand,V1,0,1.0.0");
    EXPECT_EQ(drainErrors(), (std::vector<std::string>{"-222,\"Data out of range\"",
                                                       "-113,\"Undefined header\""}));
}

TEST_F(KorvandCommandsTest, ReadingsAreAnsweredAsTheDisplayShowsThem) {
    struct Case {
        const char* name;
        Measurement now;
        const char* reply;
        std::vector<std::string> errors;
    };
    const ReadingDigits shown{0, 1, 2, 3, 0, 0, 0, 5};
    // 9.91E37 is SCPI's number for "not a number", sent so that a client still gets one numeric
    // answer along with the queued error. With the link down the reading is stale too, and the
    // link error takes precedence.
    const Case cases[] = {
        {"a live reading", {shown, false, true}, "12.3;0.5", {}},
        {"before any reading",
         {std::nullopt, true, true},
         "9.91E37",
         {"-230,\"Data corrupt or stale\""}},
        {"a stale reading", {shown, true, true}, "9.91E37", {"-230,\"Data corrupt or stale\""}},
        {"the link down", {shown, true, false}, "9.91E37", {"-240,\"Hardware error\""}},
        {"a digit above 9",
         {ReadingDigits{0, 15, 2, 3, 0, 0, 0, 5}, false, true},
         "9.91E37",
         {"-230,\"Data corrupt or stale\""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        device.now = c.now;
        // Failing cases ask for one quantity, so that exactly one placeholder and one error are
        // expected.
        const std::string reply = run(c.errors.empty() ? "FETC:VOLT?;FETC:CURR?" : "FETC:VOLT?");
        EXPECT_EQ(reply, c.reply);
        EXPECT_EQ(drainErrors(), c.errors);
    }
    device.now = {shown, false, true};
    EXPECT_EQ(run("FETCh:SCALar:CURRent:DC?"), "0.5");
}

TEST_F(KorvandCommandsTest, CommandsWhileTheLinkIsDownChangeTheStateAndSayHardwareError) {
    device.linkUp = false;
    // Unlike a bad parameter, the hardware error does not end the message: VOLT? still runs and
    // shows the new set-point.
    EXPECT_EQ(run("VOLT 12;VOLT?"), "12");
    EXPECT_EQ(drainErrors(), std::vector<std::string>{"-240,\"Hardware error\""});
}

TEST_F(KorvandCommandsTest, MeasureWaitsForTheNextReadingAndFetchDoesNot) {
    const ReadingDigits first{0, 1, 2, 3, 0, 0, 0, 5};
    const ReadingDigits next{0, 1, 2, 4, 0, 0, 1, 0};
    device.now = {first, false, true, 7};
    EXPECT_EQ(run("FETC:VOLT?"), "12.3");
    // The whole message is held back, including the *IDN? answer that is already known, so the
    // client gets one reply line. Reading 7 was there when the query came and does not count as
    // new.
    EXPECT_EQ(session.run("*IDN?;MEAS:VOLT?;:MEAS:CURR?;*OPC?"), std::nullopt);
    EXPECT_TRUE(session.waiting());
    // News that is no new reading leaves it waiting.
    EXPECT_EQ(session.resume(), std::nullopt);
    device.now = {next, false, true, 8};
    // The current comes from the same reading as the voltage.
    EXPECT_EQ(session.resume(), "Korvand,V1,0,1.0.0;12.4;1.0;1");
    EXPECT_FALSE(session.waiting());
    EXPECT_EQ(session.resume(), std::nullopt);  // nothing waits any more
    // The next message measures anew.
    EXPECT_EQ(session.run("MEAS:CURR?"), std::nullopt);
    device.now = {first, false, true, 9};
    EXPECT_EQ(session.resume(), "0.5");
    EXPECT_EQ(drainErrors(), std::vector<std::string>{});
}

TEST_F(KorvandCommandsTest, MeasureAnswersAtOnceWhenNoReadingCanCome) {
    struct Case {
        const char* name;
        Measurement whenAsked;
        Measurement later;  // what a resume sees, when the query waited
        bool waits;
        const char* reply;
        std::vector<std::string> errors;
    };
    const ReadingDigits shown{0, 1, 2, 3, 0, 0, 0, 5};
    // A wait has to end when no reading can be expected: the stale or link flag is enough, even
    // though the reading number stays at 3. Cases that do not wait leave the later measurement
    // empty because it is never used.
    const Case cases[] = {
        {"stale when asked", {shown, true, true, 3}, {}, false, "9.91E37",
         {"-230,\"Data corrupt or stale\""}},
        {"link down when asked", {shown, true, false, 3}, {}, false, "9.91E37",
         {"-240,\"Hardware error\""}},
        {"going stale while it waits", {shown, false, true, 3}, {shown, true, true, 3}, true,
         "9.91E37", {"-230,\"Data corrupt or stale\""}},
        {"the link lost while it waits", {shown, false, true, 3}, {shown, true, false, 3}, true,
         "9.91E37", {"-240,\"Hardware error\""}},
        {"a next reading with a digit above 9", {shown, false, true, 3},
         {ReadingDigits{0, 1, 12, 3, 0, 0, 0, 5}, false, true, 4}, true, "9.91E37",
         {"-230,\"Data corrupt or stale\""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        device.now = c.whenAsked;
        std::optional<std::string> reply = session.run("MEAS:VOLT?");
        // Checked before resuming, so a query that answers too early is not mistaken for one that
        // waited.
        EXPECT_EQ(reply.has_value(), !c.waits);
        if (c.waits) {
            device.now = c.later;
            reply = session.resume();
        }
        EXPECT_EQ(reply, c.reply);
        EXPECT_EQ(drainErrors(), c.errors);
    }
}

TEST_F(KorvandCommandsTest, RawReadingsAreTheDigitsAsReceived) {
    device.now = {ReadingDigits{0, 1, 2, 3, 0, 10, 0, 5}, false, true, 1};
    // Raw digits are written in hexadecimal, so the 10 appears as A, and it is no error here as it
    // would be for FETC:CURR?. The quotes belong to the reply.
    EXPECT_EQ(run("FETC:RAW?"), "\"0123 0A05\"");
    EXPECT_EQ(session.run("MEAS:RAW?"), std::nullopt);
    device.now = {ReadingDigits{0, 0, 0, 0, 1, 2, 3, 4}, false, true, 2};
    EXPECT_EQ(session.resume(), "\"0000 1234\"");
    device.now.stale = true;
    // A stale reading gives an empty quoted string in place of 9.91E37, since this query answers
    // with text.
    EXPECT_EQ(run("FETC:RAW?"), "\"\"");
    EXPECT_EQ(drainErrors(), std::vector<std::string>{"-230,\"Data corrupt or stale\""});
}

TEST(ScpiErrorQueue, KeepsSixteenAndMarksTheOverflow) {
    ErrorQueue queue;
    // More pushes than the queue has room for, to force the overflow.
    for (int i = 0; i < 20; ++i) queue.push(UndefinedHeader);
    EXPECT_EQ(queue.count(), ErrorQueue::Capacity);
    // Stops one short of the capacity: the last place holds the overflow entry, which took the
    // place of a real error, while the oldest errors are kept.
    for (std::size_t i = 0; i + 1 < ErrorQueue::Capacity; ++i) {
        EXPECT_EQ(queue.pop(), "-113,\"Undefined header\"");
    }
    EXPECT_EQ(queue.pop(), "-350,\"Queue overflow\"");
    EXPECT_EQ(queue.pop(), "0,\"No error\"");
    // Pushing "No error" must not take up a place, or a client would read it as an entry.
    queue.push(NoError);
    EXPECT_EQ(queue.count(), 0u);
}

TEST(ScpiTable, HeadersMatchInShortAndLongFormWithOptionalNodes) {
    int hit = -1;
    // Brackets mark nodes that may be left out, and capitals spell the short form. The first two
    // rows differ by the question mark alone, so it must take part in the match. The handlers
    // write to hit by reference to show which row ran.
    const CommandTable table({
        {"[SOURce:]VOLTage[:LEVel][:IMMediate][:AMPLitude]", [&](Call&) { hit = 0; }},
        {"[SOURce:]VOLTage[:LEVel][:IMMediate][:AMPLitude]?", [&](Call&) { hit = 1; }},
        {"MEASure[:SCALar]:VOLTage[:DC]?", [&](Call&) { hit = 2; }},
    });
    struct Case {
        const char* header;
        int row;  // -1: none
    };
    // A mnemonic matches in its short or its full form and nothing between: VOLTA is neither VOLT
    // nor VOLTAGE.
    const Case cases[] = {
        {"VOLT 1", 0},
        {"VOLTAGE 1", 0},
        {"voltage:level 1", 0},
        {"SOUR:VOLT:LEV:IMM:AMPL 1", 0},
        {"SOURCE:VOLT:AMPL 1", 0},
        {"VOLT:IMM 1", 0},
        {"VOLT?", 1},
        {"SOUR:VOLT:LEV?", 1},
        {"MEAS:VOLT?", 2},
        {"MEASURE:SCALAR:VOLTAGE:DC?", 2},
        {"MEAS:SCAL:VOLT?", 2},
        // Neither a partial mnemonic, nor nodes out of order, nor a missing required one.
        {"VOL 1", -1},
        {"VOLTA 1", -1},
        {"LEV:VOLT 1", -1},
        {"MEAS?", -1},
        {"MEAS:VOLT", -1},
        {"VOLT:LEV:LEV 1", -1},
        {"SOUR 1", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        const ParsedMessage parsed = ParseMessage(c.header);
        ASSERT_EQ(parsed.units.size(), 1u);
        const Row* row = table.find(parsed.units[0]);
        // Reset before the lookup, so that a header without a row keeps -1 instead of the previous
        // case's hit.
        hit = -1;
        if (row != nullptr) {
            Session session(table);
            // The call is put together by hand with no arguments, since these handlers ignore it;
            // that limits the test to the header match.
            Call call{session, parsed.units[0], {}, 0, {}};
            row->handler(call);
        }
        EXPECT_EQ(hit, c.row);
    }
}

}  // namespace
}  // namespace korvand::scpi
