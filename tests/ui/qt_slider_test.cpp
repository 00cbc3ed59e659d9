/*
 * Tests the adapter on a real QSlider from both sides: positions set by the program through the
 * adapter and movements made on the widget itself. A program set reports real changes only, while
 * an operator action is reported even when the value stays put. The fixture's handler stores the
 * adapter's position at each event, and tests clear that record after moving to a starting
 * position.
 */
#include "qt_slider.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QSlider>
#include <QTest>
#include <stdexcept>
#include <vector>

namespace korvand {
namespace {

// A QSlider set up like the panel's, its adapter, and the positions each change event saw.
class QtSliderTest : public ::testing::Test {
protected:
    QtSliderTest() {
        // Qt's default page step is 10; with 1, a page action from 10 gives 11 or 9.
        m_slider.setPageStep(1);
        m_slider.setSingleStep(1);
        m_adapter.setChangeHandler([this] { m_seen.push_back(m_adapter.position()); });
    }

    QSlider m_slider{Qt::Horizontal};
    // Declared after the slider it refers to, so it is destroyed first.
    QtSlider m_adapter{m_slider};
    std::vector<int> m_seen;
};

TEST_F(QtSliderTest, ProgramSetPositionClampsAndRaisesOnlyRealChanges) {
    struct Case {
        int start;
        int requested;
        int expected;
        std::vector<int> events;
    } const cases[] = {
        {0, 10, 10, {10}}, {10, 10, 10, {}}, {0, 300, 255, {255}},   {255, 256, 255, {}},
        {5, -5, 0, {0}},   {0, -1, 0, {}},   {254, 255, 255, {255}}, {1, 0, 0, {0}},
    };
    QSignalSpy values(&m_slider, &QAbstractSlider::valueChanged);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.start << " -> " << c.requested);
        m_adapter.setPosition(c.start);
        // Moving to the start can raise an event of its own, which must not count.
        m_seen.clear();
        values.clear();
        m_adapter.setPosition(c.requested);
        EXPECT_EQ(m_adapter.position(), c.expected);
        EXPECT_EQ(m_slider.value(), c.expected);
        EXPECT_EQ(m_seen, c.events);  // the event ran before setPosition returned
        // A program set leaves the widget's own valueChanged silent; the adapter's handler is the
        // one channel.
        EXPECT_EQ(values.count(), 0);
    }
}

TEST_F(QtSliderTest, ProgramSetPositionPassesTheHandlersErrorToTheCaller) {
    m_adapter.setChangeHandler([] { throw std::runtime_error("Error writing port"); });
    EXPECT_THROW(m_adapter.setPosition(7), std::runtime_error);
    // The new position is in place before the handler runs, so its error does not undo the move.
    EXPECT_EQ(m_adapter.position(), 7);
}

// At a limit the action still counts: a step up from 255 gives one event with 255, where a program
// set would give none.
TEST_F(QtSliderTest, EveryOperatorNotificationRaisesOneEventWithTheNewPosition) {
    using A = QAbstractSlider::SliderAction;
    struct Case {
        int start;
        A action;
        int expected;
    } const cases[] = {
        {10, A::SliderSingleStepAdd, 11},
        {10, A::SliderSingleStepSub, 9},
        {10, A::SliderPageStepAdd, 11},
        {10, A::SliderPageStepSub, 9},
        {10, A::SliderToMinimum, 0},
        {10, A::SliderToMaximum, 255},
        {255, A::SliderSingleStepAdd, 255},
        {0, A::SliderPageStepSub, 0},
        {40, A::SliderMove, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.start << " action " << c.action);
        m_adapter.setPosition(c.start);
        m_seen.clear();
        m_slider.triggerAction(c.action);
        EXPECT_EQ(m_seen, std::vector<int>{c.expected});
        EXPECT_EQ(m_slider.value(), c.expected);
    }
}

TEST_F(QtSliderTest, KeysAndDragsRaiseOneEventPerMovement) {
    m_adapter.setPosition(10);
    m_seen.clear();
    // From 10 the keys give 11, 12, back to 11, then 255, 255 again at the limit, and 0.
    const Qt::Key keys[] = {Qt::Key_Right, Qt::Key_Right, Qt::Key_PageDown,
                            Qt::Key_End,   Qt::Key_Right, Qt::Key_Home};
    for (Qt::Key key : keys) QTest::keyClick(&m_slider, key);
    EXPECT_EQ(m_seen, (std::vector<int>{11, 12, 11, 255, 255, 0}));

    m_seen.clear();
    m_slider.setSliderDown(true);
    // Repeating place 2 is no movement for QSlider, so four calls give three events.
    for (int place : {1, 2, 2, 3}) m_slider.setSliderPosition(place);
    m_slider.setSliderDown(false);
    EXPECT_EQ(m_seen, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(m_slider.value(), 3);
}

TEST_F(QtSliderTest, OperatorEventsRunInsideTheNotifier) {
    int notified = 0;
    QtSlider adapter(m_slider, [&](const std::function<void()>& handler) {
        ++notified;
        try {
            handler();
        } catch (const std::runtime_error&) {
        }
    });
    // Both adapters watch the same slider; the fixture's handler is emptied so that the second
    // one's alone responds.
    m_adapter.setChangeHandler({});
    int raised = 0;
    adapter.setChangeHandler([&] {
        ++raised;
        throw std::runtime_error("Error writing port");
    });
    m_slider.triggerAction(QAbstractSlider::SliderSingleStepAdd);
    EXPECT_EQ(notified, 1);
    EXPECT_EQ(raised, 1);
    EXPECT_EQ(m_slider.value(), 1);
    // A program set bypasses the notifier, so the error reaches the caller and the notified count
    // stays at 1.
    EXPECT_THROW(adapter.setPosition(5), std::runtime_error);
    EXPECT_EQ(notified, 1);
}

}  // namespace
}  // namespace korvand
