/*
 * Checks that PlainSlider keeps its position within 0 to 255 and when it calls its change handler.
 * The two ways to move it differ: setPosition calls the handler only if the clamped position
 * changed, while userMoved calls it each time.
 */
#include "slider.h"

#include <gtest/gtest.h>

#include <vector>

namespace korvand {
namespace {

// Records the position the handler saw at each call: the handler must run inside the setter,
// after the new position is in place.
struct SliderProbe {
    PlainSlider slider;
    std::vector<int> seen;

    // The start position is set before the handler, so that it is not recorded. The handler
    // captures this, so a probe must not be copied or moved.
    explicit SliderProbe(int start) {
        slider.setPosition(start);
        slider.setChangeHandler([this] { seen.push_back(slider.position()); });
    }
};

// Clamping comes before the comparison: 256 requested at 255 becomes 255 again, so nothing is
// reported.
TEST(PlainSliderTest, SetPositionClampsAndReportsOnlyRealChanges) {
    struct Case {
        int start;
        int requested;
        int expected;
        bool reported;
    };
    const Case cases[] = {
        {0, 1, 1, true},        {0, 0, 0, false},      {10, 11, 11, true},
        {255, 256, 255, false}, {0, -1, 0, false},     {254, 300, 255, true},
        {1, -50, 0, true},      {100, 255, 255, true}, {128, 128, 128, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.start << " -> " << c.requested);
        SliderProbe probe(c.start);
        probe.slider.setPosition(c.requested);
        EXPECT_EQ(probe.slider.position(), c.expected);
        const std::vector<int> expectedSeen =
            c.reported ? std::vector<int>{c.expected} : std::vector<int>{};
        EXPECT_EQ(probe.seen, expectedSeen);
    }
}

// The repeated 10 and 11 are reported as well, and 300 and -5 arrive as 255 and 0.
TEST(PlainSliderTest, UserMovementReportsEveryNotificationClamped) {
    SliderProbe probe(10);
    for (int requested : {10, 11, 11, 300, -5}) {
        probe.slider.userMoved(requested);
    }
    EXPECT_EQ(probe.seen, (std::vector<int>{10, 11, 11, 255, 0}));
    EXPECT_EQ(probe.slider.position(), 0);
}

TEST(PlainSliderTest, SetterRunsHandlerBeforeReturning) {
    PlainSlider slider;
    int calls = 0;
    slider.setChangeHandler([&] { ++calls; });
    slider.setPosition(7);
    EXPECT_EQ(calls, 1);
    slider.userMoved(7);
    EXPECT_EQ(calls, 2);
}

TEST(PlainSliderTest, WorksWithoutOrAfterRemovingAHandler) {
    PlainSlider slider;
    slider.setPosition(42);
    slider.userMoved(43);
    EXPECT_EQ(slider.position(), 43);

    int calls = 0;
    slider.setChangeHandler([&] { ++calls; });
    // An empty function removes the handler; moving the slider afterwards must not try to call it.
    slider.setChangeHandler({});
    slider.setPosition(44);
    slider.userMoved(45);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(slider.position(), 45);
}

}  // namespace
}  // namespace korvand
