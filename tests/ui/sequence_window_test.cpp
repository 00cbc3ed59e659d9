/*
 * Runs charge sequences from the Sequence window against a simulated device with a battery on its
 * output. Steps come from a CSV file or straight from the test into the window's table; starting
 * hands them to the host, which sets the panel, and the panel drives the device. The tests follow
 * a run from the runner's status, the window's labels and the device's set-point. They cover a run
 * to its end, a pause by the operator's hand, and rows or files that are refused.
 */
#include "sequence_window.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <fstream>
#include <memory>

#include "Unit1.h"
#include "device_simulator.h"
#include "placement.h"
#include "recording.h"
#include "sequence_host.h"
#include "temporary_folder.h"
#include "window_support.h"

namespace korvand {
namespace {

using namespace std::chrono_literals;
using testing::WaitWithEvents;

// Charging a small battery: bulk until 14.3 V, absorption until the current falls below 0.3 A,
// a second of float. The durations are far longer than the charge: the end conditions end the
// steps.
constexpr const char* ChargeProfile =
    "# a tiny battery, charged in seconds\n"
    "voltage,current,output,duration_s,until,ramp\n"
    "14.4,2.0,on,600,voltage>14.3,jump\n"
    "14.4,2.0,on,600,current<0.3,jump\n"
    "13.6,1.0,on,1,,jump\n";

// The real window on the simulator with a battery on its output, and the Sequence window.
class SequenceWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        sim::SimOptions options;
        options.battery = sim::BatterySettings{0.002, 0.5, 0.2};
        m_device = std::make_unique<sim::DeviceSimulator>(options);
        m_form = testing::ShownWindowOn(m_device->slavePath());
        ASSERT_NE(m_form, nullptr);
        m_recording = std::make_unique<Recording>(*m_form);
        // The host is given the form's own timer, so a form without it must stop the set-up here,
        // before the pointer is dereferenced.
        auto* timer = m_form->findChild<QTimer*>(QStringLiteral("Timer1"));
        ASSERT_NE(timer, nullptr);
        m_host = std::make_unique<SequenceHost>(m_form->panel(), *timer, Scale{});
        m_window = std::make_unique<SequenceWindow>(*m_form, *m_recording->menu(), *m_host);
    }
    void TearDown() override {
        // Reverse order of building: the window refers to the host, and the host to the form's
        // panel and timer.
        m_window.reset();
        m_host.reset();
        m_recording.reset();
        m_form.reset();
    }
    // Writes the text to one fixed name, so a second call replaces the first file. The stream is a
    // temporary that closes at the end of its statement, so the whole text is on disk before the
    // path is returned.
    std::string file(const char* text) {
        const auto path = m_folder.path() / "profile.csv";
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }
    // Finds a widget of the Sequence window by object name. A missing one is reported by name
    // here, since the callers use the pointer unchecked.
    template <typename W = QWidget>
    W* control(const char* name) const {
        W* found = m_window->window()->findChild<W*>(QLatin1String(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    // A fresh snapshot at the moment of the call; the waits below call it again on each try.
    SequenceStatus status() const { return m_host->runner().status(std::chrono::steady_clock::now()); }

    testing::TemporaryFolder m_folder;
    std::unique_ptr<sim::DeviceSimulator> m_device;
    std::unique_ptr<TForm1> m_form;
    std::unique_ptr<Recording> m_recording;
    std::unique_ptr<SequenceHost> m_host;
    std::unique_ptr<SequenceWindow> m_window;
};

TEST_F(SequenceWindowTest, AChargeProfileFromAFileRunsToItsEndShowingEachStep) {
    m_window->showWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window->window(), testing::DeadlineMs));
    ASSERT_TRUE(m_window->loadFile(QString::fromStdString(file(ChargeProfile))));
    auto* table = control<QTableWidget>("SequenceTable");
    ASSERT_EQ(table->rowCount(), 3);
    // Column 4, counted from 0, holds the file's fifth field, the end condition.
    EXPECT_EQ(table->item(0, 4)->text(), QStringLiteral("voltage>14.3"));

    QTest::mouseClick(control("SequenceStart"), Qt::LeftButton);
    ASSERT_EQ(status().state, SequenceState::Running);
    auto* label = control<QLabel>("SequenceStatus");
    EXPECT_TRUE(label->text().startsWith(QStringLiteral("Step 1 of 3"))) << label->text().toStdString();
    EXPECT_EQ(m_form->panel().OutputOn(), 1);
    // 14.4 V reaches the device as 144 tenths. It travels over the link, so it is waited for,
    // while the panel's own state is checked at once.
    EXPECT_TRUE(WaitWithEvents([&] { return m_device->voltageSetPoint() == 144; }));
    EXPECT_FALSE(control("SequenceStart")->isEnabled());

    // Absorption: the battery's voltage reached 14.3 V, and the row under way is marked.
    ASSERT_TRUE(WaitWithEvents([&] { return status().step == 1; }, 60s));
    // The status counts steps from 0 and the label from 1, so step 1 reads "Step 2 of 3". The step
    // lasts 600 s and the wait above 60 s, so only the end condition can have brought the run
    // here.
    EXPECT_TRUE(label->text().startsWith(QStringLiteral("Step 2 of 3"))) << label->text().toStdString();
    EXPECT_NE(table->item(1, 0)->background(), table->item(0, 0)->background());

    ASSERT_TRUE(WaitWithEvents([&] { return status().state == SequenceState::Idle; }, 60s));
    EXPECT_EQ(status().lastEnd, EndReason::Completed);
    EXPECT_EQ(label->text(), QStringLiteral("Ended: completed."));
    // At the end the output goes off, as the switch does it.
    EXPECT_EQ(m_form->panel().OutputOn(), 0);
    // Switching off also sends the device a voltage of 0, not just the output's state.
    EXPECT_TRUE(WaitWithEvents([&] { return m_device->voltageSetPoint() == 0; }));
    EXPECT_TRUE(control("SequenceStart")->isEnabled());
}

TEST_F(SequenceWindowTest, TheOperatorsHandPausesTheRunAndTheWindowSaysSo) {
    m_window->setSteps({SequenceStep{12.0, 1.0, true, 600s, std::nullopt, Change::Jump, 0}});
    ASSERT_TRUE(m_window->start());
    // Hidden first, so that being visible later proves the pause brought the window back.
    m_window->window()->hide();
    // A click on the main window's own button moves the voltage one tenth up, from 120 to 121, and
    // counts as the operator taking over.
    QTest::mouseClick(m_form->findChild<QWidget*>(QStringLiteral("Button1")), Qt::LeftButton);
    EXPECT_EQ(status().state, SequenceState::Paused);
    ASSERT_TRUE(WaitWithEvents([&] { return m_window->window()->isVisible(); }));
    auto* label = control<QLabel>("SequenceStatus");
    EXPECT_TRUE(label->text().contains(QStringLiteral("the operator took the controls")))
        << label->text().toStdString();
    // Beside the main window, clear of its switch, indicator and exit.
    for (const QRect& control : SceneOf(*m_form).controls) {
        EXPECT_FALSE(m_window->window()->frameGeometry().intersects(control));
    }
    // The operator's step stands: the paused run sends nothing of its own.
    EXPECT_EQ(m_form->panel().voltageLevel(), 121);
    QTest::mouseClick(control("SequencePause"), Qt::LeftButton);  // Resume
    EXPECT_EQ(status().state, SequenceState::Running);
    // Resuming puts the step's own 12.0 V back over the operator's 121.
    EXPECT_EQ(m_form->panel().voltageLevel(), 120);
    QTest::mouseClick(control("SequenceStop"), Qt::LeftButton);
    EXPECT_EQ(status().lastEnd, EndReason::Stopped);
    EXPECT_EQ(m_form->panel().OutputOn(), 0);
}

TEST_F(SequenceWindowTest, ABadRowIsNamedAndNothingRuns) {
    m_window->setSteps({SequenceStep{12.0, 1.0, true, 10s, std::nullopt, Change::Jump, 0}});
    auto* table = control<QTableWidget>("SequenceTable");
    // Edits the cell as an operator would; start() must read the table, not the steps given to
    // setSteps(). Row 0 of the table is "Row 1" in the message.
    table->item(0, 0)->setText(QStringLiteral("99"));
    EXPECT_FALSE(m_window->start());
    auto* problem = control<QLabel>("SequenceProblem");
    EXPECT_TRUE(problem->text().startsWith(QStringLiteral("Row 1: "))) << problem->text().toStdString();
    EXPECT_EQ(status().state, SequenceState::Idle);
    EXPECT_EQ(m_form->panel().OutputOn(), 0);
    // The header lacks the other columns of a profile, so the file is refused though its numbers
    // are readable.
    EXPECT_FALSE(m_window->loadFile(QString::fromStdString(file("voltage,current\n1,2\n"))));
    EXPECT_FALSE(problem->text().isEmpty());
    EXPECT_EQ(table->rowCount(), 1) << "a bad file leaves the table as it was";

    // A file over the bound is refused whole, not read in part.
    const std::string big = std::string(ChargeProfile) + std::string(1024 * 1024, '#');
    // The padding follows a line end and starts with '#', so it is one long comment line after a
    // valid profile: nothing but the size can be the reason for refusing it.
    EXPECT_FALSE(m_window->loadFile(QString::fromStdString(file(big.c_str()))));
    EXPECT_TRUE(problem->text().endsWith(QStringLiteral("is larger than 1 MiB.")))
        << problem->text().toStdString();
    EXPECT_EQ(table->rowCount(), 1);
}

}  // namespace
}  // namespace korvand
