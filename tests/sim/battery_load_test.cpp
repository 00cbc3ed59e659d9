#include "battery_load.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace korvand::sim {
namespace {

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

/// A synthetic time, so that hours of charge take no time at all.
Clock::time_point At(double seconds) {
    return Clock::time_point{} + std::chrono::duration_cast<Clock::duration>(Seconds(seconds));
}

/// The battery of the quick demo: a whole charge at 14.4 V and 2 A in seconds.
BatterySettings QuickBattery(double charge = 0.2) {
    BatterySettings settings;
    settings.capacityAh = 0.002;
    settings.internalOhms = 0.5;
    settings.charge = charge;
    return settings;
}

constexpr SupplyLimits Charger{14.4, 2.0};

/// One reading and the charge after it.
struct Sample {
    double seconds;
    Measurement measured;
    double charge;
};

/// Readings every step seconds from 0 to until, under the same limits.
std::vector<Sample> Readings(BatteryLoad& battery, const SupplyLimits& limits, double until,
                             double step) {
    std::vector<Sample> samples;
    for (int i = 0; i * step <= until + 1e-9; ++i) {
        const double t = i * step;
        const Measurement measured = battery.measure(limits, At(t));
        samples.push_back({t, measured, battery.stateOfCharge()});
    }
    return samples;
}

TEST(OpenCircuitVolts, RisesGentlyThenSteeplyNearFull) {
    struct Case {
        double charge;
        double volts;
    };
    const Case cases[] = {
        {0.0, 11.8}, {0.5, 12.3078125}, {0.75, 12.750226}, {0.9, 13.561},
        {1.0, 14.8}, {-0.5, 11.8},      {1.5, 14.8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.charge);
        EXPECT_NEAR(OpenCircuitVolts(c.charge), c.volts, 1e-3);
    }
    // Full sits above the usual 14.4 V charge voltage, so a charge there ends short of full with
    // the current run down; and the last tenth rises far faster than the first half.
    EXPECT_GT(OpenCircuitVolts(1.0), 14.4 + 0.2);
    EXPECT_GT((OpenCircuitVolts(1.0) - OpenCircuitVolts(0.9)) / 0.1,
              5 * (OpenCircuitVolts(0.5) - OpenCircuitVolts(0.0)) / 0.5);
    for (double charge = 0.0; charge < 1.0; charge += 0.01) {
        EXPECT_LT(OpenCircuitVolts(charge), OpenCircuitVolts(charge + 0.01)) << charge;
    }
}

// The first reading only starts the clock: what it shows follows from the charge at start.
TEST(BatteryLoad, FirstReadingFollowsTheLimitsAndTheCharge) {
    struct Case {
        const char* name;
        double charge;
        SupplyLimits limits;
        double volts;
        double amps;
    };
    const double half = OpenCircuitVolts(0.5);
    const Case cases[] = {
        {"current limit holds: below the set voltage", 0.2, Charger, 13.0, 2.0},
        {"voltage holds: the battery takes less", 0.2, {12.5, 2.0}, 12.5, 1.0},
        {"set below the battery: no discharge", 0.5, {12.0, 2.0}, half, 0.0},
        {"output off", 0.5, {0.0, 0.0}, half, 0.0},
        {"no current allowed", 0.5, {14.4, 0.0}, half, 0.0},
        {"set just at the battery", 0.0, {11.8, 2.0}, 11.8, 0.0},
        {"full, driven above its voltage", 1.0, {16.0, 1.0}, 15.3, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BatteryLoad battery(QuickBattery(c.charge));
        const Measurement measured = battery.measure(c.limits, At(5.0));
        EXPECT_NEAR(measured.volts, c.volts, 1e-4);
        EXPECT_NEAR(measured.amps, c.amps, 1e-4);
        EXPECT_EQ(battery.stateOfCharge(), c.charge);
    }
}

TEST(BatteryLoad, ChargesAtConstantCurrentThenRunsTheCurrentDownAtConstantVoltage) {
    BatteryLoad battery(QuickBattery());
    const auto samples = Readings(battery, Charger, 30.0, 0.05);

    std::size_t firstCv = samples.size();
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (samples[i].measured.amps < Charger.amps - 1e-9) {
            firstCv = i;
            break;
        }
    }
    ASSERT_LT(firstCv, samples.size()) << "never left constant current";
    EXPECT_LT(samples[firstCv].seconds, 10.0);
    ASSERT_GT(firstCv, 2U);

    for (std::size_t i = 1; i < samples.size(); ++i) {
        const Sample& before = samples[i - 1];
        const Sample& now = samples[i];
        SCOPED_TRACE(now.seconds);
        EXPECT_GE(now.charge, before.charge);
        EXPECT_LE(now.charge, 1.0);
        if (i < firstCv) {
            // Constant current: the terminals sit below the set voltage and climb with the
            // charge, which grows by exactly I * dt / capacity.
            EXPECT_EQ(now.measured.amps, Charger.amps);
            EXPECT_GT(now.measured.volts, before.measured.volts);
            EXPECT_LT(now.measured.volts, Charger.volts);
            EXPECT_NEAR(now.charge - before.charge, 2.0 * 0.05 / (0.002 * 3600), 1e-9);
        } else if (i > firstCv) {
            // Constant voltage: the set voltage at the terminals, the current falling off.
            EXPECT_NEAR(now.measured.volts, Charger.volts, 1e-9);
            EXPECT_LE(now.measured.amps, before.measured.amps);
        }
    }

    double tailOff = -1.0;
    for (const Sample& sample : samples) {
        if (sample.measured.amps < 0.2) {
            tailOff = sample.seconds;
            break;
        }
    }
    EXPECT_GE(tailOff, samples[firstCv].seconds);
    EXPECT_LT(tailOff, 20.0);
    // It settles where the battery's own voltage meets the set voltage, short of full.
    EXPECT_LT(samples.back().measured.amps, 0.01);
    EXPECT_GT(samples.back().charge, 0.95);
    EXPECT_LT(samples.back().charge, 0.99);
}

// A reading after a long silence gives what frequent readings would have: the charge is
// integrated in steps, not in one jump with the current of the last reading.
TEST(BatteryLoad, AReadingAfterALongGapAgreesWithFrequentReadings) {
    struct Case {
        double until;
        SupplyLimits limits;
    };
    const Case cases[] = {
        {1.0, Charger},       // constant current all the way
        {3.0, Charger},       // into constant voltage
        {60.0, Charger},      // long settled
        {30.0, {13.0, 5.0}},  // constant voltage from the start
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.until);
        BatteryLoad often(QuickBattery());
        const Sample last = Readings(often, c.limits, c.until, 0.001).back();
        BatteryLoad once(QuickBattery());
        once.measure(c.limits, At(0.0));
        const Measurement measured = once.measure(c.limits, At(c.until));
        EXPECT_NEAR(once.stateOfCharge(), last.charge, 0.005);
        EXPECT_NEAR(measured.volts, last.measured.volts, 0.05);
        EXPECT_NEAR(measured.amps, last.measured.amps, 0.05);
        // Never past the point where the battery's voltage meets the set voltage.
        EXPECT_LE(measured.volts, c.limits.volts + 1e-9);
    }
}

TEST(BatteryLoad, HoldsItsChargeWhenTheSupplyDoesNotPushCurrent) {
    struct Case {
        const char* name;
        SupplyLimits limits;
    };
    const Case cases[] = {
        {"set below the battery", {12.0, 2.0}},
        {"output off", {0.0, 0.0}},
        {"no current allowed", {14.4, 0.0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BatteryLoad battery(QuickBattery(0.8));
        for (const Sample& sample : Readings(battery, c.limits, 100.0, 0.5)) {
            EXPECT_EQ(sample.charge, 0.8);
            EXPECT_EQ(sample.measured.amps, 0.0);
            EXPECT_NEAR(sample.measured.volts, OpenCircuitVolts(0.8), 1e-9);
        }
    }
}

TEST(BatteryLoad, ChargeStopsAtFullWhileTheCurrentGoesOn) {
    BatteryLoad battery(QuickBattery(0.99));
    const SupplyLimits limits{16.0, 2.0};
    for (const Sample& sample : Readings(battery, limits, 60.0, 0.25)) {
        EXPECT_LE(sample.charge, 1.0);
    }
    EXPECT_EQ(battery.stateOfCharge(), 1.0);
    const Measurement measured = battery.measure(limits, At(61.0));
    EXPECT_EQ(measured.amps, 2.0);
    EXPECT_NEAR(measured.volts, 14.8 + 2.0 * 0.5, 1e-9);
}

// The charge counts time only forward: a reading stamped before the last one adds nothing and
// does not move the clock back.
TEST(BatteryLoad, TimeThatGoesBackAddsNoCharge) {
    BatterySettings settings;
    settings.capacityAh = 1.0;
    settings.internalOhms = 0.05;
    settings.charge = 0.2;
    BatteryLoad battery(settings);
    struct Step {
        double seconds;
        double charge;  // after the reading
    };
    const double perSecond = 2.0 / 3600.0;
    const Step steps[] = {
        {10.0, 0.2},
        {20.0, 0.2 + 10 * perSecond},
        {15.0, 0.2 + 10 * perSecond},
        {20.0, 0.2 + 10 * perSecond},
        {21.0, 0.2 + 11 * perSecond},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.seconds);
        EXPECT_EQ(battery.measure(Charger, At(step.seconds)).amps, 2.0);
        EXPECT_NEAR(battery.stateOfCharge(), step.charge, 1e-9);
    }
}

TEST(BatteryLoad, RefusesSettingsOutOfRange) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        BatterySettings settings;
        bool accepted;
    };
    const Case cases[] = {
        {"the quick battery", {0.002, 0.5, 0.2}, true},
        {"empty", {60.0, 0.01, 0.0}, true},
        {"full", {60.0, 0.01, 1.0}, true},
        {"no capacity", {0.0, 0.5, 0.2}, false},
        {"negative capacity", {-1.0, 0.5, 0.2}, false},
        {"capacity not a number", {nan, 0.5, 0.2}, false},
        {"infinite capacity", {inf, 0.5, 0.2}, false},
        {"no internal resistance", {1.0, 0.0, 0.2}, false},
        {"negative internal resistance", {1.0, -0.5, 0.2}, false},
        {"internal resistance not a number", {1.0, nan, 0.2}, false},
        {"charge below empty", {1.0, 0.5, -0.01}, false},
        {"charge above full", {1.0, 0.5, 1.01}, false},
        {"charge not a number", {1.0, 0.5, nan}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.accepted) {
            EXPECT_NO_THROW(BatteryLoad{c.settings});
        } else {
            EXPECT_THROW(BatteryLoad{c.settings}, std::invalid_argument);
        }
    }
    SimOptions options;
    options.battery = BatterySettings{0.0, 0.5, 0.2};
    EXPECT_THROW(DeviceModel{options}, std::invalid_argument);
}

// Through the device: the set-points' limits reach the battery, and its values show as digits,
// clamped like any reading.
TEST(BatteryLoad, ShowsInTheDevicesReadings) {
    struct Case {
        const char* name;
        double perStep;
        double internalOhms;
        int voltage;
        int current;
        const char* shown;  // voltage row, a space, current row
    };
    const Case cases[] = {
        {"charging at 14.4 V, 2 A", 0.1, 0.5, 144, 20, "013.0 002.0"},
        {"voltage holds", 0.1, 0.5, 125, 20, "012.5 001.0"},
        {"output off shows the battery", 0.1, 0.5, 0, 0, "012.0 000.0"},
        {"both clamped", 10.0, 1.0, 255, 255, "999.9 999.9"},
        {"voltage clamped, current not", 10.0, 100.0, 255, 255, "999.9 025.4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimOptions options;
        options.voltsPerStep = c.perStep;
        options.ampsPerStep = c.perStep;
        options.battery = BatterySettings{0.002, c.internalOhms, 0.2};
        DeviceModel model(options);
        model.setVoltage(c.voltage);
        model.setCurrent(c.current);
        const ReadingDigits digits = model.reading(At(1.0));
        std::string shown;
        for (std::size_t i = 0; i < digits.size(); ++i) {
            shown += std::to_string(digits[i]) + (i == 2 || i == 6 ? "." : i == 3 ? " " : "");
        }
        EXPECT_EQ(shown, c.shown);
    }
}

}  // namespace
}  // namespace korvand::sim
