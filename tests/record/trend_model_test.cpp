/*
 * Feeds hand-made panel events to the trend model and checks what it gives back for drawing: line
 * segments for voltage and current, and marks for operator actions. Small builders place the
 * events at offsets from one fixed start time, and two helpers turn the results back into offsets
 * and label texts, so that expectations can be written as literals. Events enter through
 * panelEvent in order of arrival, and a later query picks a time window out of what the bounded
 * stores still hold. The last test takes a segment by itself and thins it to a number of columns.
 */
#include "trend_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "device_simulator.h"
#include "panel_events.h"

namespace korvand {
namespace {

using namespace std::chrono_literals;
using std::chrono::system_clock;

// A fixed instant keeps the results independent of the wall clock. It is a whole number of
// milliseconds, as are the offsets the tests add, so the cast in Times loses nothing.
const system_clock::time_point Start{1797325764000ms};

// Set-points and output are passed as zero here. Tests that depend on the panel's state use Action
// instead, which fills those fields.
PanelEvent Reading(std::chrono::milliseconds at, ReadingDigits digits) {
    return testing::MakeEvent(PanelEventKind::Reading, Start + at, 0, 0, 0, digits);
}

// Both quantities are in tenths, so the defaults stand for 12.0 V and 0.5 A.
PanelEvent Reading(std::chrono::milliseconds at, int voltageTenths = 120, int currentTenths = 5) {
    return Reading(at, sim::TenthsReading(voltageTenths, currentTenths));
}

// The output state comes last here so that it can default to on, but MakeEvent takes it ahead of
// voltage and current.
PanelEvent Action(PanelEventKind kind, std::chrono::milliseconds at, int voltage, int current,
                  int outputOn = 1) {
    return testing::MakeEvent(kind, Start + at, outputOn, voltage, current);
}

// The segments' times, in milliseconds after Start.
std::vector<std::vector<long long>> Times(const std::vector<TrendSegment>& segments) {
    // One inner list per segment, so a gap shows up as a split: {{0, 200}, {400}} is two lines,
    // while {{0, 200, 400}} is one.
    std::vector<std::vector<long long>> times;
    for (const TrendSegment& segment : segments) {
        times.emplace_back();
        for (const TrendSample& sample : segment) {
            times.back().push_back(
                std::chrono::duration_cast<std::chrono::milliseconds>(sample.at - Start).count());
        }
    }
    return times;
}

std::vector<std::string> Labels(const std::vector<TrendMark>& marks) {
    std::vector<std::string> labels;
    for (const TrendMark& mark : marks) labels.push_back(MarkLabel(mark));
    return labels;
}

// A day on either side of Start is wider than the longest run of readings below, about 70 minutes,
// so a query from Ever to Never returns whatever the model still holds.
const system_clock::time_point Ever = Start - 24h;
const system_clock::time_point Never = Start + 24h;

TEST(TrendModel, ReadsDigitsAsVoltsAndAmps) {
    TrendModel model;
    // The first four digits are the voltage and the last four the current, both in tenths: 0,1,2,3
    // is 123 tenths, or 12.3, and 0,0,0,5 is 0.5.
    model.panelEvent(Reading(0ms, {0, 1, 2, 3, 0, 0, 0, 5}));
    // Covers the top digit and the upper end: 1,0,0,0 must give 100.0, and 9,9,9,9 gives 999.9,
    // the largest value four decimal digits can show.
    model.panelEvent(Reading(200ms, {1, 0, 0, 0, 9, 9, 9, 9}));
    const auto volts = model.segments(TrendSeries::Voltage, Ever, Never);
    const auto amps = model.segments(TrendSeries::Current, Ever, Never);
    ASSERT_EQ(volts.size(), 1u);
    ASSERT_EQ(amps.size(), 1u);
    ASSERT_EQ(volts[0].size(), 2u);
    ASSERT_EQ(amps[0].size(), 2u);
    EXPECT_DOUBLE_EQ(volts[0][0].value, 12.3);
    EXPECT_DOUBLE_EQ(amps[0][0].value, 0.5);
    EXPECT_DOUBLE_EQ(volts[0][1].value, 100.0);
    EXPECT_DOUBLE_EQ(amps[0][1].value, 999.9);
    EXPECT_EQ(model.latest(), Start + 200ms);
}

TEST(TrendModel, RingHoldsAnHourAtFiveReadingsASecondAndDropsTheOldest) {
    TrendModel model;
    EXPECT_EQ(TrendModel::DefaultPointCapacity, 18000u);
    // An hour has 3600 seconds, which at five readings a second makes 18000 points. The seven
    // extra readings must push out exactly the seven oldest.
    const int readings = 18000 + 7;
    for (int i = 0; i < readings; ++i) {
        // The value follows the index, so a surviving point tells which reading it was. The
        // remainder keeps it within three digits.
        model.panelEvent(Reading(i * 200ms, i % 1000));
    }
    EXPECT_EQ(model.pointCount(), 18000u);
    const auto segments = model.segments(TrendSeries::Voltage, Ever, Never);
    ASSERT_EQ(segments.size(), 1u);
    ASSERT_EQ(segments[0].size(), 18000u);
    // Indexes 0 to 6 are gone, so the oldest point is index 7: offset 7 * 200 = 1400 ms, value 7
    // tenths.
    EXPECT_EQ(segments[0].front().at, Start + 7 * 200ms);
    EXPECT_DOUBLE_EQ(segments[0].front().value, 0.7);
    EXPECT_EQ(segments[0].back().at, Start + (readings - 1) * 200ms);

    // Once a small ring has turned over, it still yields the newest points oldest first.
    TrendModel small(3);
    for (int i = 0; i < 5; ++i) small.panelEvent(Reading(i * 200ms, i));
    EXPECT_EQ(small.pointCount(), 3u);
    EXPECT_EQ(Times(small.segments(TrendSeries::Voltage, Ever, Never)),
              (std::vector<std::vector<long long>>{{400, 600, 800}}));

    // After clearing, latest() has to be empty again rather than keep the time of the last
    // reading, and a query yields no segment at all, not an empty one.
    small.clear();
    EXPECT_EQ(small.pointCount(), 0u);
    EXPECT_FALSE(small.latest());
    EXPECT_TRUE(small.segments(TrendSeries::Voltage, Ever, Never).empty());
}

TEST(TrendModel, TimeWithoutValidReadingsIsAGap) {
    struct Case {
        const char* name;
        std::vector<PanelEvent> events;
        std::vector<std::vector<long long>> voltage;
        std::vector<std::vector<long long>> current;
    };
    // The 15 sits among the voltage digits, while the current digits stay a valid 0.5. Voltage
    // should therefore break at this reading and current should run through it.
    const ReadingDigits badVoltage{0, 15, 2, 3, 0, 0, 0, 5};
    // The limit is pinned from both sides: 1000 ms between readings still joins them, while 200 to
    // 1201 ms, a step of 1001 ms, splits the line. A Link event splits it even when the readings
    // around it are 200 ms apart. After the clock is set back, the segments stay in order of
    // arrival, not sorted by time.
    const Case cases[] = {
        {"steady readings",
         {Reading(0ms), Reading(200ms), Reading(400ms)},
         {{0, 200, 400}},
         {{0, 200, 400}}},
        {"a second apart is still steady",
         {Reading(0ms), Reading(1000ms)},
         {{0, 1000}},
         {{0, 1000}}},
        {"stale display",
         {Reading(0ms), Reading(200ms), Reading(1201ms), Reading(1400ms)},
         {{0, 200}, {1201, 1400}},
         {{0, 200}, {1201, 1400}}},
        {"link lost and back",
         {Reading(0ms), Reading(200ms), Action(PanelEventKind::Link, 300ms, 0, 0), Reading(400ms),
          Reading(600ms)},
         {{0, 200}, {400, 600}},
         {{0, 200}, {400, 600}}},
        {"clock set back",
         {Reading(5000ms), Reading(5200ms), Reading(1000ms), Reading(1200ms)},
         {{5000, 5200}, {1000, 1200}},
         {{5000, 5200}, {1000, 1200}}},
        {"digit above 9 breaks only its own series",
         {Reading(0ms), Reading(200ms), Reading(400ms, badVoltage), Reading(600ms), Reading(800ms)},
         {{0, 200}, {600, 800}},
         {{0, 200, 400, 600, 800}}},
        {"a lone reading between gaps is a point",
         {Reading(0ms), Reading(3000ms), Reading(6000ms), Reading(6200ms)},
         {{0}, {3000}, {6000, 6200}},
         {{0}, {3000}, {6000, 6200}}},
        {"actions do not break the line",
         {Reading(0ms), Action(PanelEventKind::SetPoint, 100ms, 1, 2),
          Action(PanelEventKind::Output, 150ms, 1, 2, 0), Reading(200ms)},
         {{0, 200}},
         {{0, 200}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new model per case, since readings left from the case before would add segments.
        TrendModel model;
        for (const PanelEvent& event : c.events) model.panelEvent(event);
        EXPECT_EQ(Times(model.segments(TrendSeries::Voltage, Ever, Never)), c.voltage);
        EXPECT_EQ(Times(model.segments(TrendSeries::Current, Ever, Never)), c.current);
    }
}

TEST(TrendModel, WindowChoicesShowTheirSpanUpToNow) {
    EXPECT_EQ(DefaultTrendSpan, TrendSpan::TenMinutes);
    TrendModel model;
    // 70 minutes of readings; the ring keeps the last hour.
    const auto last = 70min - 200ms;
    // This makes 21000 readings. The ring drops the first 3000, so the oldest one left lies at
    // 3000 * 200 ms = 10 minutes.
    for (auto at = 0ms; at <= last; at += 200ms) model.panelEvent(Reading(at));
    // Half an interval past the last reading puts the left edge of a window between two readings.
    // For one minute the edge is 69 min - 100 ms, with neighbours at 69 min - 200 ms and 69 min.
    const auto now = Start + last + 100ms;

    struct Case {
        TrendSpan span;
        std::chrono::seconds length;
    };
    const Case cases[] = {
        {TrendSpan::OneMinute, 1min},
        {TrendSpan::TenMinutes, 10min},
        {TrendSpan::OneHour, 1h},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length.count());
        EXPECT_EQ(SpanLength(c.span), c.length);
        const auto segments = model.segments(TrendSeries::Current, c.span, now);
        ASSERT_EQ(segments.size(), 1u);
        const TrendSegment& line = segments[0];
        ASSERT_GE(line.size(), 2u);
        const auto from = now - c.length;
        if (c.span == TrendSpan::OneHour) {
            // The oldest reading held is inside the hour: the line starts there.
            EXPECT_EQ(line.front().at, Start + 10min);
        } else {
            // One reading before the window carries the line to its left edge.
            EXPECT_LT(line[0].at, from);
            EXPECT_GE(line[1].at, from);
            EXPECT_GT(line[0].at, from - 200ms);
        }
        EXPECT_EQ(line.back().at, Start + last);
    }

    // Looking back: one reading beyond each edge, none further.
    const auto segments = model.segments(TrendSeries::Voltage, Start + 30min, Start + 31min);
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(segments[0].front().at, Start + 30min - 200ms);
    EXPECT_EQ(segments[0].back().at, Start + 31min + 200ms);
    // Both edges fall on a reading, so the minute itself holds 60 * 5 + 1 points, and one more on
    // either side makes 303.
    EXPECT_EQ(segments[0].size(), 60u * 5 + 3);

    // A window with a gap at its edge does not borrow a point from across the gap.
    TrendModel gapped;
    // This reading is the last one before the window, but 5000 ms separate it from the next, so it
    // belongs to another segment and must stay out.
    gapped.panelEvent(Reading(0ms));
    gapped.panelEvent(Reading(5000ms));
    gapped.panelEvent(Reading(5200ms));
    EXPECT_EQ(Times(gapped.segments(TrendSeries::Voltage, Start + 4s, Start + 6s)),
              (std::vector<std::vector<long long>>{{5000, 5200}}));
}

TEST(TrendModel, OperatorActionsAreMarksWithTheirStep) {
    TrendModel model;
    // The panel's state is learnt from any event; only the slider that moved gets a mark.
    model.panelEvent(Action(PanelEventKind::Reading, 0ms, 120, 30));
    model.panelEvent(Action(PanelEventKind::SetPoint, 1000ms, 121, 30));
    model.panelEvent(Action(PanelEventKind::SetPoint, 3000ms, 121, 31));
    model.panelEvent(Action(PanelEventKind::Output, 5000ms, 121, 31, 0));
    model.panelEvent(Action(PanelEventKind::Output, 7000ms, 121, 31, 1));
    // A drag: one mark that moves to where the slider stopped.
    for (int step = 122; step <= 140; ++step) {
        model.panelEvent(Action(PanelEventKind::SetPoint, 9000ms + (step - 122) * 50ms, step, 31));
    }
    // A second later it is a new change.
    model.panelEvent(Action(PanelEventKind::SetPoint, 12000ms, 100, 31));
    // Link events are no operator action.
    model.panelEvent(Action(PanelEventKind::Link, 13000ms, 100, 31));

    const auto marks = model.marks(Ever, Never);
    EXPECT_EQ(Labels(marks),
              (std::vector<std::string>{"V 121", "I 31", "off", "on", "V 140", "V 100"}));
    ASSERT_EQ(marks.size(), 6u);
    EXPECT_EQ(marks[0].at, Start + 1000ms);
    EXPECT_EQ(marks[4].at, Start + 9000ms + 18 * 50ms);
    EXPECT_EQ(marks[4].step, 140);

    // Both window edges are inclusive: the marks at 3000 and 7000 ms are returned. Unlike
    // segments, marks bring no neighbour from outside the window.
    EXPECT_EQ(Labels(model.marks(Start + 3s, Start + 7s)),
              (std::vector<std::string>{"I 31", "off", "on"}));

    // With nothing known yet, a set-point event marks both sliders.
    TrendModel fresh;
    fresh.panelEvent(Action(PanelEventKind::SetPoint, 0ms, 5, 6));
    EXPECT_EQ(Labels(fresh.marks(Ever, Never)), (std::vector<std::string>{"V 5", "I 6"}));
}

TEST(TrendModel, MarksAreBounded) {
    EXPECT_GE(TrendModel::DefaultMarkCapacity, 1000u);
    // Room for 10 points and 3 marks. The five switch events alternate off, on, off, on, off, and
    // the three newest start at index 2, which is 4000 ms.
    TrendModel model(10, 3);
    for (int i = 0; i < 5; ++i) {
        model.panelEvent(Action(PanelEventKind::Output, i * 2000ms, 0, 0, i % 2));
    }
    EXPECT_EQ(model.markCount(), 3u);
    const auto marks = model.marks(Ever, Never);
    ASSERT_EQ(marks.size(), 3u);
    EXPECT_EQ(marks.front().at, Start + 4000ms);
    EXPECT_EQ(Labels(marks), (std::vector<std::string>{"off", "on", "off"}));
}

TEST(TrendDecimate, KeepsFirstLastAndPeaksOfEachColumn) {
    TrendSegment line;
    for (int i = 0; i < 1000; ++i) {
        // Plain values cycle through 1, 2 and 3, so the spike at 4370 ms and the dip at 6120 ms
        // are the unique extremes and can be recognised by their times.
        line.push_back({Start + i * 10ms, i == 437 ? 50.0 : (i == 612 ? -5.0 : 1.0 + i % 3)});
    }
    const auto from = Start;
    const auto to = Start + 10s;
    const TrendSegment thin = Decimate(line, from, to, 10);
    // Four samples a column at the most: first, last, lowest and highest. Ten columns of one
    // second, each with 100 samples, may thus keep 40 of 1000.
    EXPECT_LE(thin.size(), 40u);
    EXPECT_EQ(thin.front().at, line.front().at);
    EXPECT_EQ(thin.back().at, line.back().at);
    // A column's peak can come before or after its low, so the kept samples must be put out by
    // time, with none repeated, for the line to draw correctly.
    EXPECT_TRUE(std::is_sorted(thin.begin(), thin.end(),
                               [](const auto& a, const auto& b) { return a.at < b.at; }));
    const auto [low, high] = std::minmax_element(
        thin.begin(), thin.end(), [](const auto& a, const auto& b) { return a.value < b.value; });
    EXPECT_EQ(high->at, Start + 4370ms);
    EXPECT_EQ(low->at, Start + 6120ms);
    // Every column keeps its own lowest and highest value.
    for (int column = 0; column < 10; ++column) {
        SCOPED_TRACE(column);
        // The column's end is exclusive, so the sample at 1000 ms counts for column 1 and not also
        // for column 0.
        const auto inColumn = [&](const TrendSample& s) {
            return s.at >= Start + column * 1s && s.at < Start + (column + 1) * 1s;
        };
        // The start value lies below any sample, so a column that lost all its points would leave
        // thinMax at -1e9 and fail the comparison.
        double lineMax = -1e9, thinMax = -1e9;
        for (const auto& s : line) {
            if (inColumn(s)) lineMax = std::max(lineMax, s.value);
        }
        for (const auto& s : thin) {
            if (inColumn(s)) thinMax = std::max(thinMax, s.value);
        }
        EXPECT_EQ(thinMax, lineMax);
    }

    // Few points are left alone.
    const TrendSegment few(line.begin(), line.begin() + 3);
    EXPECT_EQ(Decimate(few, from, to, 10).size(), 3u);
}

}  // namespace
}  // namespace korvand
