/*
 * Checks the trend chart by its pixels. A synthetic run of readings and operator actions is fed
 * into a model, a window draws that model against a clock the test supplies, and the grabbed image
 * is searched for the series' colours where separate arithmetic says they belong. Further tests
 * count paint events, to show when a reading causes a repaint and that a partial repaint matches a
 * whole one, and examine the labels of the marks. The model is created before the window and
 * outlives it; a new event goes to the model first and then to the window.
 */
#include "trend_window.h"

#include <gtest/gtest.h>

#include <QBackingStore>
#include <QComboBox>
#include <QImage>
#include <QTest>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>

#include "device_simulator.h"
#include "panel_events.h"
#include "window_support.h"

namespace korvand {
namespace {

using namespace std::chrono_literals;
using std::chrono::system_clock;

// 2026-12-15T09:10:00Z
const system_clock::time_point Now{1797325800000ms};

// The synthetic bench run: ten minutes of readings every 200 ms up to Now, voltage rising from
// 12.0 V and current falling from 2.0 A as a battery charges, with no readings from Now-6min to
// Now-5min (the link was down).
const auto GapFrom = Now - 6min;
const auto GapTo = Now - 5min;

// Number of whole 200 ms steps since ten minutes before Now: 0 at the start, 3000 at Now, and
// above that for later times. The division truncates toward zero, so times before the start would
// round the wrong way.
int ReadingIndex(system_clock::time_point at) {
    return static_cast<int>((at - (Now - 10min)) / 200ms);
}
// Whole-number division makes a staircase: 120 at k = 0, one tenth more every 125 readings (25 s),
// 144 at k = 3000.
int VoltageTenths(int k) { return 120 + k * 24 / 3000; }
// Falls one tenth every 200 readings (40 s), from 20 at k = 0 to 5 at k = 3000.
int CurrentTenths(int k) { return 20 - k * 15 / 3000; }
// Both ends are outside the gap, so a reading exactly at GapFrom or GapTo is still fed and the
// lines end and start there.
bool InGap(system_clock::time_point at) { return at > GapFrom && at < GapTo; }

PanelEvent Event(PanelEventKind kind, system_clock::time_point at, int voltage = 120,
                 int current = 40, int outputOn = 1) {
    // MakeEvent takes the output's state before the set-points, the other way round from this
    // helper.
    return testing::MakeEvent(kind, at, outputOn, voltage, current);
}

// Readings from..to, each with the panel's state at the time.
void Feed(TrendModel& model, system_clock::time_point from, system_clock::time_point to,
          int voltage = 130, int current = 25, int outputOn = 1) {
    // Both ends are included. A caller that goes on from the same moment therefore stops 200 ms
    // short, or the reading there would be fed twice.
    for (auto at = from; at <= to; at += 200ms) {
        if (InGap(at)) continue;
        PanelEvent event = Event(PanelEventKind::Reading, at, voltage, current, outputOn);
        const int k = ReadingIndex(at);
        // The measured values come from the time alone; voltage and current are just the
        // set-points the event carries, so changing them leaves the lines where they were.
        event.reading = sim::TenthsReading(VoltageTenths(k), CurrentTenths(k));
        model.panelEvent(event);
    }
}

// Feeds readings and actions in order of time. Set-point changes fall at 8 and 4.5 minutes before
// Now, the output goes off at 2 minutes and on again 20 s later; the tests look for marks at these
// four moments. The two Link events lie 100 ms inside the gap.
void FeedBenchRun(TrendModel& model) {
    Feed(model, Now - 10min, Now - 8min - 200ms, 120, 40);
    model.panelEvent(Event(PanelEventKind::SetPoint, Now - 8min, 130, 40));
    Feed(model, Now - 8min, GapFrom, 130, 40);
    model.panelEvent(Event(PanelEventKind::Link, GapFrom + 100ms, 130, 40));
    model.panelEvent(Event(PanelEventKind::Link, GapTo - 100ms, 130, 40));
    Feed(model, GapTo, GapTo + 30s - 200ms, 130, 40);
    model.panelEvent(Event(PanelEventKind::SetPoint, GapTo + 30s, 130, 25));
    Feed(model, GapTo + 30s, Now - 2min - 200ms);
    model.panelEvent(Event(PanelEventKind::Output, Now - 2min, 130, 25, 0));
    Feed(model, Now - 2min, Now - 1min - 40s - 200ms, 130, 25, 0);
    model.panelEvent(Event(PanelEventKind::Output, Now - 1min - 40s, 130, 25, 1));
    Feed(model, Now - 1min - 40s, Now);
}

// True when a pixel within radius of at is close to colour (antialiasing softens the edges).
bool ColourNear(const QImage& image, QPointF at, const QColor& colour, int radius = 2) {
    const int cx = static_cast<int>(std::lround(at.x()));
    const int cy = static_cast<int>(std::lround(at.y()));
    for (int y = cy - radius; y <= cy + radius; ++y) {
        for (int x = cx - radius; x <= cx + radius; ++x) {
            if (!image.valid(x, y)) continue;
            const QColor seen = image.pixelColor(x, y);
            const int distance = std::abs(seen.red() - colour.red()) +
                                 std::abs(seen.green() - colour.green()) +
                                 std::abs(seen.blue() - colour.blue());
            if (distance < 60) return true;
        }
    }
    return false;
}

// Where the chart must put a value at a time, from its plot area and scales alone.
struct Mapping {
    TrendView view;
    // The time's share of the view, laid over the plot's width: in a ten-minute view, five minutes
    // before the end lies halfway across.
    double x(system_clock::time_point at) const {
        return view.plot.left() + std::chrono::duration<double>(at - view.from).count() /
                                      std::chrono::duration<double>(view.to - view.from).count() *
                                      view.plot.width();
    }
    // Image rows count downward, so the value is taken off the bottom: 12.0 on a scale up to 20.0
    // lies 60 % of the height above it.
    double y(double value, double top) const {
        return view.plot.bottom() - value / top * view.plot.height();
    }
};

class TrendWindowTest : public ::testing::Test {
protected:
    TrendWindowTest() { FeedBenchRun(m_model); }

    std::unique_ptr<TrendWindow> open() {
        // The clock stands still at Now, which fixes the view's end and so the place of each
        // reading. Callers must let the window go before the fixture's model, which it draws from.
        auto window = std::make_unique<TrendWindow>(m_model, [] { return Now; });
        window->resize(960, 480);
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        return window;
    }

    // The lines of both series run through each reading's place, and not across the gap.
    void expectSeriesDrawn(TrendWindow& window, const char* name) {
        SCOPED_TRACE(name);
        const QImage image = window.chart()->grab().toImage();
        // With KORVAND_TREND_PNG set, a picture of the window is saved under that path plus the
        // name and ".png"; the checks are the same either way.
        if (const char* path = std::getenv("KORVAND_TREND_PNG")) {
            window.grab().save(QString::fromLocal8Bit(path) + QString::fromLatin1(name) + ".png");
        }
        const Mapping map{window.chart()->view()};
        const auto span = map.view.to - map.view.from;
        int checked = 0;
        // Samples 199 moments across the view, leaving out both edges: every 3 s for ten minutes,
        // every 18 s for an hour.
        for (auto at = map.view.from + span / 200; at < map.view.to; at += span / 200) {
            if (at < Now - 10min) continue;
            // Steps back to the reading at or before the sampled moment, since only readings have
            // a known value. That can land before the view's start, hence the next check.
            const auto reading = Now - 10min + ReadingIndex(at) * 200ms;
            if (reading < map.view.from || InGap(reading)) continue;
            SCOPED_TRACE(::testing::Message() << (Now - reading) / 1s << " s before now");
            const int k = ReadingIndex(reading);
            const QPointF volts(map.x(reading),
                                map.y(VoltageTenths(k) / 10.0, map.view.voltageTop));
            const QPointF amps(map.x(reading), map.y(CurrentTenths(k) / 10.0, map.view.currentTop));
            EXPECT_TRUE(ColourNear(image, volts, TrendChart::VoltageColour)) << volts.y();
            // Where the lines cross, the voltage is drawn over the current.
            if (std::abs(volts.y() - amps.y()) > 6) {
                EXPECT_TRUE(ColourNear(image, amps, TrendChart::CurrentColour)) << amps.y();
            }
            ++checked;
        }
        // Guards against passing with nothing compared. The hour has the fewest samples: 33 fall
        // within the ten minutes of readings and 3 of them in the gap, leaving 30.
        EXPECT_GT(checked, 15);

        // The one-minute view starts after the gap, so it has no columns to check.
        if (GapFrom < map.view.from) return;
        // Columns well inside the gap, clear of the round line ends at its edges.
        for (const auto at : {GapFrom + 18s, GapFrom + 30s, GapTo - 18s}) {
            // In a window 960 pixels wide, an hour's view gives 18 s fewer than 5 pixels, so the
            // margin to the gap's edges is small there.
            const int x = static_cast<int>(std::lround(map.x(at)));
            SCOPED_TRACE(::testing::Message() << "gap column " << x);
            for (int y = static_cast<int>(map.view.plot.top()) + 3;
                 y < static_cast<int>(map.view.plot.bottom()) - 3; ++y) {
                // Radius 0, because a wider search could find the line beside the gap. The
                // assertion ends the check at the first coloured pixel instead of reporting a
                // whole column.
                ASSERT_FALSE(ColourNear(image, QPointF(x, y), TrendChart::VoltageColour, 0)) << y;
                ASSERT_FALSE(ColourNear(image, QPointF(x, y), TrendChart::CurrentColour, 0)) << y;
            }
        }
    }

    TrendModel m_model;
};

TEST_F(TrendWindowTest, DrawsBothSeriesWhereTheReadingsPutThemWithAGapForTheLostLink) {
    const auto window = open();
    EXPECT_EQ(window->span(), TrendSpan::TenMinutes);
    auto* box = window->findChild<QComboBox*>(QStringLiteral("span"));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->currentText(), QStringLiteral("10 minutes"));

    // Scales fit the highest reading in view: 14.4 V and 2.0 A.
    const TrendView view = window->chart()->view();
    EXPECT_EQ(view.from, Now - 10min);
    EXPECT_EQ(view.to, Now);
    // The voltage tops out at 14.4 V at Now, the current at 2.0 A at the left edge; ScaleTop turns
    // them into 20.0 and 2.5.
    EXPECT_DOUBLE_EQ(view.voltageTop, 20.0);
    EXPECT_DOUBLE_EQ(view.currentTop, 2.5);
    expectSeriesDrawn(*window, "10min");

    // Marks sit on the time axis at their moments.
    const QImage image = window->chart()->grab().toImage();
    const Mapping map{view};
    for (const auto at : {Now - 8min, GapTo + 30s, Now - 2min, Now - 1min - 40s}) {
        SCOPED_TRACE((Now - at) / 1s);
        // Two pixels above the plot's bottom and with a radius of 1, the search stays just inside
        // the plot.
        EXPECT_TRUE(ColourNear(image, QPointF(map.x(at), view.plot.bottom() - 2),
                               TrendChart::MarkColour, 1));
    }
}

TEST_F(TrendWindowTest, SpanChoicesRedrawTheLastMinuteOrHour) {
    const auto window = open();
    auto* box = window->findChild<QComboBox*>(QStringLiteral("span"));
    ASSERT_NE(box, nullptr);
    struct Case {
        const char* text;
        TrendSpan span;
        std::chrono::seconds length;
        double voltageTop;
        double currentTop;
    };
    const Case cases[] = {
        // The last minute: 14.1 V to 14.4 V, 0.7 A down to 0.5 A.
        {"1 minute", TrendSpan::OneMinute, 1min, 20.0, 0.75},
        {"1 hour", TrendSpan::OneHour, 1h, 20.0, 2.5},
        {"10 minutes", TrendSpan::TenMinutes, 10min, 20.0, 2.5},
    };
    // The window opens at ten minutes, so this order makes each choice a real change, and the last
    // one shows that the first view can be had back.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Changing the box's index stands in for the operator's choice; the span and the view must
        // follow without further calls.
        box->setCurrentIndex(box->findText(QString::fromLatin1(c.text)));
        EXPECT_EQ(window->span(), c.span);
        const TrendView view = window->chart()->view();
        EXPECT_EQ(view.to - view.from, c.length);
        EXPECT_DOUBLE_EQ(view.voltageTop, c.voltageTop);
        EXPECT_DOUBLE_EQ(view.currentTop, c.currentTop);
        expectSeriesDrawn(*window, c.text);
    }
}

TEST_F(TrendWindowTest, ClosingTheWindowKeepsTheHistory) {
    auto window = open();
    window->close();
    window.reset();

    // Readings go on into the model while no window is open.
    const auto laterNow = Now + 30s;
    const auto reopened = std::make_unique<TrendWindow>(m_model, [&] { return laterNow; });
    // Starts one step after Now, whose reading the bench run already fed. The events go to the
    // model alone; the reopened window is not told of them and must find them there when it draws.
    Feed(m_model, Now + 200ms, laterNow);
    reopened->resize(960, 480);
    reopened->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(reopened.get()));
    const QImage image = reopened->chart()->grab().toImage();
    const Mapping map{reopened->chart()->view()};
    // The view now starts at Now - 9.5 min, so the first moment is still inside it. Two of the
    // readings came before the window was closed and one after.
    for (const auto at : {Now - 9min, Now - 1min, Now + 20s}) {
        SCOPED_TRACE((Now - at) / 1s);
        const int k = ReadingIndex(at);
        EXPECT_TRUE(ColourNear(image, {map.x(at), map.y(VoltageTenths(k) / 10.0, 20.0)},
                               TrendChart::VoltageColour));
    }
}

// Counts a widget's paints.
struct PaintCounter : QObject {
    int paints = 0;
    // Returning false lets the event go on to the widget, so counting does not stop the drawing.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};

TEST(TrendWindow, TimeAxisMovesOnWithoutReadings) {
    TrendModel model;
    FeedBenchRun(model);
    TrendWindow window(model, [] { return Now; });
    PaintCounter counter;
    // Installed before the window is shown, so that the first paint is counted too.
    window.chart()->installEventFilter(&counter);
    window.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return counter.paints > 0; }, testing::DeadlineMs));

    // Nothing else asks for a paint: no reading comes, yet the chart is drawn again.
    const int shown = counter.paints;
    // The clock still says Now, so the window asks for this paint on its own and not because time
    // has moved.
    EXPECT_TRUE(QTest::qWaitFor([&] { return counter.paints > shown; }, testing::DeadlineMs));
    window.chart()->removeEventFilter(&counter);
}

// The bench run in a shown window whose clock the test moves, with its chart's paints counted.
class TrendRepaintTest : public ::testing::Test {
protected:
    // Waits for a first paint, so the tests start from a chart that has been drawn and has a view
    // to measure.
    void SetUp() override {
        FeedBenchRun(model);
        window.resize(960, 480);
        window.chart()->installEventFilter(&counter);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        ASSERT_TRUE(QTest::qWaitFor([&] { return counter.paints > 0; }, testing::DeadlineMs));
    }
    void TearDown() override { window.chart()->removeEventFilter(&counter); }

    // The order of these members matters: the window is built from the model and a clock that
    // reads now, so both must exist before it and go after it.
    TrendModel model;
    system_clock::time_point now = Now;
    TrendWindow window{model, [this] { return now; }};
    PaintCounter counter;
};

TEST_F(TrendRepaintTest, RepaintsForAReadingOnlyWhenItMovesAPixel) {
    // Posted paints are delivered here; timers (the idle redraw) are not run.
    const auto flush = [] {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents();
    };
    // Clears paints still pending from showing the window, which would otherwise be counted for
    // the first case.
    flush();

    const TrendView view = window.chart()->view();
    const auto pixel = std::chrono::duration_cast<system_clock::duration>(
        (view.to - view.from) / view.plot.width());
    // The first two cases together move the clock 400 ms and must not cause a paint, so a pixel
    // has to stand for more than that. Ten minutes over at most 960 pixels is at least 625 ms
    // each.
    ASSERT_GT(pixel, 400ms);
    const int k = ReadingIndex(Now);
    struct Case {
        const char* what;
        system_clock::duration later;
        PanelEventKind kind;
        int voltageTenths;  // -1: a digit above 9
        int currentTenths;
        bool paints;
    };
    // The cases build on one another: the clock adds up, and what counts is the difference from
    // the chart as last painted. They start from the reading at Now, 14.4 V and 0.5 A; 15.4 V and
    // 1.0 A later stay within the scales.
    const Case cases[] = {
        {"the same values a fraction of a pixel later", 200ms, PanelEventKind::Reading,
         VoltageTenths(k), CurrentTenths(k), false},
        {"again, still short of a pixel since the last paint", 200ms, PanelEventKind::Reading,
         VoltageTenths(k), CurrentTenths(k), false},
        {"the time axis moved a pixel", pixel, PanelEventKind::Reading, VoltageTenths(k),
         CurrentTenths(k), true},
        {"voltage up by 1 V", 200ms, PanelEventKind::Reading, VoltageTenths(k) + 10,
         CurrentTenths(k), true},
        {"the same again", 200ms, PanelEventKind::Reading, VoltageTenths(k) + 10,
         CurrentTenths(k), false},
        {"current up by 0.5 A", 200ms, PanelEventKind::Reading, VoltageTenths(k) + 10,
         CurrentTenths(k) + 5, true},
        {"an operator action", 100ms, PanelEventKind::Output, 0, 0, true},
        {"a digit above 9: a gap begins", 100ms, PanelEventKind::Reading, -1,
         CurrentTenths(k) + 5, true},
        {"the gap goes on", 200ms, PanelEventKind::Reading, -1, CurrentTenths(k) + 5, false},
        {"the line starts again", 200ms, PanelEventKind::Reading, VoltageTenths(k) + 10,
         CurrentTenths(k) + 5, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        now += c.later;
        PanelEvent event = Event(c.kind, now, 130, 25, 0);
        if (c.kind == PanelEventKind::Reading) {
            // The -1 cannot be encoded as a reading, so 0 is encoded instead and its first digit
            // is then set to 10, which is no decimal digit.
            event.reading = sim::TenthsReading(std::max(c.voltageTenths, 0), c.currentTenths);
            if (c.voltageTenths < 0) (*event.reading)[0] = 10;
        }
        // The model must hold the event before the window hears of it, because the window decides
        // and draws from the model.
        model.panelEvent(event);
        const int before = counter.paints;
        window.panelEvent(event);
        flush();
        // An exact count: a second paint for one event fails as surely as a missing one.
        EXPECT_EQ(counter.paints, before + (c.paints ? 1 : 0));
    }
}

// A paint for a reading draws only the plot and the time axis; what the window then shows must
// be what a paint of the whole chart draws, also when the reading changes a scale.
TEST_F(TrendRepaintTest, PaintsForReadingsLeaveTheChartAsAWholePaintDrawsIt) {
    // The backing store holds what the window last put on screen, put together from partial
    // paints. Grabbing the chart would draw it afresh and hide anything left stale.
    auto* store = window.backingStore();
    ASSERT_NE(store, nullptr);
    // The cast below is valid only when the store paints into a QImage.
    ASSERT_EQ(store->paintDevice()->devType(), QInternal::Image);
    const auto shown = [&] {
        const auto* image = static_cast<const QImage*>(store->paintDevice());
        // The store covers the whole window, so the chart's corner is translated into window
        // coordinates before copying.
        return image->copy(QRect(window.chart()->mapTo(&window, QPoint(0, 0)),
                                 window.chart()->size()));
    };

    const TrendView view = window.chart()->view();
    const auto pixel = std::chrono::duration_cast<system_clock::duration>(
        (view.to - view.from) / view.plot.width());
    const int k = ReadingIndex(Now);
    struct Case {
        const char* what;
        system_clock::duration later;
        int voltageTenths;
        bool wholeChart;  // the scales change
    };
    // The scale ends at 20.0 V, so 14.4 V and 15.4 V fit and 25.0 V does not. The last case keeps
    // 25.0 V, so it moves the time axis with the new scale already in place.
    const Case cases[] = {
        {"the time axis moved a pixel", pixel, VoltageTenths(k), false},
        {"voltage up by 1 V", 200ms, VoltageTenths(k) + 10, false},
        {"voltage up to 25 V: the scale goes to 30 V", 200ms, 250, true},
        {"two pixels later", 2 * pixel, 250, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        now += c.later;
        PanelEvent event = Event(PanelEventKind::Reading, now, 130, 25);
        event.reading = sim::TenthsReading(c.voltageTenths, CurrentTenths(k));
        model.panelEvent(event);
        // Read anew in each round, because the grab further down also sends the chart a paint
        // event.
        const int before = counter.paints;
        window.panelEvent(event);
        ASSERT_TRUE(QTest::qWaitFor([&] { return counter.paints > before; }, testing::DeadlineMs));
        // A paint that finds new scales asks for another of the whole chart.
        if (c.wholeChart) {
            ASSERT_TRUE(
                QTest::qWaitFor([&] { return counter.paints > before + 1; }, testing::DeadlineMs));
        }
        const QImage onScreen = shown();
        // Drawn afresh in full, then brought to the store's pixel format so that the two images
        // can be compared exactly.
        const QImage whole = window.chart()->grab().toImage().convertToFormat(onScreen.format());
        ASSERT_EQ(onScreen.size(), whole.size());
        EXPECT_TRUE(onScreen == whole);
    }
    EXPECT_DOUBLE_EQ(window.chart()->view().voltageTop, 30.0);
}

TEST(TrendWindow, OutputMarksKeepTheirLabelsBesideSetPointMarks) {
    TrendModel model;
    // The readings go in first and reach up to Now; the marks that follow are dated minutes
    // earlier.
    Feed(model, Now - 10min, Now);
    // Switching off drops both set-points to 0 at the same moment; switching on restores them.
    const auto off = Now - 4min;
    model.panelEvent(Event(PanelEventKind::SetPoint, off, 0, 25));
    model.panelEvent(Event(PanelEventKind::SetPoint, off, 0, 0));
    model.panelEvent(Event(PanelEventKind::Output, off, 0, 0, 0));
    // A crowd: the two sliders moved in turn within a second, then the switch.
    const auto on = Now - 2min;
    // Voltage and current take turns, one tenth at a time: 101/20, 101/21, 102/21, up to 103/23.
    // All six lie within half a second, less than a pixel in this view, so their labels compete
    // for the same place.
    for (int i = 0; i < 6; ++i) {
        model.panelEvent(Event(PanelEventKind::SetPoint, on - 900ms + i * 100ms, 100 + i / 2 + 1,
                               20 + (i + 1) / 2, 0));
    }
    model.panelEvent(Event(PanelEventKind::Output, on, 103, 23, 1));

    TrendWindow window(model, [] { return Now; });
    window.resize(960, 480);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const QImage image = window.chart()->grab().toImage();
    const auto places = window.chart()->markPlaces();
    // Places are given for all ten marks, also for those whose label found no room and is empty.
    ASSERT_EQ(places.size(), 3u + 6u + 1u);
    int labelled = 0;
    for (std::size_t i = 0; i < places.size(); ++i) {
        const TrendMarkPlace& place = places[i];
        SCOPED_TRACE(MarkLabel(place.mark) + " at " + std::to_string((Now - place.mark.at) / 1ms));
        const bool output = place.mark.kind == TrendMarkKind::OutputOn ||
                            place.mark.kind == TrendMarkKind::OutputOff;
        if (output) {
            EXPECT_FALSE(place.label.isEmpty());
        }
        if (place.label.isEmpty()) continue;
        ++labelled;
        EXPECT_TRUE(QRectF(image.rect()).contains(place.label));
        // Marks of the same moment share an x, so labels centred on it can keep clear of each
        // other only by standing at different heights.
        EXPECT_NEAR(place.label.center().x(), place.x, 0.5);
        for (std::size_t j = 0; j < i; ++j) {
            EXPECT_FALSE(places[j].label.intersects(place.label)) << MarkLabel(places[j].mark);
        }
        // The label is drawn in the marks' colour.
        bool drawn = false;
        // Rounded outward to whole pixels so that no edge of the text is missed; one pixel in the
        // marks' colour is enough.
        const QRect box = place.label.toAlignedRect();
        for (int y = box.top(); y <= box.bottom() && !drawn; ++y) {
            for (int x = box.left(); x <= box.right() && !drawn; ++x) {
                drawn = ColourNear(image, QPointF(x, y), TrendChart::MarkColour, 0);
            }
        }
        EXPECT_TRUE(drawn);
    }
    // The switch and both set-points at the moment it went off.
    EXPECT_GE(labelled, 3 + 2);
}

TEST(TrendScale, TopIsARoundNumberAboveTheHighestValue) {
    // The top is strictly above the value: 10.0 gives 15.0, not 10.0, so the highest reading does
    // not touch the plot's upper edge. Zero and negative values give 1.0, which keeps the scale
    // from having no height.
    const std::pair<double, double> cases[] = {
        {0.0, 1.0},  {-3.0, 1.0},  {14.4, 20.0}, {2.0, 2.5},      {0.5, 0.6},  {0.7, 0.75},
        {9.5, 10.0}, {10.0, 15.0}, {0.95, 1.0},  {999.9, 1500.0}, {0.1, 0.15},
    };
    for (const auto& [value, top] : cases) {
        SCOPED_TRACE(value);
        EXPECT_DOUBLE_EQ(ScaleTop(value), top);
    }
}

}  // namespace
}  // namespace korvand
