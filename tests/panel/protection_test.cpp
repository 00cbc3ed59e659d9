/*
 * Exercises the overcurrent and overvoltage limits at two levels. LimitGuard is first driven
 * alone: settings go in, digit readings are fed one by one, and the returned trip is compared with
 * a table. The panel fixture then puts the same readings through Panel on a Bench, where a trip
 * must also switch the output off, which shows in the drained trace and in the events told to the
 * listener. A trip is latched in both, so tests clear it or switch on again before expecting
 * another.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "panel.h"
#include "panel_bench.h"
#include "port_error.h"
#include "protection.h"

namespace korvand {
namespace {

using namespace panel_testing;

// The digits of a reading of voltage and current in tenths (123: 012.3).
ReadingDigits Digits(int voltageTenths, int currentTenths) {
    // The digits are peeled off from the right, so the loop fills slots 3 down to 0 with the
    // voltage and 7 down to 4 with the current. Digits(120, 16) gives 0,1,2,0 and 0,0,1,6: 12.0 V
    // and 1.6 A. Four digits fit in each row; a fifth would be dropped.
    ReadingDigits digits{};
    for (int i = 3; i >= 0; --i) {
        digits[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(voltageTenths % 10);
        digits[static_cast<std::size_t>(i + 4)] = static_cast<std::uint8_t>(currentTenths % 10);
        voltageTenths /= 10;
        currentTenths /= 10;
    }
    return digits;
}

struct Shown {
    ReadingDigits digits;
    // On by default, so a case that lists only digits means a reading with the output on.
    bool outputOn = true;
};

struct GuardCase {
    const char* name;
    LimitSetting voltage;
    LimitSetting current;
    int tripReadings;
    std::vector<Shown> readings;
    // The reading (index) that trips, and what it trips; none: nothing trips.
    std::optional<std::size_t> tripAt;
    // The kind and the measured value are compared only when a trip comes, so cases without one
    // leave them at their defaults.
    LimitKind kind = LimitKind::Current;
    double measured = 0.0;
};

class LimitGuardTest : public ::testing::TestWithParam<GuardCase> {};

TEST_P(LimitGuardTest, TripsOnTheReadingThatCompletesARunOverTheLevel) {
    const GuardCase& c = GetParam();
    LimitGuard guard;
    guard.set(LimitKind::Voltage, c.voltage);
    guard.set(LimitKind::Current, c.current);
    guard.setTripReadings(c.tripReadings);
    std::optional<std::size_t> trippedAt;
    for (std::size_t i = 0; i < c.readings.size(); ++i) {
        const std::optional<LimitTrip> trip = guard.reading(c.readings[i].digits, c.readings[i].outputOn);
        // The loop goes on after a trip, because the readings that follow must not bring a second
        // one.
        if (!trip) continue;
        ASSERT_FALSE(trippedAt) << "a second trip at reading " << i;
        trippedAt = i;
        EXPECT_EQ(trip->kind, c.kind);
        EXPECT_DOUBLE_EQ(trip->measured, c.measured);
        // The trip has to report the level in force, so it is compared with the guard's own
        // setting instead of a number in the table.
        EXPECT_DOUBLE_EQ(trip->level, guard.setting(c.kind).level);
        EXPECT_TRUE(guard.tripped(c.kind));
    }
    // Comparing the optionals catches a trip at the wrong reading, a missing trip and an
    // unexpected one alike.
    EXPECT_EQ(trippedAt, c.tripAt);
    if (!c.tripAt) {
        EXPECT_FALSE(guard.tripped(LimitKind::Voltage));
        EXPECT_FALSE(guard.tripped(LimitKind::Current));
    }
}

// The default setting must be a disabled limit. Enabled at level 0, it would let the 5.0 V in the
// current cases trip the voltage.
const LimitSetting Off{};
const LimitSetting Amps1{true, 1.0};
const LimitSetting Volts12{true, 12.0};
constexpr std::uint8_t Bad = 0x0A;  // a digit above 9: no value

INSTANTIATE_TEST_SUITE_P(
    Cases, LimitGuardTest,
    ::testing::Values(
        GuardCase{"one reading over trips", Off, Amps1, 1, {{Digits(50, 9)}, {Digits(50, 11)}}, 1,
                  LimitKind::Current, 1.1},
        GuardCase{"at the level is not over", Off, Amps1, 1, {{Digits(50, 10)}, {Digits(50, 10)}},
                  std::nullopt},
        GuardCase{"a disabled limit never trips", Off, LimitSetting{false, 1.0}, 1,
                  {{Digits(50, 99)}}, std::nullopt},
        GuardCase{"three in a row are needed",
                  Off,
                  Amps1,
                  3,
                  {{Digits(50, 11)}, {Digits(50, 12)}, {Digits(50, 9)}, {Digits(50, 11)},
                   {Digits(50, 11)}, {Digits(50, 13)}},
                  5,
                  LimitKind::Current,
                  1.3},
        GuardCase{"digits above 9 neither count nor break the run",
                  Off,
                  Amps1,
                  2,
                  {{Digits(50, 11)}, {ReadingDigits{0, 5, 0, 0, 0, Bad, 1, 1}}, {Digits(50, 12)}},
                  2,
                  LimitKind::Current,
                  1.2},
        GuardCase{"a bad voltage row still lets the current trip",
                  Volts12,
                  Amps1,
                  1,
                  {{ReadingDigits{Bad, 9, 9, 9, 0, 0, 2, 0}}},
                  0,
                  LimitKind::Current,
                  2.0},
        GuardCase{"readings with the output off never trip and break the run",
                  Off,
                  Amps1,
                  2,
                  {{Digits(50, 50), false}, {Digits(50, 50), false}, {Digits(50, 50)},
                   {Digits(50, 50), false}, {Digits(50, 50)}},
                  std::nullopt},
        GuardCase{"both over: the voltage trips first",
                  Volts12,
                  Amps1,
                  1,
                  {{Digits(130, 20)}},
                  0,
                  LimitKind::Voltage,
                  13.0},
        GuardCase{"the count is clamped to 1..10: 0 is 1", Volts12, Off, 0, {{Digits(121, 0)}}, 0,
                  LimitKind::Voltage, 12.1},
        GuardCase{"the count is clamped to 1..10: 50 is 10",
                  Volts12,
                  Off,
                  50,
                  std::vector<Shown>(10, Shown{Digits(125, 0)}),
                  9,
                  LimitKind::Voltage,
                  12.5}),
    [](const ::testing::TestParamInfo<GuardCase>& param) {
        // GoogleTest accepts only letters, digits and underscores in a parameter name, and the
        // names must be unique. Two cases that differ only in punctuation would collide here.
        std::string name = param.param.name;
        for (char& c : name) {
            // The cast is needed because isalnum is undefined for negative char values.
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        }
        return name;
    });

// No trip count is set, so the default must trip on the first reading over. The same 2.0 A is fed
// three times: it trips, is ignored while the trip is latched, and trips again after clear.
TEST(LimitGuardTest, ATripHoldsUntilClearedAndThenCountsAnew) {
    LimitGuard guard;
    guard.set(LimitKind::Current, Amps1);
    ASSERT_TRUE(guard.reading(Digits(50, 20), true));
    EXPECT_FALSE(guard.reading(Digits(50, 20), true)) << "tripped already";
    EXPECT_TRUE(guard.tripped(LimitKind::Current));
    guard.clear();
    EXPECT_FALSE(guard.tripped(LimitKind::Current));
    EXPECT_TRUE(guard.reading(Digits(50, 20), true));
}

// Numbers are written without trailing zeros: 13.0 V appears as 13 V.
TEST(LimitGuardTest, TheTripTextSaysWhichLimitTheValueAndTheLevel) {
    EXPECT_EQ(TripText({LimitKind::Current, 1.6, 1.5}),
              "The current limit tripped: 1.6 A measured, limit 1.5 A. The output was switched off.");
    EXPECT_EQ(TripText({LimitKind::Voltage, 13, 12.5}),
              "The voltage limit tripped: 13 V measured, limit 12.5 V. The output was switched off.");
}

// Kind and origin of each event, as "Output/limit".
std::vector<std::string> Told(const std::vector<PanelEvent>& events) {
    std::vector<std::string> told;
    for (const PanelEvent& event : events) {
        // Indexed by the numeric value of the kind, so the names must stay in the order of
        // PanelEventKind, with an entry for each kind that is told.
        static const char* const kinds[] = {"Reading", "SetPoint", "Output", "Link",
                                            "Stale",   "Live",     "Limit"};
        told.push_back(std::string(kinds[static_cast<int>(event.kind)]) + "/" +
                       std::string(OriginName(event.origin)));
    }
    return told;
}

// The panel on at 12 V and 1.5 A with one limit set, its events told from then on.
class PanelProtectionTest : public ::testing::Test {
protected:
    // The limit is set after the output is on, and the events are cleared last, so the tests see
    // nothing of the start-up or the switching on.
    void armed(LimitKind kind, LimitSetting setting) {
        bench.panel->subscribe(listener);
        bench.startUp();
        bench.switchOnAt(120, 15);
        bench.panel->setLimit(kind, setting);
        listener.events.clear();
    }

    Bench bench;
    RecordingListener listener;
};

TEST_F(PanelProtectionTest, ATripSendsTheSwitchsOffAndTellsItOnceUntilSwitchedOnAgain) {
    armed(LimitKind::Current, {true, 1.0});

    // Exactly at the level of 1.0 A, which does not count as over.
    bench.panel->ShowReading(Digits(120, 10));
    EXPECT_EQ(bench.drain(), Trace{});
    bench.panel->ShowReading(Digits(120, 16));
    // Exactly the switch's "off": the zeros with their pauses.
    EXPECT_EQ(bench.drain(), (Trace{"V0", "P20", "I0", "P20"}));
    EXPECT_EQ(bench.panel->OutputOn(), 0);
    EXPECT_EQ(bench.view.indicators.back(), IndicatorColour::Red);
    EXPECT_TRUE(bench.panel->tripped(LimitKind::Current));
    EXPECT_FALSE(bench.panel->tripped(LimitKind::Voltage));
    // The first reading event is the harmless 1.0 A. The tripping one is told before its
    // consequences: both set-points going to zero, the output going off and, last, the limit
    // itself.
    EXPECT_EQ(Told(listener.events),
              (std::vector<std::string>{"Reading/device", "Reading/device", "SetPoint/limit",
                                        "SetPoint/limit", "Output/limit", "Limit/limit"}));
    EXPECT_EQ(listener.events.back().detail,
              "The current limit tripped: 1.6 A measured, limit 1 A. The output was switched off.");
    EXPECT_EQ(listener.events.back().outputOn, 0);

    // Off, it stays off: more readings over the level send nothing and tell nothing new.
    listener.events.clear();
    bench.panel->ShowReading(Digits(120, 30));
    EXPECT_EQ(bench.drain(), Trace{});
    EXPECT_EQ(Told(listener.events), std::vector<std::string>{"Reading/device"});

    // A person switching on clears the trip; the remembered set-points go out again.
    bench.panel->execute(Command::OutputOn(), Origin::Remote);
    EXPECT_FALSE(bench.panel->tripped(LimitKind::Current));
    EXPECT_EQ(bench.drain(), (Trace{"V120", "P20", "I15", "P20"}));
}

TEST_F(PanelProtectionTest, ATripThatLosesTheLineIsStillToldAndThrowsTheLoss) {
    // The reading of 12.1 V below is over this level, so the panel tries to send the zeros and the
    // first write fails.
    armed(LimitKind::Voltage, {true, 10.0});
    bench.failAllFromNext("write");
    EXPECT_THROW(bench.panel->ShowReading(Digits(121, 5)), WriteError);
    EXPECT_FALSE(bench.panel->linkUp());
    // The panel counts the output as off although the zeros could not be written.
    EXPECT_EQ(bench.panel->OutputOn(), 0);
    ASSERT_FALSE(listener.events.empty());
    // The limit event comes last, after the loss was handled and before the exception reaches the
    // caller.
    EXPECT_EQ(listener.events.back().kind, PanelEventKind::Limit);
    EXPECT_TRUE(bench.panel->tripped(LimitKind::Voltage));
}

TEST_F(PanelProtectionTest, ReadingsWhileTheOutputIsOffAndDisabledLimitsNeverSwitch) {
    // The fixture's armed() is not used, because the first half needs a limit set while the output
    // is still off.
    bench.startUp();
    bench.panel->setLimit(LimitKind::Voltage, {true, 1.0});
    bench.panel->ShowReading(Digits(500, 500));  // off: a battery on the terminals, say
    EXPECT_EQ(bench.drain(), Trace{});
    EXPECT_FALSE(bench.panel->tripped(LimitKind::Voltage));
    bench.switchOnAt(120, 15);
    // Same level as before, now disabled: 50.0 V with the output on must change nothing.
    bench.panel->setLimit(LimitKind::Voltage, {false, 1.0});
    bench.panel->ShowReading(Digits(500, 500));
    EXPECT_EQ(bench.drain(), Trace{});
    EXPECT_EQ(bench.panel->OutputOn(), 1);
}

}  // namespace
}  // namespace korvand
