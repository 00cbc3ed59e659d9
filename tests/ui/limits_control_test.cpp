/*
 * Runs the limits feature against a live main window and a simulated device, checking that limits
 * typed into its window or given as option strings reach the panel. The form owns the panel, which
 * holds the limits, so both tests read their results there rather than from the control. One test
 * follows a current limit from the input fields through a trip and its message box to the settings
 * file and back. The other hands strings straight to ApplyLimitOptions and never opens the limits
 * window.
 */
#include "limits_control.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <optional>
#include <stdexcept>

#include "Unit1.h"
#include "device_simulator.h"
#include "placement.h"
#include "recording.h"
#include "settings.h"
#include "window_support.h"

namespace korvand {
namespace {

using testing::DeadlineMs;
using testing::WaitWithEvents;

// The real window on the simulator (12 V into its 10 ohm load draws 1.2 A), with the limits
// remembered in a settings file of the test's own.
class LimitsControlTest : public ::testing::Test {
protected:
    // A failed ASSERT here makes GoogleTest skip the test body but still call TearDown, which
    // copes because resetting an empty unique_ptr does nothing.
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        m_device = std::make_unique<sim::DeviceSimulator>();
        m_form = testing::ShownWindowOn(m_device->slavePath());
        ASSERT_NE(m_form, nullptr);
        m_settings = std::make_unique<PanelSettings>(settingsPath(), nullptr);
        m_recording = std::make_unique<Recording>(*m_form);
        m_limits = std::make_unique<LimitsControl>(*m_form, *m_recording->menu(), m_settings.get());
    }
    // Reverse of construction: the control was built on the form, the recording's menu and the
    // settings, so it goes first, and the form outlives the recording. The members left over are
    // destroyed in reverse declaration order, the directory last.
    void TearDown() override {
        m_limits.reset();
        m_recording.reset();
        m_form.reset();
    }
    QString settingsPath() const { return m_dir.filePath(QStringLiteral("Project1.conf")); }
    template <typename W = QWidget>
    W* in(QWidget* window, const char* name) const {
        W* found = window->findChild<W*>(QLatin1String(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    // Output on at 12 V and 1.5 A, as the operator does it.
    void switchOnAt12Volts() {
        Panel& panel = m_form->panel();
        // Set points are in tenths, so 120 is 12.0 V and 15 is 1.5 A. That is above the 1.2 A the
        // load draws, so the load decides the reading.
        panel.execute(Command::SetVoltage(120), Origin::Operator);
        panel.execute(Command::SetCurrent(15), Origin::Operator);
        QTest::mouseClick(m_form->findChild<QWidget*>(QStringLiteral("Button5")), Qt::LeftButton);
        ASSERT_EQ(panel.OutputOn(), 1);
    }

    QTemporaryDir m_dir;
    std::unique_ptr<sim::DeviceSimulator> m_device;
    std::unique_ptr<TForm1> m_form;
    std::unique_ptr<PanelSettings> m_settings;
    std::unique_ptr<Recording> m_recording;
    std::unique_ptr<LimitsControl> m_limits;
};

TEST_F(LimitsControlTest, ALimitChosenInTheWindowTripsShowsABoxAndIsRemembered) {
    m_limits->showWindow();
    QWidget* window = m_limits->window();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window, DeadlineMs));
    in<QCheckBox>(window, "CurrentLimitOn")->setChecked(true);
    in<QDoubleSpinBox>(window, "CurrentLimit")->setValue(1.0);
    in<QSpinBox>(window, "TripReadings")->setValue(2);
    QTest::mouseClick(in(window, "LimitsApply"), Qt::LeftButton);
    const Panel& panel = m_form->panel();
    // The extra parentheses keep the macro from splitting its arguments at the comma inside the
    // braces.
    EXPECT_EQ(panel.limit(LimitKind::Current), (LimitSetting{true, 1.0}));
    EXPECT_FALSE(panel.limit(LimitKind::Voltage).enabled);
    EXPECT_EQ(panel.tripReadings(), 2);

    switchOnAt12Volts();
    // The trip follows from readings that arrive through the event loop, so events must run until
    // the box exists.
    ASSERT_TRUE(WaitWithEvents([&] { return m_limits->tripBox() != nullptr; }));
    QMessageBox* box = m_limits->tripBox();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(box, DeadlineMs));
    EXPECT_EQ(panel.OutputOn(), 0);
    EXPECT_TRUE(panel.tripped(LimitKind::Current));
    // 12 V across 10 ohm gives the 1.2 A in the text, above the limit of 1 A.
    EXPECT_EQ(box->text(), QStringLiteral("The current limit tripped: 1.2 A measured, limit 1 A."));
    EXPECT_FALSE(box->isModal());
    // The device hears the switch's zeros.
    EXPECT_TRUE(WaitWithEvents(
        [&] { return m_device->voltageSetPoint() == 0 && m_device->currentSetPoint() == 0; }));
    // Nothing waits on the box: readings keep coming and showing.
    const std::size_t shown = panel.readingsShown();
    // Two more readings are asked for, so one already on its way when the count was taken is not
    // enough.
    EXPECT_TRUE(WaitWithEvents([&] { return panel.readingsShown() >= shown + 2; }));
    EXPECT_TRUE(box->isVisible());
    // Beside the window, clear of the switch, the indicator and the exit.
    const MainWindowScene scene = SceneOf(*m_form);
    for (const QRect& control : scene.controls) {
        EXPECT_FALSE(box->frameGeometry().intersects(control)) << "covers a control";
    }
    EXPECT_TRUE(in<QLabel>(window, "LimitsState")->text().contains(QStringLiteral("current")));

    // Another start with the same settings has the limit on again.
    m_limits.reset();
    Panel& fresh = m_form->panel();
    // This is still the same panel, so the old values are cleared by hand; otherwise the checks
    // below would pass without anything being restored.
    fresh.setLimit(LimitKind::Current, {});
    fresh.setTripReadings(1);
    PanelSettings again(settingsPath(), nullptr);
    // Construction alone must bring the limits back, as nothing else is called before the checks.
    LimitsControl restored(*m_form, *m_recording->menu(), &again);
    EXPECT_EQ(fresh.limit(LimitKind::Current), (LimitSetting{true, 1.0}));
    EXPECT_EQ(fresh.tripReadings(), 2);
}

TEST_F(LimitsControlTest, TheCommandLinesLimitsAreCheckedAndSwitchTheirLimitOn) {
    Panel& panel = m_form->panel();
    // Applied first so that the panel holds distinctive values, which the rejected options below
    // could visibly disturb.
    ApplyLimitOptions(panel, {QStringLiteral("13.8"), QStringLiteral("2"), QStringLiteral("3")});
    EXPECT_EQ(panel.limit(LimitKind::Voltage), (LimitSetting{true, 13.8}));
    EXPECT_EQ(panel.limit(LimitKind::Current), (LimitSetting{true, 2.0}));
    EXPECT_EQ(panel.tripReadings(), 3);
    // Each row spoils one option and leaves the others out. A NaN needs its own row because every
    // ordered comparison with it is false, so a plain "below minimum or above maximum" test would
    // let it through.
    const LimitOptions bad[] = {
        {QStringLiteral("abc"), {}, {}},       {QStringLiteral("-1"), {}, {}},
        {{}, QStringLiteral("1000"), {}},      {{}, QStringLiteral(""), {}},
        {{}, {}, QStringLiteral("0")},         {{}, {}, QStringLiteral("11")},
        {{}, {}, QStringLiteral("2.5")},       {{}, QStringLiteral("nan"), {}},
    };
    for (const LimitOptions& options : bad) {
        EXPECT_THROW(ApplyLimitOptions(panel, options), std::invalid_argument);
    }
    // A rejected value changes nothing.
    EXPECT_EQ(panel.limit(LimitKind::Voltage), (LimitSetting{true, 13.8}));
    EXPECT_EQ(panel.tripReadings(), 3);
}

}  // namespace
}  // namespace korvand
