#include "device_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace korvand::sim {
namespace {

// The resistor's readings, worked out by hand: constant voltage while the load draws no more
// than the current limit, constant current beyond it, rounding to tenths and the 999.9 clamp.
TEST(DeviceModel, ResistorReadingsMatchTheWorkedValues) {
    struct Case {
        const char* what;
        double voltsPerStep;
        double ampsPerStep;
        double ohms;
        int voltage;
        int current;
        ReadingDigits expected;
    };
    const Case cases[] = {
        {"constant voltage", 0.1, 0.1, 10.0, 120, 30, {0, 1, 2, 0, 0, 0, 1, 2}},
        {"constant current", 0.1, 0.1, 10.0, 200, 10, {0, 1, 0, 0, 0, 0, 1, 0}},
        {"nothing set", 0.1, 0.1, 10.0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}},
        {"no current allowed", 0.1, 0.1, 10.0, 255, 0, {0, 0, 0, 0, 0, 0, 0, 0}},
        {"short circuit", 0.1, 0.1, 0.0, 50, 7, {0, 0, 0, 0, 0, 0, 0, 7}},
        {"0.05 A rounds up to 0.1 A", 0.1, 0.1, 4.0, 2, 255, {0, 0, 0, 2, 0, 0, 0, 1}},
        {"2.5 V into 4 ohms is 0.625 A", 0.1, 0.1, 4.0, 25, 255, {0, 0, 2, 5, 0, 0, 0, 6}},
        {"clamped at 999.9", 10.0, 1000.0, 1.0, 255, 255, {9, 9, 9, 9, 9, 9, 9, 9}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SimOptions options;
        options.voltsPerStep = c.voltsPerStep;
        options.ampsPerStep = c.ampsPerStep;
        options.loadOhms = c.ohms;
        EXPECT_EQ(ModelReading(options, c.voltage, c.current), c.expected);
    }
}

TEST(DeviceModel, MeasurementsOutsideTheDisplayShowAsItsEdges) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    struct Case {
        Measurement measured;
        ReadingDigits expected;
    };
    const Case cases[] = {
        {{-3.0, 0.04}, {0, 0, 0, 0, 0, 0, 0, 0}},  // below zero; below half a tenth
        {{nan, 12.34}, {0, 0, 0, 0, 0, 1, 2, 3}},  // not a number
        {{999.94, 999.95}, {9, 9, 9, 9, 9, 9, 9, 9}},
        {{inf, 1e12}, {9, 9, 9, 9, 9, 9, 9, 9}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.measured.volts) + " V " + std::to_string(c.measured.amps) +
                     " A");
        EXPECT_EQ(MeasuredReading(c.measured), c.expected);
    }
}

}  // namespace
}  // namespace korvand::sim
