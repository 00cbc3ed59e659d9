// The device vanishes mid-run: the operator is told once, nothing more is said or sent while it
// is away, nothing spins, the program still ends cleanly; and when it comes back, again and
// again, the panel recovers with the output off.

#include <gtest/gtest.h>

#include <QApplication>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include "drill_support.h"
#include "window_support.h"

namespace korvand::drills {
namespace {

using namespace std::chrono_literals;
using testing::DeadlineMs;
using testing::ErrorBoxWatcher;
using testing::TestDeadline;
using testing::WaitWithEvents;

// Well below one busy core, far above what an idle panel uses: only spinning can exceed it.
constexpr double SpinShare = 0.30;
constexpr auto MeasuringWindow = 1500ms;

const QString WriteErrorText = QStringLiteral("Error writing port.");

TEST_F(WindowDrill, AVanishedDeviceIsToldOnceAndEverythingAfterIsQuiet) {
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

    // Several poll and retry periods later: still one box, the timer still stopped, idle.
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
    const std::size_t sent = m_device->frames().size();
    for (const Action& action : actions) {
        SCOPED_TRACE(action.name);
        action.act();
        QCoreApplication::processEvents();
        EXPECT_EQ(boxes.seen().size(), 1u);
        EXPECT_TRUE(m_form->isVisible());
    }
    // Switching off completed: both sliders at 0, the indicator red.
    EXPECT_EQ(m_form->panel().OutputOn(), 0);
    EXPECT_EQ(m_form->panel().indicator(), IndicatorColour::Red);
    EXPECT_EQ(control<QSlider>("voltage")->value(), 0);
    EXPECT_EQ(control<QSlider>("tok")->value(), 0);
    EXPECT_EQ(m_device->frames().size(), sent);

    click("Button7");
    EXPECT_FALSE(m_form->isVisible());
    m_form.reset();  // joins the worker
    EXPECT_EQ(boxes.seen().size(), 1u);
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

// When each reading was shown, by the steady clock.
class ShownTimes : public PanelListener {
public:
    void panelEvent(const PanelEvent& event) override {
        if (event.kind == PanelEventKind::Reading) times.push_back(std::chrono::steady_clock::now());
    }
    std::vector<std::chrono::steady_clock::time_point> times;
};

bool SetPointFrame(const std::vector<std::uint8_t>& bytes) {
    return bytes[1] == CmdSetVoltage || bytes[1] == CmdSetCurrent;
}

// Twenty times the device vanishes and comes back on a new line behind the same link, with the
// output switched on before some of the losses. Timing belongs to the benchmark: the recovery
// times are reported here and held only to a generous bound.
TEST_F(WindowDrill, TwentyVanishAndReturnCyclesEachRecoverWithTheOutputOff) {
    constexpr int Cycles = 20;
    constexpr auto GenerousRecovery = 5s;
    constexpr std::size_t MemoryGrowthLimit = 16u << 20;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    sim::SimOptions options;
    options.link = (dir.path() + QStringLiteral("/korvand-device")).toStdString();
    ErrorBoxWatcher boxes;
    start(options);
    ShownTimes shown;
    m_form->panel().subscribe(shown);

    std::vector<double> recoveries;
    std::size_t residentAtThird = 0;
    for (int cycle = 0; cycle < Cycles; ++cycle) {
        SCOPED_TRACE(cycle);
        const std::size_t sentAtStart = m_device->readingsSent();
        const std::size_t shownAtStart = m_form->panel().readingsShown();
        ASSERT_TRUE(
            WaitWithEvents([&] { return m_form->panel().readingsShown() >= shownAtStart + 3; }));
        if (cycle % 3 == 1) {
            // The operator switches on with a set-point of their own before this loss.
            click("Button5");
            click("Button1");
            ASSERT_TRUE(WaitWithEvents([&] { return m_device->voltageSetPoint() > 0; }));
        }
        // No reading lost while the link is up: the panel catches up with what the device sent.
        EXPECT_TRUE(WaitWithEvents([&] {
            return m_form->panel().readingsShown() - shownAtStart >=
                   m_device->readingsSent() - sentAtStart;
        }));

        m_device->vanish();
        ASSERT_TRUE(boxes.waitForBoxes(static_cast<std::size_t>(cycle) + 1));
        // Idle while down: the quiet retries cost next to nothing.
        EXPECT_LT(CoreShareOver(MeasuringWindow, OwnCpuTime), SpinShare);
        EXPECT_FALSE(m_form->panel().linkUp());

        const std::size_t framesAtReturn = m_device->frames().size();
        const std::size_t timesAtReturn = shown.times.size();
        m_device->reappear();
        const auto returned = std::chrono::steady_clock::now();
        ASSERT_TRUE(WaitWithEvents([&] { return shown.times.size() > timesAtReturn; }));
        const std::chrono::duration<double> recovery = shown.times[timesAtReturn] - returned;
        recoveries.push_back(recovery.count());
        EXPECT_LT(recovery, GenerousRecovery);

        // Back with the output off: only zeros went out as set-points on the new line.
        EXPECT_TRUE(m_form->panel().linkUp());
        EXPECT_EQ(m_form->panel().OutputOn(), 0);
        const auto frames = m_device->frames();
        ASSERT_GE(frames.size(), framesAtReturn + 2);
        EXPECT_EQ(frames[framesAtReturn].bytes[1], CmdSetVoltage);
        EXPECT_EQ(frames[framesAtReturn + 1].bytes[1], CmdSetCurrent);
        for (std::size_t i = framesAtReturn; i < frames.size(); ++i) {
            if (SetPointFrame(frames[i].bytes)) {
                EXPECT_EQ(frames[i].bytes[3], 0) << "frame " << i;
            }
        }
        EXPECT_EQ(m_device->voltageSetPoint(), 0);
        EXPECT_EQ(m_device->currentSetPoint(), 0);
        if (cycle == 2) residentAtThird = ResidentBytes();
    }
    EXPECT_EQ(boxes.seen().size(), static_cast<std::size_t>(Cycles));
    const std::size_t residentAtEnd = ResidentBytes();
    EXPECT_LT(residentAtEnd, residentAtThird + MemoryGrowthLimit);

    std::vector<double> sorted = recoveries;
    std::sort(sorted.begin(), sorted.end());
    std::printf("vanish drill: %d cycles, return to first reading shown: min %.3f s, median %.3f s, "
                "max %.3f s (retry period %.1f s); resident memory %zu KiB after cycle 3, %zu KiB "
                "at the end\n",
                Cycles, sorted.front(), sorted[sorted.size() / 2], sorted.back(),
                std::chrono::duration<double>(Panel::RetryPeriod).count(), residentAtThird / 1024,
                residentAtEnd / 1024);
    m_form->panel().unsubscribe(shown);
}

}  // namespace
}  // namespace korvand::drills
