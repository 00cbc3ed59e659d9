// The device vanishes mid-run: the operator is told once, the poll timer stays stopped, every
// later action that sends tells again, nothing spins, and the program still ends cleanly.

#include <gtest/gtest.h>

#include <QApplication>
#include <QSlider>
#include <QTest>
#include <functional>

#include "drill_support.h"
#include "window_support.h"

namespace korvand::drills {
namespace {

using namespace std::chrono_literals;
using testing::DeadlineMs;
using testing::ErrorBoxWatcher;
using testing::WaitWithEvents;

// Well below one busy core, far above what an idle panel uses: only spinning can exceed it.
constexpr double SpinShare = 0.30;
constexpr auto MeasuringWindow = 1500ms;

const QString WriteErrorText = QStringLiteral("Error writing port.");

TEST_F(WindowDrill, AVanishedDeviceIsToldOnceThenOnEveryActionThatSends) {
    ErrorBoxWatcher boxes(
        [this] { return QStringLiteral("timer %1").arg(timer()->isActive() ? "on" : "off"); });
    start();
    // Mid-run: the output on, a set-point sent, readings on the display.
    click("Button5");
    click("Button1");
    ASSERT_TRUE(WaitWithEvents(
        [&] { return m_device->voltageSetPoint() == 1 && m_form->panel().readingsShown() >= 2; }));

    m_device->vanish();
    ASSERT_TRUE(boxes.waitForBoxes(1));
    EXPECT_EQ(boxes.seen()[0].text, WriteErrorText);
    // The poll timer had already stopped when the box came up.
    EXPECT_EQ(boxes.seen()[0].note, QStringLiteral("timer off"));
    // The worker gives up on a hung-up line instead of waking on it for ever.
    EXPECT_TRUE(WaitWithEvents([&] { return !m_form->panel().receiving(); }));

    // Several poll periods later: still one box, the timer still stopped, the program idle.
    const double share = CoreShareOver(MeasuringWindow, OwnCpuTime);
    EXPECT_LT(share, SpinShare);
    EXPECT_FALSE(timer()->isActive());
    EXPECT_EQ(boxes.seen().size(), 1u);

    struct Action {
        const char* name;
        std::function<void()> act;
    } const actions[] = {
        {"voltage plus", [&] { click("Button1"); }},
        {"voltage minus", [&] { click("Button2"); }},
        {"current plus", [&] { click("Button3"); }},
        {"current minus", [&] { click("Button4"); }},
        {"voltage slider key",
         [&] { QTest::keyClick(control<QSlider>("voltage"), Qt::Key_Right); }},
        {"current slider key", [&] { QTest::keyClick(control<QSlider>("tok"), Qt::Key_Right); }},
        {"switch off", [&] { click("Button5"); }},
    };
    for (const Action& action : actions) {
        SCOPED_TRACE(action.name);
        const std::size_t before = boxes.seen().size();
        action.act();
        ASSERT_TRUE(boxes.waitForBoxes(before + 1));
        QCoreApplication::processEvents();
        EXPECT_EQ(boxes.seen().size(), before + 1);
        EXPECT_EQ(boxes.seen().back().text, WriteErrorText);
        EXPECT_EQ(boxes.seen().back().note, QStringLiteral("timer off"));
        EXPECT_TRUE(m_form->isVisible());
    }

    const std::size_t shown = boxes.seen().size();
    click("Button7");
    EXPECT_FALSE(m_form->isVisible());
    m_form.reset();  // joins the worker
    EXPECT_EQ(boxes.seen().size(), shown);
}

// The operator closes the main window while the box is still up (as the title bar would, for
// instance from the task bar): the message loop that Project1 runs ends with status 0 once the
// box is answered, and the worker is joined.
TEST_F(WindowDrill, ClosingTheWindowWhileTheErrorBoxIsOpenEndsTheProgramCleanly) {
    start();
    ErrorBoxWatcher boxes([this] {
        const bool closed = m_form->close();
        return QStringLiteral("closed %1, visible %2")
            .arg(closed ? "yes" : "no", m_form->isVisible() ? "yes" : "no");
    });
    ASSERT_TRUE(WaitWithEvents([&] { return pollsReceived() >= 2; }));
    m_device->vanish();

    // A stuck loop must fail the drill, not hang it.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    guard.start(DeadlineMs * 3);
    const int status = QApplication::exec();
    guard.stop();

    EXPECT_EQ(status, 0);
    ASSERT_EQ(boxes.seen().size(), 1u);
    EXPECT_EQ(boxes.seen()[0].text, WriteErrorText);
    EXPECT_EQ(boxes.seen()[0].note, QStringLiteral("closed yes, visible no"));
    EXPECT_FALSE(m_form->isVisible());
    EXPECT_FALSE(timer()->isActive());
    m_form.reset();  // joins the worker
}

}  // namespace
}  // namespace korvand::drills
