/*
 * Checks the step from eight raw digits to values in tenths, four digits for each row, and from
 * tenths to text. Digits 0 1 2 3 become 123, written as 12.3, and a row that cannot be read gives
 * no value instead of a wrong one.
 */
#include "reading_value.h"

#include <gtest/gtest.h>

namespace korvand {
namespace {

TEST(ReadingValue, RowsReadAsTheDisplayShowsThem) {
    struct Case {
        ReadingDigits digits;
        std::optional<int> voltage;
        std::optional<int> current;
    };
    const Case cases[] = {
        {{0, 1, 2, 3, 0, 0, 0, 5}, 123, 5},
        {{0, 0, 0, 0, 9, 9, 9, 9}, 0, 9999},
        {{1, 0, 0, 0, 0, 0, 1, 0}, 1000, 10},
        // A digit above 9 spoils its own row only.
        {{0, 15, 2, 3, 0, 0, 0, 5}, std::nullopt, 5},
        {{0, 1, 2, 3, 0, 0, 1, 12}, 123, std::nullopt},
        {{10, 0, 0, 0, 15, 15, 15, 15}, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.digits));
        EXPECT_EQ(RowTenths(c.digits, ReadingRow::Voltage), c.voltage);
        EXPECT_EQ(RowTenths(c.digits, ReadingRow::Current), c.current);
    }
}

TEST(ReadingValue, TenthsAreWrittenWithOneDecimalAndNoLeadingZeros) {
    EXPECT_EQ(TenthsText(123), "12.3");
    EXPECT_EQ(TenthsText(5), "0.5");
    EXPECT_EQ(TenthsText(0), "0.0");
    EXPECT_EQ(TenthsText(9999), "999.9");
    EXPECT_EQ(TenthsText(1000), "100.0");
    // The sign needs care below one whole unit: -5 / 10 is 0 in integer division, which would lose
    // the minus.
    EXPECT_EQ(TenthsText(-5), "-0.5");
    EXPECT_EQ(TenthsText(-123), "-12.3");
}

}  // namespace
}  // namespace korvand
