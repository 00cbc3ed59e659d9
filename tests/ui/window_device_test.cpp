#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <memory>

#include "Unit3.h"
#include "device_simulator.h"
#include "window_support.h"

namespace korvand {
namespace {

using testing::DeadlineMs;
using testing::ErrorBoxWatcher;
using testing::ImmediateFrames;
using testing::WaitWithEvents;
using testing::Wire;
using Frames = std::vector<std::vector<std::uint8_t>>;

// The real window, offscreen, on a simulated device at the other end of a pseudo-terminal.
class WindowWithDevice : public ::testing::Test {
protected:
    void SetUp() override { start({}); }

    void start(sim::SimOptions options) {
        m_form.reset();
        m_device = std::make_unique<sim::DeviceSimulator>(std::move(options));
        PanelEnvironment environment;
        environment.portName = m_device->slavePath();
        // Not about the pauses here: keep the clicks quick.
        environment.pause = [](std::chrono::milliseconds) {};
        m_opens = 0;
        environment.openPort = [this](const std::string& name) {
            ++m_opens;
            return OpenPort(name);
        };
        m_form = std::make_unique<TForm1>(std::move(environment));
        m_form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_form.get(), DeadlineMs));
    }

    template <typename W = QWidget>
    W* control(const char* name) const {
        return m_form->findChild<W*>(QLatin1String(name));
    }
    QTimer* timer() const { return m_form->findChild<QTimer*>(QStringLiteral("Timer1")); }
    void click(const char* name) { QTest::mouseClick(control(name), Qt::LeftButton); }
    Frames frames() const {
        Frames bytes;
        for (const sim::ReceivedFrame& frame : m_device->frames()) bytes.push_back(frame.bytes);
        return bytes;
    }
    // Waits, handling events, until the operator's own frames are exactly these.
    bool waitForImmediate(const Frames& expected) {
        return WaitWithEvents([&] { return ImmediateFrames(frames()) == expected; });
    }

    int m_opens = 0;  // attempts to open the port, on the UI thread
    std::unique_ptr<sim::DeviceSimulator> m_device;
    std::unique_ptr<TForm1> m_form;  // after the device: goes first
};

TEST_F(WindowWithDevice, StartUpSetsBothSetPointsThenPollsEveryTick) {
    ASSERT_TRUE(WaitWithEvents([&] { return frames().size() >= 8; }));
    const Frames got = frames();
    const Frames expected = {Wire(SetVoltageFrame(0)), Wire(SetCurrentFrame(0)), Wire(PollFrame()),
                             Wire(SetCurrentFrame(0)), Wire(SetVoltageFrame(0)), Wire(PollFrame()),
                             Wire(SetCurrentFrame(0)), Wire(SetVoltageFrame(0))};
    EXPECT_EQ(Frames(got.begin(), got.begin() + 8), expected);
    EXPECT_EQ(m_device->badFrames(), 0u);
}

TEST_F(WindowWithDevice, SwitchAndStepButtonsSendTheirFrames) {
    struct Step {
        const char* button;
        Frames added;
    } const steps[] = {
        {"Button5", {}},  // on, nothing remembered: no position changes
        {"Button1", {Wire(SetVoltageFrame(1))}},
        {"Button3", {Wire(SetCurrentFrame(1))}},
        {"Button5", {Wire(SetVoltageFrame(0)), Wire(SetCurrentFrame(0))}},
        {"Button1", {}},  // off: the step moves the slider, the next tick sends it
        {"Button5", {Wire(SetCurrentFrame(1))}},  // the voltage is already at its remembered 1
    };
    Frames expected;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.button);
        click(step.button);
        expected.insert(expected.end(), step.added.begin(), step.added.end());
        EXPECT_TRUE(waitForImmediate(expected));
    }
    EXPECT_EQ(m_form->panel().OutputOn(), 1);
    EXPECT_EQ(control<QSlider>("voltage")->value(), 1);
    EXPECT_EQ(control<QSlider>("tok")->value(), 1);
}

TEST_F(WindowWithDevice, ReadingsAppearInTheDigitFields) {
    auto shown = [&] {
        std::array<QString, 8> texts;
        for (std::size_t i = 0; i < texts.size(); ++i) {
            texts[i] = control<QLineEdit>(testing::DigitFields[i])->text();
        }
        return texts;
    };
    auto digitsAsTexts = [](const ReadingDigits& digits) {
        std::array<QString, 8> texts;
        for (std::size_t i = 0; i < texts.size(); ++i) texts[i] = QString::number(digits[i]);
        return texts;
    };
    struct Case {
        int voltage;
        int current;
    } const cases[] = {{100, 30}, {255, 255}, {7, 200}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.voltage << " / " << c.current);
        // The operator moves the sliders with the output off; the ticks carry the set-points.
        control<QSlider>("voltage")->setSliderPosition(c.voltage);
        control<QSlider>("tok")->setSliderPosition(c.current);
        const auto expected = digitsAsTexts(sim::ModelReading({}, c.voltage, c.current));
        EXPECT_TRUE(WaitWithEvents([&] { return shown() == expected; }));
    }
}

TEST_F(WindowWithDevice, AVanishedDeviceIsShownOnceAndSwitchingOffStillCompletes) {
    ErrorBoxWatcher boxes(
        [this] { return QStringLiteral("timer %1").arg(timer()->isActive() ? "on" : "off"); });
    ASSERT_TRUE(WaitWithEvents([&] { return frames().size() >= 5; }));
    click("Button5");
    click("Button1");
    m_device->vanish();
    ASSERT_TRUE(boxes.waitForBoxes(1));
    const testing::SeenBox& box = boxes.seen()[0];
    EXPECT_EQ(box.icon, QMessageBox::Critical);
    EXPECT_EQ(box.title, ApplicationTitle(QCoreApplication::applicationFilePath()));
    EXPECT_EQ(box.text, QStringLiteral("Error writing port."));
    EXPECT_EQ(box.buttons, 1);
    EXPECT_TRUE(box.okButton);
    EXPECT_EQ(box.note, QStringLiteral("timer off"));
    EXPECT_FALSE(timer()->isActive());
    EXPECT_TRUE(m_form->isVisible());

    // Away for good: the switch goes off completely, and nothing more is reported.
    click("Button5");
    EXPECT_EQ(m_form->panel().OutputOn(), 0);
    EXPECT_EQ(m_form->panel().indicator(), IndicatorColour::Red);
    EXPECT_EQ(control<QSlider>("voltage")->value(), 0);
    const auto retries = m_form->findChild<QTimer*>(QStringLiteral("RetryTimer"));
    ASSERT_NE(retries, nullptr);
    EXPECT_TRUE(retries->isActive());
    // Two quiet retries, and still down.
    EXPECT_TRUE(WaitWithEvents([&] { return m_opens >= 3; }));
    EXPECT_EQ(boxes.seen().size(), 1u);
    EXPECT_FALSE(m_form->panel().linkUp());
}

// The exit button stops the worker before the window closes, also while the worker sits in its
// wait on a line that brings nothing; the title bar leaves it to end with the window. Either way
// nothing is sent on the way out.
TEST_F(WindowWithDevice, ExitButtonAndTitleBarCloseTheWindowCleanly) {
    struct Case {
        const char* name;
        bool silent;
        bool exitButton;
    } const cases[] = {
        {"exit button", false, true},
        {"exit button, quiet line", true, true},
        {"title bar", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::SimOptions options;
        options.silent = c.silent;
        start(options);
        ASSERT_TRUE(WaitWithEvents([&] { return frames().size() >= 5; }));
        const std::size_t sent = frames().size();
        if (c.exitButton) {
            click("Button7");
        } else {
            EXPECT_TRUE(m_form->close());
        }
        EXPECT_FALSE(m_form->isVisible());
        EXPECT_FALSE(timer()->isActive());
        if (c.exitButton && !WaitWithEvents([&] { return !m_form->panel().receiving(); })) {
            // Joining a worker that never ends would hang the run instead of failing here.
            static_cast<void>(m_form.release());
            FAIL() << "the worker did not end after the exit button";
        }
        m_form.reset();  // joins the worker
        // Every frame is a whole tick or a start-up frame.
        EXPECT_TRUE(ImmediateFrames(frames()).empty());
        EXPECT_GE(frames().size(), sent);
    }
}

}  // namespace
}  // namespace korvand
