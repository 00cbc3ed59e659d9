/*
 * Checks, without a device or a process, that the three output formats turn the same eight digits
 * into the same values. Each case is one reading put through PlainLine, CsvRow and JsonLine, and
 * the JSON goes back through ParseJsonLine before it is compared. A second test feeds that parser
 * valid and broken lines.
 */
#include "reading_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "json_line.h"
#include "reading_log.h"

namespace korvand::ctl {
namespace {

// One reading and what it must become in each format. A missing value is written as nothing in CSV
// and as null in JSON, so it is kept as nullopt here and translated at each comparison.
struct DigitsCase {
    ReadingDigits digits;
    std::string plain;
    std::optional<std::string> volts;  // nullopt: not representable
    std::optional<std::string> amps;
    std::string raw;
};

TEST(ReadingText, EveryFormatReadsTheDigitsTheSameWay) {
    const DigitsCase cases[] = {
        {{0, 1, 2, 3, 0, 0, 0, 5}, "12.3 V  0.5 A", "12.3", "0.5", "0123 0005"},
        {{0, 0, 0, 0, 0, 0, 0, 0}, "0.0 V  0.0 A", "0.0", "0.0", "0000 0000"},
        {{9, 9, 9, 9, 1, 0, 0, 0}, "999.9 V  100.0 A", "999.9", "100.0", "9999 1000"},
        {{0, 0, 7, 0, 0, 0, 1, 9}, "7.0 V  1.9 A", "7.0", "1.9", "0070 0019"},
        {{1, 10, 2, 3, 0, 0, 0, 5}, "?[1A23] V  0.5 A", std::nullopt, "0.5", "1A23 0005"},
        {{0, 0, 0, 1, 15, 15, 15, 15}, "0.1 V  ?[FFFF] A", "0.1", std::nullopt, "0001 FFFF"},
        {{0, 0, 0, 12, 0, 0, 0, 10},
         "?[000C] V  ?[000A] A",
         std::nullopt,
         std::nullopt,
         "000C 000A"},
    };
    for (const DigitsCase& c : cases) {
        SCOPED_TRACE(c.raw);
        const Reading reading{c.digits, std::chrono::system_clock::now()};
        EXPECT_EQ(PlainLine(reading), c.plain);

        // CSV: the time is its own field; the rest follows it.
        const std::string row = CsvRow(reading);
        // Cuts off the time, which differs from run to run: "time,12.3,0.5,0123 0005" leaves
        // "12.3,0.5,0123 0005".
        const std::string rest = row.substr(row.find(',') + 1);
        EXPECT_EQ(rest, c.volts.value_or("") + "," + c.amps.value_or("") + "," + c.raw);

        const std::optional<testing::JsonObject> object = testing::ParseJsonLine(JsonLine(reading));
        ASSERT_TRUE(object.has_value()) << JsonLine(reading);
        EXPECT_EQ(object->at("volts"), c.volts.value_or("null"));
        EXPECT_EQ(object->at("amps"), c.amps.value_or("null"));
        EXPECT_EQ(object->at("raw"), c.raw);
        // Both sides format the same stored instant, so the comparison does not depend on when the
        // test runs.
        EXPECT_EQ(object->at("time"), LocalIsoTime(reading.at));
    }
}

// The reader above must refuse what a JSON reader refuses, or its checks prove little.
TEST(JsonLineReader, TakesValidFlatObjectsAndRefusesTheRest) {
    // Strings lose their quotes and escapes, while numbers and null keep their spelling: -0.5e3 is
    // not turned into -500.
    const auto parsed = testing::ParseJsonLine(R"( {"a":12.3, "b":null,"c":"x\"y","d":-0.5e3} )");
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(*parsed,
              (testing::JsonObject{{"a", "12.3"}, {"b", "null"}, {"c", "x\"y"}, {"d", "-0.5e3"}}));
    for (const char* bad : {R"({"a":012.3})", R"({"a":12.})", R"({"a":.5})", R"({"a":?})",
                            R"({"a":nul})", R"({"a":1}x)", R"({"a":1,})", R"({a:1})",
                            R"({"a":1,"a":2})", R"({"a":"x)", R"({"a":1)", ""}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(testing::ParseJsonLine(bad).has_value());
    }
}

}  // namespace
}  // namespace korvand::ctl
