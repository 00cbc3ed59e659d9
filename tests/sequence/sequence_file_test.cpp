/*
 * Feeds texts to ParseSequenceFile, WriteSequenceFile and ReadSequenceText and checks the steps,
 * errors and reasons that come back. Bad and good texts sit in tables, with SCOPED_TRACE naming
 * the row in a failure. A round trip writes steps, parses the text and writes it again, which ties
 * the writer to the parser. The last tests go to disk: the example files must parse with the
 * default scale, and a temporary file is filled to the size bound, then grown by one byte.
 */
#include "sequence_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "temporary_folder.h"

namespace korvand {
namespace {

using std::chrono::milliseconds;

const std::string Header = "voltage,current,output,duration_s,until,ramp\n";

TEST(SequenceFileTest, ABadFileNamesItsLineAndWhatIsWrong) {
    struct Case {
        std::string text;
        // 0 stands for a fault of the file as a whole, such as no header or no steps, and text()
        // then leaves out the "line N: " prefix.
        int line;
        // Compared as the start of the real message, so a row may stop at the part it is about.
        std::string message;
        // The range follows from the scale: 255 steps of 0.01 A reach 2.55 A, so 5 A is refused
        // there, although the default 0.1 A allows up to 25.5 A.
        Scale scale{};
    };
    const Case cases[] = {
        {"", 0, "the file is empty: it needs the header"},
        {"# only a comment\n\n", 0, "the file is empty"},
        {Header, 0, "the file has no steps"},
        {Header + "# a comment\n   \n", 0, "the file has no steps"},
        {"voltage,current,output\n1,1,on\n", 1, "the first row must be the header"},
        {"# first\n\ncurrent,voltage,output,duration_s,until,ramp\n", 3,
         "the first row must be the header voltage,current,output,duration_s,until,ramp, not "
         "\"current,voltage,"},
        {"12,1,on,10,,\n", 1, "the first row must be the header"},
        {Header + "abc,1,on,10,,\n", 2, "voltage \"abc\" is not a number"},
        {Header + ",1,on,10,,\n", 2, "voltage \"\" is not a number"},
        {Header + "1e1,1,on,10,,\n", 2, "voltage \"1e1\" is not a number"},
        {Header + "0x10,1,on,10,,\n", 2, "voltage \"0x10\" is not a number"},
        {Header + "inf,1,on,10,,\n", 2, "voltage \"inf\" is not a number"},
        {Header + "nan,1,on,10,,\n", 2, "voltage \"nan\" is not a number"},
        {Header + "1.2.3,1,on,10,,\n", 2, "voltage \"1.2.3\" is not a number"},
        {Header + "12 V,1,on,10,,\n", 2, "voltage \"12 V\" is not a number"},
        {Header + ".,1,on,10,,\n", 2, "voltage \".\" is not a number"},
        {Header + "26,1,on,10,,\n", 2, "voltage 26 V is outside 0..25.5 V (steps 0..255 of 0.1 V)"},
        {Header + "-1,1,on,10,,\n", 2, "voltage -1 V is outside 0..25.5 V"},
        {Header + "-0.01,1,on,10,,\n", 2, "voltage -0.01 V is outside"},
        {Header + "1,25.6,on,10,,\n", 2, "current 25.6 A is outside 0..25.5 A"},
        {Header + "1,x,on,10,,\n", 2, "current \"x\" is not a number"},
        {Header + "1,1,maybe,10,,\n", 2, "output \"maybe\" must be on or off"},
        {Header + "1,1,,10,,\n", 2, "output \"\" must be on or off"},
        {Header + "1,1,on,0,,\n", 2, "duration_s \"0\" must be at least 0.001 (1 ms)"},
        {Header + "1,1,on,-5,,\n", 2, "duration_s \"-5\" must be at least 0.001"},
        {Header + "1,1,on,0.0004,,\n", 2, "duration_s \"0.0004\" must be at least 0.001"},
        {Header + "1,1,on,2592000.5,,\n", 2, "duration_s 2592000.5 is over 30 days (2592000 s)"},
        {Header + "1,1,on,10s,,\n", 2, "duration_s \"10s\" is not a number"},
        {Header + "1,1,on,10,current=1,\n", 2,
         "until \"current=1\" must be like current<0.1 or voltage>13.8"},
        {Header + "1,1,on,10,power<1,\n", 2, "until \"power<1\" must be like"},
        {Header + "1,1,on,10,current<,\n", 2, "until \"current<\" must be like"},
        {Header + "1,1,on,10,<1,\n", 2, "until \"<1\" must be like"},
        {Header + "1,1,on,10,current<1<2,\n", 2, "until \"current<1<2\" must be like"},
        {Header + "1,1,on,10,current<inf,\n", 2, "until \"current<inf\" must be like"},
        {Header + "1,1,on,10,,slow\n", 2, "ramp \"slow\" must be jump or ramp"},
        {Header + "1,1,on,10,\n", 2,
         "5 fields, but a row has 6: voltage,current,output,duration_s,until,ramp"},
        {Header + "1,1,on,10,,,\n", 2, "7 fields, but a row has 6"},
        {Header + "1,5,on,10,,\n",
         2,
         "current 5 A is outside 0..2.55 A (steps 0..255 of 0.01 A)",
         {0.1, 0.01}},
        // The first bad row counts comments and blank lines; the good rows before it go.
        {Header + "1,1,on,10,,\n# cool down\n\n1,1,of,10,,\n2,2,bad,1,,\n", 5,
         "output \"of\" must be on or off"},
        {"voltage,current,output,duration_s,until,ramp\r\n1,1,on,10,,\r\n1,1,on,10,,x\r\n", 3,
         "ramp \"x\" must be jump or ramp"},
        // A field quoted in a message is one printable line, however long or odd the field.
        {Header + "\x01\xff" + std::string(60, '9') + ",1,on,10,,\n", 2,
         "voltage \"??" + std::string(38, '9') + "...\" is not a number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const SequenceFileResult result = ParseSequenceFile(c.text, c.scale);
        // Holds also where good rows come before the bad one, so a caller never gets part of a
        // sequence along with an error.
        EXPECT_TRUE(result.steps.empty());
        ASSERT_TRUE(result.error.has_value());
        EXPECT_EQ(result.error->line, c.line);
        EXPECT_TRUE(result.error->message.starts_with(c.message)) << result.error->message;
        const std::string text = result.error->text();
        EXPECT_EQ(text, c.line > 0 ? "line " + std::to_string(c.line) + ": " + result.error->message
                                   : result.error->message);
    }
}

TEST(SequenceFileTest, GoodFilesTakeCommentsCrlfSpacesAndEitherSwitchWord) {
    struct Case {
        const char* name;
        std::string text;
        Scale scale;
        // The last value of a step is the line it was read from. In the second text the comments
        // and blank lines take 1, 2, 4 and 6 and the header 3, which leaves 5, 7 and 8 for the
        // steps.
        std::vector<SequenceStep> steps;
    };
    // The second text packs the lenient forms together: words in either case, blanks around
    // fields, 1 and 0 for on and off, .25 for 250 ms, an empty last field for a jump. The third
    // sets the highest voltage of its scale, 255 * 0.05 = 12.75 V. Its condition value may be
    // negative, unlike a set-point.
    const Case cases[] = {
        {"plain",
         Header + "14.4,2,on,3600,voltage>14.3,jump\n13.6,1,off,0.5,current<0.2,ramp\n",
         {},
         {{14.4, 2, true, milliseconds(3600000),
           EndCondition{Quantity::Voltage, Comparison::Above, 14.3}, Change::Jump, 2},
          {13.6, 1, false, milliseconds(500),
           EndCondition{Quantity::Current, Comparison::Below, 0.2}, Change::Ramp, 3}}},
        {"comments, blank lines, CRLF, spaces and tabs, a byte order mark, empty ramp",
         "\xEF\xBB\xBF# charge\r\n\r\n  Voltage , CURRENT,output,duration_s ,until,ramp\r\n"
         "   # bulk\r\n 12.5 ,\t1.5, ON , 10 , current > 1 , \r\n\t\r\n0,0,0,.25,,RAMP\r\n"
         "25.5,25.5,1,2592000,,\r\n",
         {},
         {{12.5, 1.5, true, milliseconds(10000),
           EndCondition{Quantity::Current, Comparison::Above, 1}, Change::Jump, 5},
          {0, 0, false, milliseconds(250), std::nullopt, Change::Ramp, 7},
          {25.5, 25.5, true, milliseconds(2592000000LL), std::nullopt, Change::Jump, 8}}},
        {"no newline at the end, another scale",
         Header + "12.75,+0.005,off,1,voltage<-1,",
         {0.05, 0.005},
         {{12.75, 0.005, false, milliseconds(1000),
           EndCondition{Quantity::Voltage, Comparison::Below, -1}, Change::Jump, 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SequenceFileResult result = ParseSequenceFile(c.text, c.scale);
        ASSERT_FALSE(result.error.has_value()) << result.error->text();
        EXPECT_EQ(result.steps, c.steps);
    }
}

TEST(SequenceFileTest, WrittenStepsReadBackTheSame) {
    struct Case {
        const char* name;
        Scale scale;
        std::vector<SequenceStep> steps;
    };
    // The durations include both ends of the allowed range, 1 ms and 30 days (2592000000 ms). 1.0
    // / 3.0 has no exact decimal form, so it shows whether the writer gives enough digits to get
    // the same number back.
    const Case cases[] = {
        {"the default scale",
         {},
         {{14.4, 2.0, true, milliseconds(3600000),
           EndCondition{Quantity::Voltage, Comparison::Above, 14.3}, Change::Jump, 0},
          {0.1, 0.3, false, milliseconds(1), std::nullopt, Change::Ramp, 0},
          {25.5, 0, true, milliseconds(2592000000LL),
           EndCondition{Quantity::Current, Comparison::Below, 0.05}, Change::Ramp, 0},
          {1.0 / 3.0, 0.7, true, milliseconds(1234567), std::nullopt, Change::Jump, 0}}},
        {"a fine scale",
         {0.01, 0.001},
         {{2.55, 0.255, true, milliseconds(999), std::nullopt, Change::Jump, 0},
          {0.07, 0.001, false, milliseconds(86400000),
           EndCondition{Quantity::Current, Comparison::Above, 0.1234}, Change::Ramp, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = WriteSequenceFile(c.steps);
        EXPECT_TRUE(text.starts_with(Header)) << text;
        const SequenceFileResult result = ParseSequenceFile(text, c.scale);
        ASSERT_FALSE(result.error.has_value()) << result.error->text() << "\n" << text;
        ASSERT_EQ(result.steps.size(), c.steps.size());
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            SequenceStep expected = c.steps[i];
            expected.line = static_cast<int>(i) + 2;
            EXPECT_EQ(result.steps[i], expected) << "row " << i + 1 << " of\n" << text;
        }
        // A second round changes nothing.
        EXPECT_EQ(WriteSequenceFile(result.steps), text);
    }
}

// A file that cannot be opened gives an empty text here, which the parser then refuses as an empty
// file, so the test fails with that message.
std::string ReadExample(const std::string& name) {
    std::ifstream in(std::string(KORVAND_EXAMPLES_DIR) + "/" + name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(SequenceFileTest, TheExamplesParseWithTheDefaultScale) {
    const SequenceFileResult charge = ParseSequenceFile(ReadExample("lead_acid_charge.csv"), {});
    ASSERT_FALSE(charge.error.has_value()) << charge.error->text();
    ASSERT_EQ(charge.steps.size(), 3u);
    EXPECT_EQ(charge.steps[0].until, (EndCondition{Quantity::Voltage, Comparison::Above, 14.3}));
    EXPECT_EQ(charge.steps[1].until, (EndCondition{Quantity::Current, Comparison::Below, 0.2}));
    EXPECT_DOUBLE_EQ(charge.steps[2].volts, 13.6);
    EXPECT_FALSE(charge.steps[2].until.has_value());

    const SequenceFileResult burnIn = ParseSequenceFile(ReadExample("burn_in.csv"), {});
    ASSERT_FALSE(burnIn.error.has_value()) << burnIn.error->text();
    ASSERT_GE(burnIn.steps.size(), 3u);
    // These two checks keep a ramp and a step with the output off in the example, wherever they
    // stand in it.
    EXPECT_TRUE(std::any_of(burnIn.steps.begin(), burnIn.steps.end(),
                            [](const SequenceStep& s) { return s.change == Change::Ramp; }));
    EXPECT_TRUE(std::any_of(burnIn.steps.begin(), burnIn.steps.end(),
                            [](const SequenceStep& s) { return !s.outputOn; }));
}

TEST(SequenceFileTest, AFileIsReadUpToOneMebibyteAndRefusedWholeBeyond) {
    korvand::testing::TemporaryFolder folder;
    const auto path = folder.path() / "steps.csv";
    // A valid file of exactly the bound: the header, a step, then comment lines to fill it.
    std::string text = Header + "5,1,on,1,,\n";
    // The 2 leaves room for the "#" and the newline. The header and the step take 45 + 11 = 56
    // bytes, so the filler is MaxSequenceFileBytes - 58 characters long.
    text += "#" + std::string(MaxSequenceFileBytes - text.size() - 2, 'x') + "\n";
    ASSERT_EQ(text.size(), MaxSequenceFileBytes);
    // The temporary stream closes at the end of the statement, which flushes the text before the
    // read below opens the file.
    std::ofstream(path, std::ios::binary) << text;
    std::string reason;
    const std::optional<std::string> read = ReadSequenceText(path, reason);
    ASSERT_TRUE(read.has_value()) << reason;
    EXPECT_EQ(*read, text);
    EXPECT_EQ(ParseSequenceFile(*read, {}).steps.size(), 1u);

    // One byte over the bound, and no text comes back at all rather than a cut one.
    std::ofstream(path, std::ios::binary | std::ios::app) << "#";
    EXPECT_FALSE(ReadSequenceText(path, reason).has_value());
    EXPECT_EQ(reason, "it is larger than 1 MiB");
    // A file without end is refused as soon as it passes the bound.
    EXPECT_FALSE(ReadSequenceText("/dev/zero", reason).has_value());
    EXPECT_EQ(reason, "it is larger than 1 MiB");
    EXPECT_FALSE(ReadSequenceText(folder.path() / "missing.csv", reason).has_value());
    EXPECT_EQ(reason, "No such file or directory");
}

}  // namespace
}  // namespace korvand
