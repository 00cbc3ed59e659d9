#include "port_switch.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>
#include <vector>

#include "Unit1.h"
#include "device_simulator.h"
#include "settings.h"
#include "window_support.h"

namespace korvand {
namespace {

using testing::DeadlineMs;
using testing::WaitWithEvents;

// The real window on device A with "Port…" in its menu, remembering in a file of its own; device
// B is the port to move to.
class PortSwitchTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        m_settings = std::make_unique<PanelSettings>(
            m_dir.filePath(QStringLiteral("Project1.conf")), [](const QString&) {});
        PanelEnvironment environment;
        environment.portName = m_a.slavePath();
        environment.pause = [](std::chrono::milliseconds) {};
        m_form = std::make_unique<TForm1>(std::move(environment));
        m_form->show();
        m_switch = std::make_unique<PortSwitch>(*m_form, m_menu, m_settings.get(),
                                                [] { return std::vector<SerialPortEntry>{}; });
    }
    void TearDown() override {
        m_switch.reset();
        m_form.reset();
    }

    // Opens the chooser from the menu and gives it the answers in turn, each once it shows.
    void choose(std::vector<std::function<void(PortChooser&)>> answers) {
        std::size_t given = 0;
        QTimer driver;
        QObject::connect(&driver, &QTimer::timeout, [&] {
            PortChooser* chooser = m_switch->chooser();
            if (chooser == nullptr || !chooser->isVisible()) return;
            if (given == answers.size()) {
                ADD_FAILURE() << "asked once more than expected";
                chooser->done(QDialog::Rejected);
                return;
            }
            answers[given++](*chooser);
        });
        driver.start(10);
        m_switch->action()->trigger();
        EXPECT_EQ(given, answers.size());
    }
    static std::function<void(PortChooser&)> typeAndConnect(const std::string& port) {
        return [port](PortChooser& c) {
            c.ports()->lineEdit()->clear();
            QTest::keyClicks(c.ports()->lineEdit(), QString::fromStdString(port));
            QTest::mouseClick(c.connectButton(), Qt::LeftButton);
        };
    }
    std::size_t pollsOn(const sim::DeviceSimulator& device) const {
        std::size_t polls = 0;
        for (const auto& frame : device.frames()) {
            if (frame.bytes == testing::Wire(PollFrame())) ++polls;
        }
        return polls;
    }

    QTemporaryDir m_dir;
    sim::DeviceSimulator m_a;
    sim::DeviceSimulator m_b;
    QMenu m_menu;
    std::unique_ptr<PanelSettings> m_settings;
    std::unique_ptr<TForm1> m_form;
    std::unique_ptr<PortSwitch> m_switch;
};

// A port that will not open is told in the box while the panel stays on its port; the one that
// opens takes over with the whole start-up, the old device left with its output off, and is
// remembered once it reads.
TEST_F(PortSwitchTest, MovesToTheChosenPortAndStaysWhereItWasWhenThatFails) {
    ASSERT_TRUE(WaitWithEvents([&] { return m_settings->port() == m_a.slavePath().c_str(); }));
    Panel& panel = m_form->panel();
    panel.execute(Command::OutputOn(), Origin::Operator);
    panel.execute(Command::MoveVoltage(120), Origin::Operator);
    panel.execute(Command::MoveCurrent(30), Origin::Operator);
    ASSERT_TRUE(WaitWithEvents([&] { return m_a.voltageSetPoint() == 120; }));

    QString failureText;
    std::size_t pollsOnAWhileAsked = 0;
    choose({typeAndConnect("/nonexistent/port"), [&](PortChooser& c) {
                failureText = c.text();
                EXPECT_TRUE(c.tryAgainButton()->isVisible());
                // Still polling the old port while the box is open.
                pollsOnAWhileAsked = pollsOn(m_a);
                typeAndConnect(m_b.slavePath())(c);
            }});
    EXPECT_TRUE(failureText.contains(QStringLiteral("/nonexistent/port")))
        << failureText.toStdString();
    EXPECT_GT(pollsOnAWhileAsked, 0u);

    EXPECT_EQ(panel.portName(), m_b.slavePath());
    EXPECT_EQ(panel.OutputOn(), 0);
    // The old device's output went off before it was left; the simulator takes the frames in
    // on a thread of its own.
    EXPECT_TRUE(WaitWithEvents(
        [&] { return m_a.voltageSetPoint() == 0 && m_a.currentSetPoint() == 0; }))
        << "voltage " << m_a.voltageSetPoint() << ", current " << m_a.currentSetPoint();
    // The switch remembers what it would have switched back on.
    EXPECT_EQ(panel.SavedVoltage(), 120);
    EXPECT_EQ(panel.SavedCurrent(), 30);
    ASSERT_TRUE(WaitWithEvents([&] { return pollsOn(m_b) >= 2; }));
    const auto frames = m_b.frames();
    EXPECT_EQ(frames[0].bytes, testing::Wire(SetVoltageFrame(0)));
    EXPECT_EQ(frames[1].bytes, testing::Wire(SetCurrentFrame(0)));
    EXPECT_EQ(frames[2].bytes, testing::Wire(PollFrame()));
    // A polls no more.
    const std::size_t pollsOnA = pollsOn(m_a);
    ASSERT_TRUE(WaitWithEvents([&] { return pollsOn(m_b) >= 6; }));
    EXPECT_EQ(pollsOn(m_a), pollsOnA);
    EXPECT_TRUE(WaitWithEvents([&] { return m_settings->port() == m_b.slavePath().c_str(); }));
}

TEST_F(PortSwitchTest, CancelLeavesThePanelOnItsPort) {
    for (const bool afterAFailure : {false, true}) {
        SCOPED_TRACE(afterAFailure ? "after a failure" : "at once");
        std::vector<std::function<void(PortChooser&)>> answers;
        if (afterAFailure) answers.push_back(typeAndConnect("/nonexistent/port"));
        answers.push_back([](PortChooser& c) {
            EXPECT_EQ(c.quitButton()->text(), QStringLiteral("Cancel"));
            QTest::keyClick(c.ports()->lineEdit(), Qt::Key_Escape);
        });
        choose(answers);
        EXPECT_EQ(m_form->panel().portName(), m_a.slavePath());
        const std::size_t polls = pollsOn(m_a);
        EXPECT_TRUE(WaitWithEvents([&] { return pollsOn(m_a) >= polls + 2; }));
        EXPECT_TRUE(m_b.frames().empty());
    }
}

}  // namespace
}  // namespace korvand
