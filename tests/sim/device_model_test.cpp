/*
 * Checks the arithmetic that turns set-points or measured values into the eight digits of a
 * reading, without a device or a line. ModelReading is compared with hand-worked rows for constant
 * voltage, constant current, rounding and clamping, and its digits are then sent through
 * EncodeReading and ExamineReading8 and must come back unchanged. MeasuredReading is tried with
 * values that the display cannot show.
 */
#include "device_model.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <limits>
#include <string>

namespace korvand::sim {
namespace {

// Digits 0 to 3 are the voltage and 4 to 7 the current, each with one decimal: 0,1,2,0,0,0,1,2
// becomes "012.0 001.2".
std::string Show(const ReadingDigits& digits) {
    std::string text;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        text += std::to_string(digits[i]) + (i == 2 || i == 6 ? "." : i == 3 ? " " : "");
    }
    return text;
}

// The voltage and current fields are set-points in steps, to be multiplied by voltsPerStep and
// ampsPerStep.
struct ModelCase {
    const char* name;
    double voltsPerStep;
    double ampsPerStep;
    double loadOhms;
    int voltage;
    int current;
    const char* shown;  // voltage row, a space, current row
};

TEST(ModelReading, ConstantVoltageOrConstantCurrentIntoTheLoad) {
    // In the custom row 100 x 0.2 = 20 V would drive about 4.3 A through 4.7 ohms, over the limit
    // of 60 x 0.05 = 3 A, so the reading is 3 A and 3 x 4.7 = 14.1 V. Clamping comes last: 2550 V
    // into 500 ohms still shows 5.1 A, although the voltage shows 999.9.
    const ModelCase cases[] = {
        {"12 V wants 1.2 A under a 3 A limit: CV", 0.1, 0.1, 10.0, 120, 30, "012.0 001.2"},
        {"20 V wants 2 A over a 1 A limit: CC", 0.1, 0.1, 10.0, 200, 10, "010.0 001.0"},
        {"CC just past the limit", 0.1, 0.1, 10.0, 101, 10, "010.0 001.0"},
        {"both set-points zero", 0.1, 0.1, 10.0, 0, 0, "000.0 000.0"},
        {"voltage zero, current allowed", 0.1, 0.1, 10.0, 0, 255, "000.0 000.0"},
        {"current limit zero", 0.1, 0.1, 10.0, 255, 0, "000.0 000.0"},
        {"high set-points at default steps", 0.1, 0.1, 10.0, 250, 255, "025.0 002.5"},
        {"clamped at 999.9 both", 10.0, 10.0, 1.0, 255, 255, "999.9 999.9"},
        {"voltage clamped, current not", 10.0, 0.1, 500.0, 255, 255, "999.9 005.1"},
        {"custom steps and load, CC", 0.2, 0.05, 4.7, 100, 60, "014.1 003.0"},
        {"rounds down to tenths", 0.01, 1.0, 1000.0, 123, 255, "001.2 000.0"},
        {"rounds up to tenths", 0.01, 1.0, 1.0, 127, 255, "001.3 001.3"},
        {"hundreds digit in use", 1.0, 1.0, 2.0, 250, 200, "250.0 125.0"},
        {"half a tenth rounds up", 0.1, 0.1, 4.0, 2, 255, "000.2 000.1"},
        {"short circuit: the current limit, no voltage", 0.1, 0.1, 0.0, 50, 7, "000.0 000.7"},
    };
    for (const ModelCase& c : cases) {
        SCOPED_TRACE(c.name);
        SimOptions options;
        options.voltsPerStep = c.voltsPerStep;
        options.ampsPerStep = c.ampsPerStep;
        options.loadOhms = c.loadOhms;
        EXPECT_EQ(Show(ModelReading(options, c.voltage, c.current)), c.shown);
    }
}

TEST(ModelReading, EveryReadingPassesExaminationAndDecodesBack) {
    SimOptions options;
    for (const int voltage : {0, 1, 9, 10, 99, 120, 200, 255}) {
        for (const int current : {0, 1, 30, 128, 255}) {
            SCOPED_TRACE(std::to_string(voltage) + " / " + std::to_string(current));
            const ReadingDigits digits = ModelReading(options, voltage, current);
            const auto frame = EncodeReading(digits);
            EXPECT_EQ(frame[0], FrameSync);
            EXPECT_EQ(frame[1], CmdPoll);
            // Four data bytes follow, two digits to a byte.
            EXPECT_EQ(frame[2], 4);
            const auto decoded = ExamineReading8(frame.data());
            ASSERT_TRUE(decoded.has_value());
            EXPECT_EQ(*decoded, digits);
        }
    }
}

TEST(MeasuredReading, ValuesOutsideTheDisplayShowAsItsEdges) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        Measurement measured;
        const char* shown;
    };
    // Rounding comes before the upper edge: 999.95 would round to 1000.0 and is held at 999.9,
    // while 999.94 rounds to 999.9 by itself.
    const Case cases[] = {
        {"below zero, below half a tenth", {-3.0, 0.04}, "000.0 000.0"},
        {"not a number", {nan, 12.34}, "000.0 012.3"},
        {"just under, just over 999.95", {999.94, 999.95}, "999.9 999.9"},
        {"infinite, huge", {inf, 1e12}, "999.9 999.9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Show(MeasuredReading(c.measured)), c.shown);
    }
}

}  // namespace
}  // namespace korvand::sim
