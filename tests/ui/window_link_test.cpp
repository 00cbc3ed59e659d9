#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <memory>

#include "device_simulator.h"
#include "window_support.h"

namespace korvand {
namespace {

using namespace std::chrono_literals;
using testing::DeadlineMs;
using testing::DigitFields;
using testing::TestDeadline;
using testing::WaitWithEvents;
using testing::Wire;

const QColor Grey = QColor::fromRgb(0x8C8C8C);

// Watches the modal boxes without answering them: a box that reports the loss must close by
// itself. One left open past the deadline is closed here, so that a broken build fails instead
// of hanging in the box's loop.
class BoxSpy : public QObject {
public:
    BoxSpy() {
        m_timer.setInterval(10);
        connect(&m_timer, &QTimer::timeout, this, [this] { poll(); });
        m_timer.start();
    }
    int opened = 0;
    int forcedShut = 0;
    QString lastText;
    QString lastTitle;
    QMessageBox::Icon lastIcon = QMessageBox::NoIcon;

private:
    void poll() {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box != nullptr && box->isVisible()) {
            if (box != m_open) {
                m_open = box;
                ++opened;
                m_since = std::chrono::steady_clock::now();
                lastText = box->text();
                lastTitle = box->windowTitle();
                lastIcon = box->icon();
            } else if (std::chrono::steady_clock::now() - m_since > TestDeadline) {
                ++forcedShut;
                box->reject();
            }
            return;
        }
        m_open = nullptr;
    }

    QTimer m_timer;
    QPointer<QMessageBox> m_open;
    std::chrono::steady_clock::time_point m_since;
};

// The real window, offscreen, on a simulated device reached through a link that survives the
// device's vanishing, as a /dev/serial/by-id name does.
class WindowLinkTest : public ::testing::Test {
protected:
    void start(sim::SimOptions options) {
        ASSERT_TRUE(m_dir.isValid());
        options.link = (m_dir.path() + QStringLiteral("/korvand-link")).toStdString();
        m_device = std::make_unique<sim::DeviceSimulator>(std::move(options));
        PanelEnvironment environment;
        environment.portName = (m_dir.path() + QStringLiteral("/korvand-link")).toStdString();
        environment.pause = [](std::chrono::milliseconds) {};
        m_form = std::make_unique<TForm1>(std::move(environment));
        m_form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_form.get(), DeadlineMs));
    }

    QLineEdit* field(const char* name) const {
        return m_form->findChild<QLineEdit*>(QLatin1String(name));
    }
    // Every digit field in the colour, with the tooltip starting with tip.
    bool digitsAre(const QColor& colour, const QString& tip) const {
        for (const char* name : DigitFields) {
            const QLineEdit* edit = field(name);
            if (edit->palette().color(QPalette::Text) != colour) return false;
            if (!edit->toolTip().startsWith(tip) || (tip.isEmpty() && !edit->toolTip().isEmpty()))
                return false;
        }
        return true;
    }

    QTemporaryDir m_dir;
    std::unique_ptr<sim::DeviceSimulator> m_device;
    std::unique_ptr<TForm1> m_form;  // after the device: goes first
};

TEST_F(WindowLinkTest, ASilentDeviceTurnsTheDigitsGreyAfterASecond) {
    sim::SimOptions options;
    options.silent = true;
    start(options);
    ASSERT_TRUE(WaitWithEvents([&] { return digitsAre(Grey, QStringLiteral("No reading yet")); }));
    // The texts stay as they are.
    EXPECT_EQ(field("Edit6")->text(), QStringLiteral("2"));
    EXPECT_EQ(m_form->panel().readingsShown(), 0u);
}

TEST_F(WindowLinkTest, DigitsTurnGreyWhenTheDeviceVanishesAndBlackWithTheNextReading) {
    start({});
    ASSERT_TRUE(WaitWithEvents([&] { return m_form->panel().readingsShown() > 0; }));
    EXPECT_TRUE(digitsAre(Qt::black, QString()));
    testing::ErrorBoxWatcher boxes;
    m_device->vanishFor(2500ms);
    ASSERT_TRUE(WaitWithEvents(
        [&] { return digitsAre(Grey, QStringLiteral("Last reading ")); }));
    EXPECT_TRUE(field("Edit6")->toolTip().endsWith(QStringLiteral(" s ago")))
        << field("Edit6")->toolTip().toStdString();
    ASSERT_TRUE(m_device->waitForReturns(1, TestDeadline));
    const std::size_t before = m_form->panel().readingsShown();
    ASSERT_TRUE(WaitWithEvents([&] { return m_form->panel().readingsShown() > before; }));
    EXPECT_TRUE(WaitWithEvents([&] { return digitsAre(Qt::black, QString()); }));
}

TEST_F(WindowLinkTest, LossIsShownOnceRetriedQuietlyAndTheReturnSwitchesTheOutputOff) {
    start({});
    QTest::mouseClick(m_form->findChild<QWidget*>(QStringLiteral("Button5")), Qt::LeftButton);
    m_form->findChild<QSlider*>(QStringLiteral("voltage"))->setValue(120);
    m_form->findChild<QSlider*>(QStringLiteral("tok"))->setValue(30);
    ASSERT_TRUE(WaitWithEvents([&] { return m_device->currentSetPoint() == 30; }));
    ASSERT_TRUE(WaitWithEvents([&] { return m_form->panel().readingsShown() > 0; }));

    BoxSpy boxes;
    m_device->vanishFor(2500ms);
    ASSERT_TRUE(m_device->waitForVanish(TestDeadline));
    const std::size_t sentBefore = m_device->frames().size();
    // The box opens, stays over at least two quiet retries, and closes by itself on the return.
    ASSERT_TRUE(WaitWithEvents([&] {
        return m_device->returns() >= 1 && m_form->panel().linkUp() && boxes.opened >= 1 &&
               QApplication::activeModalWidget() == nullptr;
    }));
    EXPECT_EQ(boxes.opened, 1);
    EXPECT_EQ(boxes.forcedShut, 0);
    EXPECT_EQ(boxes.lastText, QStringLiteral("Error writing port."));
    EXPECT_EQ(boxes.lastIcon, QMessageBox::Critical);

    // Output off, the remembered set-points those of the loss, the zeros first on the new line.
    EXPECT_EQ(m_form->panel().OutputOn(), 0);
    EXPECT_EQ(m_form->panel().indicator(), IndicatorColour::Red);
    EXPECT_EQ(m_form->panel().SavedVoltage(), 120);
    EXPECT_EQ(m_form->panel().SavedCurrent(), 30);
    ASSERT_TRUE(m_device->waitForFrames(sentBefore + 2, TestDeadline));
    const auto frames = m_device->frames();
    EXPECT_EQ(frames[sentBefore].bytes, Wire(SetVoltageFrame(0)));
    EXPECT_EQ(frames[sentBefore + 1].bytes, Wire(SetCurrentFrame(0)));
    const std::size_t shown = m_form->panel().readingsShown();
    EXPECT_TRUE(WaitWithEvents([&] { return m_form->panel().readingsShown() > shown; }));
    EXPECT_EQ(m_device->voltageSetPoint(), 0);
    EXPECT_EQ(m_device->currentSetPoint(), 0);
    EXPECT_EQ(boxes.opened, 1);
}

}  // namespace
}  // namespace korvand
