/*
 * Checks the CSV log of panel events, from the text of single fields up to whole files on disk.
 * The first tests call the formatting functions directly; the later ones feed events to a
 * ReadingLog, close it and read the file back. Event times are counted from Moment, and the log is
 * given a fixed offset of one hour, so the expected rows can be written out whatever the zone of
 * the machine. Rows are compared by column number, which ties the tests to the order of the
 * header.
 */
#include "reading_log.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "log_file.h"
#include "panel_events.h"

namespace korvand {
namespace {

using namespace std::chrono_literals;
using std::chrono::system_clock;
using testing::ReadAll;
using testing::ReadCsv;
using testing::Rows;

// 2026-12-15T09:09:24.123Z
const system_clock::time_point Moment{1797325764123ms};

// The time parameter is in whole milliseconds, so a test that needs microseconds has to add them
// to the result instead.
system_clock::time_point Utc(std::chrono::sys_days day, std::chrono::milliseconds time) {
    return system_clock::time_point{day.time_since_epoch() + time};
}

// The defaults are the state most rows expect: output on, set-points 120 and 30. The time is given
// as a distance from Moment, so 200ms shows up as .323 in the row.
PanelEvent Event(PanelEventKind kind, std::chrono::milliseconds after, int outputOn = 1,
                 int voltage = 120, int current = 30) {
    return testing::MakeEvent(kind, Moment + after, outputOn, voltage, current);
}

PanelEvent Reading(std::chrono::milliseconds after, ReadingDigits digits) {
    PanelEvent event =
        testing::MakeEvent(PanelEventKind::Reading, Moment + after, 1, 120, 30, digits);
    // The origin is the last column of the row, and the expected rows have "device" for readings
    // where the other helper's events have "operator".
    event.origin = Origin::Device;
    return event;
}

PanelEvent Link(std::chrono::milliseconds after, std::string detail) {
    PanelEvent event = Event(PanelEventKind::Link, after);
    event.detail = std::move(detail);
    return event;
}

// Written out here rather than taken from ReadingLogHeader, so that a changed column is noticed.
// The tests below index by this order: 0 is the time, 1 the event, 5 the voltage and 6 the
// current.
const std::vector<std::string> Header{
    "time",    "event",   "output",         "voltage_setpoint", "current_setpoint",
    "voltage", "current", "voltage_digits", "current_digits",   "detail", "origin"};

// Sets TZ for one test and puts the old value back.
class TimeZone {
public:
    // The old value is copied into a string because the pointer from getenv may not survive
    // setenv. The C library takes up the new zone at tzset. TZ belongs to the whole process, so
    // nothing else may use local time on another thread meanwhile.
    explicit TimeZone(const char* zone) {
        if (const char* old = std::getenv("TZ")) m_old = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    // No old value means that TZ was not set at all, so it is removed again: an empty TZ would not
    // mean the same as a missing one.
    ~TimeZone() {
        if (m_old) {
            ::setenv("TZ", m_old->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }

private:
    std::optional<std::string> m_old;
};

TEST(LogTime, IsLocalIso8601WithMillisecondsAndOffset) {
    using namespace std::chrono;
    struct Case {
        const char* zone;  // POSIX zone strings, no time zone database needed; null: offset only
        system_clock::time_point at;
        // Counted positive east of UTC, the opposite of the POSIX strings: "IST-5:30" goes with 5h
        // + 30min. The offset is added to UTC, so 20:00 on 28 February 2028 at +05:45 becomes
        // 01:45 on the 29th.
        seconds offset;
        const char* expected;
    };
    const Case cases[] = {
        {"<+01>-1", Moment, 1h, "2026-12-15T10:09:24.123+01:00"},
        {"UTC0", Moment, 0s, "2026-12-15T09:09:24.123+00:00"},
        // West of UTC, back over the turn of the year.
        {"<-0330>3:30", Utc(2026y / January / 1, 1h + 7ms), -(3h + 30min),
         "2025-12-31T21:30:00.007-03:30"},
        {"NST+3:30", Utc(2024y / January / 1, 1h + 999ms), -(3h + 30min),
         "2023-12-31T21:30:00.999-03:30"},
        {"NST+3:30", Utc(2023y / December / 31, 23h), -(3h + 30min),
         "2023-12-31T19:30:00.000-03:30"},
        {"UTC0", Utc(2023y / December / 31, 23h + 42ms), 0s, "2023-12-31T23:00:00.042+00:00"},
        // East of UTC, on over the turn of the year and over a leap day.
        {"IST-5:30", Utc(2023y / December / 31, 23h + 42ms), 5h + 30min,
         "2024-01-01T04:30:00.042+05:30"},
        {"IST-5:30", Utc(2024y / March / 1, 22h + 7ms), 5h + 30min,
         "2024-03-02T03:30:00.007+05:30"},
        {"<+0545>-5:45", Utc(2028y / February / 28, 20h), 5h + 45min,
         "2028-02-29T01:45:00.000+05:45"},
        {"XST+11", Utc(2024y / March / 1, 22h), -11h, "2024-03-01T11:00:00.000-11:00"},
        // Microseconds are cut off, never rounded up into the next second.
        {"<+02>-2", Utc(2026y / June / 1, 59s) + 999999us, 2h, "2026-06-01T02:00:59.999+02:00"},
        // Before 1970 the milliseconds still count forward from the second.
        {"UTC0", Utc(1970y / January / 1, 0ms) - 500ms, 0s, "1969-12-31T23:59:59.500+00:00"},
        // An offset with seconds (old local mean times) prints and applies whole minutes.
        {nullptr, Moment, 17min + 30s, "2026-12-15T09:26:24.123+00:17"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << (c.zone ? c.zone : "no zone") << " " << c.expected);
        // In the case with no zone 09:09:24 plus 17 minutes gives 09:26:24. Adding the 30 seconds
        // too would give 09:26:54, a time that does not agree with the printed +00:17.
        EXPECT_EQ(FormatLogTime(c.at, c.offset), c.expected);
        if (c.zone) {
            // The same moment formatted in a real local zone, as korvandctl and the log do it.
            const TimeZone zone(c.zone);
            // These read the zone from TZ, so they must run while the TimeZone above is alive. It
            // ends with this block, before the next case.
            EXPECT_EQ(LocalUtcOffset(c.at), c.offset);
            EXPECT_EQ(LocalIsoTime(c.at), c.expected);
        }
    }
}

TEST(LogTime, LocalOffsetFollowsTheZoneAndDaylightSaving) {
    using namespace std::chrono;
    {
        // Central Europe written out as a rule, so the test needs no time zone database.
        TimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
        EXPECT_EQ(LocalUtcOffset(Utc(2026y / January / 15, 12h)), 1h);
        EXPECT_EQ(LocalUtcOffset(Utc(2026y / July / 15, 12h)), 2h);
        // Summer time ends at 01:00 UTC on the last Sunday of October (25 October 2026).
        EXPECT_EQ(LocalUtcOffset(Utc(2026y / October / 25, 1h - 1ms)), 2h);
        // The /3 in the rule is local summer time: 03:00 at +02:00 is 01:00 UTC. One millisecond
        // apart the offset differs by an hour, so it has to be worked out for the moment being
        // logged and cannot be kept from an earlier row.
        EXPECT_EQ(LocalUtcOffset(Utc(2026y / October / 25, 1h)), 1h);
    }
    {
        TimeZone zone("<-0330>3:30");
        EXPECT_EQ(LocalUtcOffset(Moment), -(3h + 30min));
    }
}

TEST(LogDigits, NumbersAndRawDigits) {
    struct Case {
        std::array<std::uint8_t, 4> digits;
        // The raw text keeps the leading zeros and always has the point before the last digit.
        const char* raw;
        // The number drops leading zeros but keeps one digit before the point, so 0 0 0 5 is 0.5.
        // It is empty when the row cannot be read.
        const char* number;
    };
    const Case cases[] = {
        {{0, 1, 2, 3}, "012.3", "12.3"},
        {{0, 0, 0, 5}, "000.5", "0.5"},
        {{0, 0, 0, 0}, "000.0", "0.0"},
        {{1, 0, 0, 0}, "100.0", "100.0"},
        {{9, 9, 9, 9}, "999.9", "999.9"},
        // A digit above 9 keeps its value in brackets and leaves no number.
        {{0, 15, 2, 3}, "0[15]2.3", ""},
        {{10, 0, 0, 0}, "[10]00.0", ""},
        {{0, 0, 1, 12}, "001.[12]", ""},
        {{1, 11, 1, 1}, "1[11]1.1", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.raw);
        const auto& d = c.digits;
        EXPECT_EQ(DigitsText(d[0], d[1], d[2], d[3]), c.raw);
        // The same digits in either row give the same number.
        const ReadingDigits voltage{d[0], d[1], d[2], d[3], 0, 0, 0, 0};
        // The other row holds good digits of its own, so taking the wrong row shows: it would give
        // 123.4 here.
        const ReadingDigits current{1, 2, 3, 4, d[0], d[1], d[2], d[3]};
        EXPECT_EQ(ReadingNumber(voltage, ReadingRow::Voltage), c.number);
        EXPECT_EQ(ReadingNumber(current, ReadingRow::Current), c.number);
    }
}

// A comma, a quote, a line feed or a carriage return forces quotes around the field, and a quote
// inside is doubled. Without this a detail with a comma would shift the columns after it.
TEST(LogCsv, FieldsAreQuotedOnlyWhenTheyMustBe) {
    EXPECT_EQ(CsvField("back"), "back");
    EXPECT_EQ(CsvField(""), "");
    EXPECT_EQ(CsvField("a,b"), "\"a,b\"");
    EXPECT_EQ(CsvField("say \"no\""), "\"say \"\"no\"\"\"");
    EXPECT_EQ(CsvField("line\nbreak"), "\"line\nbreak\"");
    EXPECT_EQ(CsvField("cr\r"), "\"cr\r\"");
}

// Gives a test an empty folder and a closed log with a fixed offset of one hour. GoogleTest builds
// a new fixture for each test, so no open file or path carries over.
class ReadingLogFile : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The process id and the test name keep test processes running side by side out of each
        // other's folders. Clearing first matters because an old file would be appended to, and
        // the row counts would be off.
        m_dir = std::filesystem::temp_directory_path() /
                ("korvand_log_" + std::to_string(::getpid()) + "_" + info->name());
        std::filesystem::remove_all(m_dir);
        std::filesystem::create_directories(m_dir);
    }
    // The log member outlives this call, so the tests that log close it themselves before the
    // folder goes.
    void TearDown() override { std::filesystem::remove_all(m_dir); }

    std::filesystem::path file(const char* name) const { return m_dir / name; }

    std::filesystem::path m_dir;
    ReadingLog m_log{[](system_clock::time_point) { return std::chrono::seconds{3600}; }};
};

TEST_F(ReadingLogFile, NewFileHasTheHeaderThenOneRowPerEvent) {
    const auto path = file("new.csv");
    m_log.open(path);
    EXPECT_TRUE(m_log.isOpen());
    m_log.panelEvent(Reading(0ms, {0, 1, 2, 3, 0, 0, 0, 5}));
    m_log.panelEvent(Event(PanelEventKind::SetPoint, 200ms, 1, 121, 30));
    m_log.panelEvent(Event(PanelEventKind::Output, 400ms, 0, 121, 30));
    m_log.panelEvent(Link(600ms, "lost: read failed, \"EIO\"\nretrying"));
    m_log.panelEvent(Link(800ms, "back"));
    m_log.panelEvent(Reading(1000ms, {0, 15, 2, 3, 0, 4, 5, 6}));
    // A remote client's set-point while the output is off: remembered for the switch.
    PanelEvent remembered = Event(PanelEventKind::SetPoint, 1200ms, 0, 0, 0);
    remembered.origin = Origin::Remote;
    // The set-point columns show the present state, 0 and 0 with the output off. The remembered
    // values go into the detail column.
    remembered.savedVoltage = 120;
    remembered.savedCurrent = 15;
    m_log.panelEvent(remembered);
    // Rows may still be held in memory until now, so the file is read back after closing, not
    // before.
    m_log.close();

    const Rows expected{
        Header,
        {"2026-12-15T10:09:24.123+01:00", "reading", "on", "120", "30", "12.3", "0.5", "012.3",
         "000.5", "", "device"},
        {"2026-12-15T10:09:24.323+01:00", "setpoint", "on", "121", "30", "", "", "", "", "",
         "operator"},
        {"2026-12-15T10:09:24.523+01:00", "output", "off", "121", "30", "", "", "", "", "",
         "operator"},
        {"2026-12-15T10:09:24.723+01:00", "link", "on", "120", "30", "", "", "", "",
         "lost: read failed, \"EIO\"\nretrying", "operator"},
        {"2026-12-15T10:09:24.923+01:00", "link", "on", "120", "30", "", "", "", "", "back",
         "operator"},
        {"2026-12-15T10:09:25.123+01:00", "reading", "on", "120", "30", "", "45.6", "0[15]2.3",
         "045.6", "", "device"},
        {"2026-12-15T10:09:25.323+01:00", "setpoint", "off", "0", "0", "", "", "", "",
         "remembered: voltage 120, current 15", "remote"},
    };
    EXPECT_EQ(ReadCsv(path), expected);

    // Records end in CRLF; the one line break inside the quoted detail is the detail's own.
    const std::string raw = ReadAll(path);
    // The search goes on two characters past each match, behind the whole CRLF.
    std::size_t crlf = 0;
    for (std::size_t at = raw.find("\r\n"); at != std::string::npos; at = raw.find("\r\n", at + 2))
        ++crlf;
    // The header and seven events make 8 records and so 8 CRLFs. The detail with its own line feed
    // brings the count of line feeds to 9.
    EXPECT_EQ(crlf, expected.size());
    EXPECT_EQ(static_cast<std::size_t>(std::count(raw.begin(), raw.end(), '\n')),
              expected.size() + 1);
    EXPECT_TRUE(raw.ends_with("\r\n"));
}

TEST_F(ReadingLogFile, ExistingFileIsAppendedToWithoutASecondHeader) {
    const auto path = file("append.csv");
    m_log.open(path);
    m_log.panelEvent(Reading(0ms, {0, 1, 2, 3, 0, 0, 0, 5}));
    m_log.close();
    EXPECT_FALSE(m_log.isOpen());

    // Closed: nothing is written.
    m_log.panelEvent(Reading(100ms, {0, 0, 0, 1, 0, 0, 0, 1}));

    // A second log object stands for the program being started again: it knows the file only from
    // the disk.
    ReadingLog again([](system_clock::time_point) { return std::chrono::seconds{3600}; });
    again.open(path);
    again.panelEvent(Reading(200ms, {0, 2, 2, 2, 0, 0, 1, 0}));
    again.close();

    const Rows rows = ReadCsv(path);
    // The header and two readings. A second header, or the reading sent at 100ms after closing,
    // would make it four.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], Header);
    EXPECT_EQ(rows[1][5], "12.3");
    EXPECT_EQ(rows[2][0], "2026-12-15T10:09:24.323+01:00");
    EXPECT_EQ(rows[2][5], "22.2");
    EXPECT_EQ(rows[2][6], "1.0");
}

TEST_F(ReadingLogFile, EmptyExistingFileGetsTheHeader) {
    const auto path = file("empty.csv");
    // Creates the file with no bytes in it. The header must depend on whether the file has
    // content, not on whether it exists.
    std::ofstream(path).close();
    m_log.open(path);
    m_log.panelEvent(Event(PanelEventKind::Output, 0ms));
    m_log.close();

    const Rows rows = ReadCsv(path);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], Header);
    EXPECT_EQ(rows[1][1], "output");
}

TEST_F(ReadingLogFile, ALastRowCutShortIsCutOffOnOpening) {
    const std::string header = std::string(ReadingLogHeader) + "\r\n";
    const std::string whole = "2026-12-15T10:09:24.123+01:00,link,on,1,2,,,,,back\r\n";
    // A detail may hold a line break of its own: only CRLF ends a row.
    const std::string quoted = "2026-12-15T10:09:24.223+01:00,link,on,1,2,,,,,\"lost: a\nb\"\r\n";
    struct Case {
        const char* name;
        std::string before;
        std::string kept;  // what remains of it
    } const cases[] = {
        {"whole rows", header + whole, header + whole},
        {"torn row", header + whole + "2026-12-15T10:09:24.323+01:00,read", header + whole},
        {"torn at a CR", header + whole + "2026-12-15T10:09:24.323+01:00,link,,,,,,,,\r",
         header + whole},
        {"torn inside a quoted line break",
         header + quoted + "2026-12-15T10:09:24.423,link,,,,,,,,\"x\n", header + quoted},
        {"torn header", "time,event,out", header},
        // Far back: the search goes past one piece of the file.
        {"torn long row", header + whole + std::string(10000, 'x'), header + whole},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = file("cut.csv");
        // Binary keeps the CRLFs as they are, and truncating removes what the case before left in
        // the same file.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.before;
        m_log.open(path);
        m_log.panelEvent(Reading(0ms, {0, 1, 2, 3, 0, 0, 0, 5}));
        m_log.close();
        const std::string after = ReadAll(path);
        // Whole rows must survive byte for byte; the cut may take nothing but the torn end.
        ASSERT_TRUE(after.starts_with(c.kept));
        const Rows rows = ReadCsv(path);
        ASSERT_FALSE(rows.empty());
        EXPECT_EQ(rows[0], Header);
        EXPECT_EQ(rows.back()[1], "reading");
        EXPECT_EQ(rows.back()[5], "12.3");
        // The exact size shows that nothing is left between the kept part and the new row. The 2
        // is the CRLF, which ReadingLogRow does not include. For the torn header, the kept part is
        // the complete header written anew.
        EXPECT_EQ(after.size(), c.kept.size() +
                                    ReadingLogRow(Reading(0ms, {0, 1, 2, 3, 0, 0, 0, 5}),
                                                  std::chrono::seconds{3600})
                                        .size() +
                                    2);
    }
}

TEST_F(ReadingLogFile, AnotherFileIsOpenedBeforeTheFirstIsClosed) {
    const auto first = file("first.csv");
    m_log.open(first);
    m_log.panelEvent(Reading(0ms, {0, 1, 2, 3, 0, 0, 0, 5}));

    // A bad choice leaves logging as it was.
    EXPECT_THROW(m_log.open(file("missing") / "log.csv"), LogError);
    // Opening the new file comes before letting go of the old one, so when it throws, the log
    // still has its file and the reading at 200ms lands in it.
    EXPECT_TRUE(m_log.isOpen());
    EXPECT_EQ(m_log.path(), first);
    m_log.panelEvent(Reading(200ms, {0, 1, 2, 4, 0, 0, 0, 5}));

    const auto second = file("second.csv");
    // The result is about the file being left, not the new one: no rows of the first file remained
    // unwritten.
    const LogLeft left = m_log.open(second);
    EXPECT_EQ(left.unwritten, 0u);
    EXPECT_EQ(m_log.path(), second);
    m_log.panelEvent(Reading(400ms, {0, 1, 2, 5, 0, 0, 0, 5}));
    m_log.close();

    const Rows one = ReadCsv(first);
    ASSERT_EQ(one.size(), 3u);
    EXPECT_EQ(one[1][5], "12.3");
    EXPECT_EQ(one[2][5], "12.4");
    const Rows two = ReadCsv(second);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0], Header);
    EXPECT_EQ(two[1][5], "12.5");
}

// The row has the same eleven columns as the others, with just the time, the event and the detail
// filled in. The comma in the detail is why it is quoted, and the last comma stands before an
// empty origin.
TEST(ResumedLogRow, SaysHowManyRowsWereHeldBackAndDropped) {
    EXPECT_EQ(
        ResumedLogRow(Moment, std::chrono::seconds{3600}, 100, 0),
        "2026-12-15T10:09:24.123+01:00,log,,,,,,,,\"resumed: 100 rows held back, 0 dropped\",");
    EXPECT_EQ(ResumedLogRow(Moment, std::chrono::seconds{0}, 18000, 42),
              "2026-12-15T09:09:24.123+00:00,log,,,,,,,,\"resumed: 18000 rows held back, 42 "
              "dropped\",");
}

TEST_F(ReadingLogFile, FileThatCannotBeOpenedIsReportedWithItsNameAndReason) {
    struct Case {
        std::filesystem::path path;
        std::errc reason;
    };
    // The two paths fail in different ways: the first has no folder to create the file in, the
    // second is itself a folder.
    std::vector<Case> cases{
        {file("missing") / "log.csv", std::errc::no_such_file_or_directory},
        {m_dir, std::errc::is_a_directory},
    };
    // The header cannot be written to a full device.
    if (std::filesystem::exists("/dev/full")) {
        // Such a device can be opened but refuses the data, so the error shows up in open only if
        // the header is written before it returns.
        cases.push_back({"/dev/full", std::errc::no_space_on_device});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        try {
            m_log.open(c.path);
            // Reached when open did not throw. Without it, a case that opened would skip the
            // checks in the handler.
            ADD_FAILURE() << "opened";
        } catch (const LogError& error) {
            EXPECT_EQ(error.code(), c.reason);
            const std::string message = error.what();
            // The message must carry both the path in quotes and the system's reason, so a user
            // can tell which file failed and why.
            EXPECT_NE(message.find("\"" + c.path.string() + "\""), std::string::npos) << message;
            EXPECT_NE(message.find(error.code().message()), std::string::npos) << message;
        }
        // No file was open before, so a failed open must leave the log closed. This also lets the
        // next case start from the same state.
        EXPECT_FALSE(m_log.isOpen());
    }
}

}  // namespace
}  // namespace korvand
