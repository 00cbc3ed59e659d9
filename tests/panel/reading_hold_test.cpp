// Idle, a reading that repeats the last one is held for the next poll tick instead of waking the
// UI thread; every reading is still shown, in order, and anything that watches readings gets
// them at once.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "frames.h"
#include "panel.h"
#include "panel_bench.h"
#include "port_error.h"
#include "wait.h"

namespace korvand {
namespace {

using namespace std::chrono_literals;
using namespace panel_testing;
using testing::WaitUntil;

std::vector<std::uint8_t> Frame(const ReadingDigits& digits) {
    const ReadingFrameBytes frame = EncodeReading(digits);
    return {frame.begin(), frame.end()};
}

const ReadingDigits Idle{0, 0, 0, 0, 0, 0, 0, 0};
const ReadingDigits Changed{0, 1, 2, 0, 0, 0, 3, 0};

// Writes down each reading shown, with how many frames had been written by then.
class ReadingOrder : public PanelListener {
public:
    explicit ReadingOrder(Bench& bench) : m_bench(bench) {}
    void panelEvent(const PanelEvent& event) override {
        if (event.kind == PanelEventKind::Reading && event.reading) {
            shown.push_back({*event.reading, m_bench.port->writes().size()});
        }
    }
    bool wantsReadingsAtOnce() const override { return wants; }

    struct Shown {
        ReadingDigits digits;
        std::size_t framesBefore;
    };
    std::vector<Shown> shown;
    bool wants = false;

private:
    Bench& m_bench;
};

class ReadingHoldTest : public ::testing::Test {
protected:
    void SetUp() override {
        bench.startUp();
        bench.panel->subscribe(order);
    }
    void TearDown() override { bench.panel->unsubscribe(order); }

    // The device answers with digits; returns once the worker has posted or held it.
    void answer(const ReadingDigits& digits) {
        const std::size_t posted = bench.postingThreads().size();
        const std::size_t held = bench.panel->readingsHeld();
        bench.port->receive(Frame(digits));
        ASSERT_TRUE(WaitUntil([&] {
            return bench.postingThreads().size() > posted || bench.panel->readingsHeld() > held;
        }));
    }
    // A first reading, shown the usual way: the display is live and holds these digits.
    void showFirst(const ReadingDigits& digits) {
        answer(digits);
        ASSERT_EQ(bench.panel->readingsHeld(), 0u);
        bench.runPosted();
        ASSERT_EQ(bench.panel->readingsShown(), 1u);
    }

    Bench bench;
    ReadingOrder order{bench};
};

TEST_F(ReadingHoldTest, AnIdleRepeatWaitsForTheTickAndIsShownThereBeforeThePoll) {
    showFirst(Idle);
    const std::size_t posted = bench.postingThreads().size();
    answer(Idle);
    EXPECT_EQ(bench.panel->readingsHeld(), 1u);
    EXPECT_EQ(bench.postingThreads().size(), posted);  // the UI thread was not woken
    EXPECT_EQ(bench.panel->readingsShown(), 1u);

    const std::size_t frames = bench.port->writes().size();
    bench.panel->Timer1Timer();
    EXPECT_EQ(bench.panel->readingsShown(), 2u);
    ASSERT_EQ(order.shown.size(), 2u);
    EXPECT_EQ(order.shown[1].digits, Idle);
    // Shown first, as it would have been before this tick had it been posted.
    EXPECT_EQ(order.shown[1].framesBefore, frames);
    EXPECT_EQ(bench.drain(), (Trace{"poll", "I0", "V0"}));

    // A tick with nothing held shows nothing.
    bench.panel->Timer1Timer();
    EXPECT_EQ(bench.panel->readingsShown(), 2u);
}

TEST_F(ReadingHoldTest, AReadingThatChangesTheDisplayIsPostedAfterTheHeldOneInOrder) {
    showFirst(Idle);
    answer(Idle);
    ASSERT_EQ(bench.panel->readingsHeld(), 1u);
    // A second repeat before the tick is not held over the first: it is posted.
    answer(Idle);
    EXPECT_EQ(bench.panel->readingsHeld(), 1u);
    answer(Changed);
    EXPECT_EQ(bench.panel->readingsHeld(), 1u);
    bench.runPosted();
    ASSERT_EQ(order.shown.size(), 4u);
    EXPECT_EQ(order.shown[1].digits, Idle);
    EXPECT_EQ(order.shown[2].digits, Idle);
    EXPECT_EQ(order.shown[3].digits, Changed);
    EXPECT_EQ(bench.panel->display(), (Display{"0", "1", "2", "0", "0", "0", "3", "0"}));
    // Nothing is left for the tick.
    bench.panel->Timer1Timer();
    EXPECT_EQ(bench.panel->readingsShown(), 4u);
}

// Whatever watches the readings gets each one at once: a repeat is posted like any reading.
struct Watcher {
    const char* name;
    std::function<void(Bench&, ReadingOrder&)> arrange;
    bool held;
};

void PrintTo(const Watcher& watcher, std::ostream* out) { *out << watcher.name; }

class ReadingHoldWatcherTest : public ReadingHoldTest,
                               public ::testing::WithParamInterface<Watcher> {};

TEST_P(ReadingHoldWatcherTest, DecidesWhetherARepeatMayWait) {
    showFirst(Idle);
    GetParam().arrange(bench, order);
    bench.runPosted();
    const std::size_t shown = bench.panel->readingsShown();
    answer(Idle);
    bench.runPosted();
    if (GetParam().held) {
        EXPECT_EQ(bench.panel->readingsHeld(), 1u);
        EXPECT_EQ(bench.panel->readingsShown(), shown);
        bench.panel->Timer1Timer();
    } else {
        EXPECT_EQ(bench.panel->readingsHeld(), 0u);
    }
    EXPECT_EQ(bench.panel->readingsShown(), shown + 1);
}

INSTANTIATE_TEST_SUITE_P(
    Watchers, ReadingHoldWatcherTest,
    ::testing::Values(Watcher{"output_off", [](Bench&, ReadingOrder&) {}, true},
                      Watcher{"output_on_without_limits",
                              [](Bench& bench, ReadingOrder&) { bench.switchOnAt(10, 10); }, true},
                      Watcher{"output_on_with_a_current_limit",
                              [](Bench& bench, ReadingOrder&) {
                                  bench.panel->setLimit(LimitKind::Current, {true, 50.0});
                                  bench.switchOnAt(10, 10);
                              },
                              false},
                      Watcher{"a_limit_set_while_on",
                              [](Bench& bench, ReadingOrder&) {
                                  bench.switchOnAt(10, 10);
                                  bench.panel->setLimit(LimitKind::Voltage, {true, 50.0});
                              },
                              false},
                      Watcher{"a_listener_that_wants_them",
                              [](Bench& bench, ReadingOrder& order) {
                                  order.wants = true;
                                  bench.panel->readingNeedsChanged();
                              },
                              false},
                      Watcher{"a_field_typed_into",
                              [](Bench& bench, ReadingOrder&) {
                                  bench.view.fields[0] = "7";
                                  bench.panel->displayEdited();
                              },
                              false},
                      Watcher{"a_stale_display",
                              [](Bench& bench, ReadingOrder&) {
                                  bench.steadyNow += Panel::LiveFor;
                                  bench.panel->CheckStale();
                                  ASSERT_TRUE(bench.panel->displayIsStale());
                              },
                              false}),
    [](const ::testing::TestParamInfo<Watcher>& param) { return std::string(param.param.name); });

TEST_F(ReadingHoldTest, AReadingHeldWhenAWatcherComesIsShownAtOnce) {
    showFirst(Idle);
    answer(Idle);
    ASSERT_EQ(bench.panel->readingsHeld(), 1u);
    order.wants = true;
    bench.panel->readingNeedsChanged();
    // Released through the UI thread's queue, not in the middle of what told the panel.
    EXPECT_EQ(bench.panel->readingsShown(), 1u);
    bench.runPosted();
    EXPECT_EQ(bench.panel->readingsShown(), 2u);
}

TEST_F(ReadingHoldTest, ATypedDigitIsPutRightByTheNextReadingAtOnce) {
    showFirst(Idle);
    bench.view.fields[2] = "9";
    bench.panel->displayEdited();
    answer(Idle);
    EXPECT_EQ(bench.panel->readingsHeld(), 0u);
    bench.runPosted();
    EXPECT_EQ(bench.panel->display()[2], "0");
    // Put right, the display may wait again.
    answer(Idle);
    EXPECT_EQ(bench.panel->readingsHeld(), 1u);
}

TEST_F(ReadingHoldTest, AHeldReadingIsLiveFromWhenItCame) {
    showFirst(Idle);
    answer(Idle);
    ASSERT_EQ(bench.panel->readingsHeld(), 1u);
    const auto heldAt = std::chrono::steady_clock::now();
    ASSERT_TRUE(WaitUntil([&] { return std::chrono::steady_clock::now() - heldAt >= 50ms; }));
    bench.panel->Timer1Timer();
    ASSERT_EQ(bench.panel->readingsShown(), 2u);
    // The panel's own clock stood still: what is gone of the second is the wait on the tick.
    EXPECT_LE(bench.panel->untilStale(), Panel::LiveFor - 50ms);
    EXPECT_GT(bench.panel->untilStale(), 0ms);
}

TEST_F(ReadingHoldTest, AHeldReadingComesBeforeTheLossThatFollowsIt) {
    showFirst(Idle);
    answer(Idle);
    ASSERT_EQ(bench.panel->readingsHeld(), 1u);
    bench.port->hangUp();
    ASSERT_TRUE(WaitUntil([&] { return !bench.postingThreads().empty(); }));
    ASSERT_TRUE(bench.waitForPosted(2));
    EXPECT_THROW(bench.runPosted(), WriteError);
    EXPECT_EQ(bench.panel->readingsShown(), 2u);
    EXPECT_FALSE(bench.panel->linkUp());
}

TEST_F(ReadingHoldTest, AReadingHeldWhenAWriteLosesTheLinkIsDropped) {
    showFirst(Idle);
    bench.switchOnAt(10, 10);
    answer(Idle);
    ASSERT_EQ(bench.panel->readingsHeld(), 1u);
    bench.failNext("write");
    EXPECT_THROW(bench.panel->Button1Click(), WriteError);
    bench.runPosted();
    bench.panel->Timer1Timer();
    EXPECT_EQ(bench.panel->readingsShown(), 1u);
    // The next port's readings are its own.
    bench.panel->RetryTick();
    ASSERT_TRUE(bench.panel->linkUp());
    answer(Idle);
    bench.runPosted();
    EXPECT_EQ(bench.panel->readingsShown(), 2u);
}

}  // namespace
}  // namespace korvand
