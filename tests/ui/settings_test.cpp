#include "settings.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <functional>
#include <memory>

#include "Unit1.h"
#include "device_simulator.h"
#include "recording.h"
#include "window_support.h"

namespace korvand {
namespace {

using testing::DeadlineMs;
using testing::WaitWithEvents;

class SettingsFile : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
    QString path() const { return m_dir.filePath(QStringLiteral("Project1.conf")); }
    std::unique_ptr<PanelSettings> open() {
        return std::make_unique<PanelSettings>(
            path(), [this](const QString& line) { m_said.append(line); });
    }

    QTemporaryDir m_dir;
    QStringList m_said;
};

TEST_F(SettingsFile, RemembersWhatWasSetForTheNextRunAndStartsEmpty) {
    {
        const auto settings = open();
        EXPECT_TRUE(settings->usable());
        EXPECT_TRUE(settings->port().isEmpty());
        EXPECT_FALSE(settings->trendGeometry());
        EXPECT_FALSE(settings->trendSpan());
        EXPECT_TRUE(settings->logFolder().isEmpty());
        settings->setPort(QStringLiteral("/dev/serial/by-id/usb-FTDI-if00-port0"));
        settings->setTrend(QRect(40, 50, 600, 300), TrendSpan::OneHour);
        settings->setLogFolder(QStringLiteral("/srv/logs"));
    }
    const auto again = open();
    EXPECT_EQ(again->port(), QStringLiteral("/dev/serial/by-id/usb-FTDI-if00-port0"));
    EXPECT_EQ(again->trendGeometry(), QRect(40, 50, 600, 300));
    EXPECT_EQ(again->trendSpan(), TrendSpan::OneHour);
    EXPECT_EQ(again->logFolder(), QStringLiteral("/srv/logs"));
    EXPECT_TRUE(m_said.isEmpty()) << m_said.join(QLatin1Char('\n')).toStdString();
}

// Values a person edited into something else are no values: the defaults apply.
TEST_F(SettingsFile, ValuesThatMeanNothingAreNotRemembered) {
    QSettings raw(path(), QSettings::IniFormat);
    raw.setValue(QStringLiteral("trend/span"), QStringLiteral("2 weeks"));
    raw.setValue(QStringLiteral("trend/geometry"), QStringLiteral("left"));
    raw.sync();
    const auto settings = open();
    EXPECT_FALSE(settings->trendSpan());
    EXPECT_FALSE(settings->trendGeometry());
    EXPECT_TRUE(m_said.isEmpty());
}

// Settings that cannot be read or written: the defaults, what is set kept for this run only, and
// one line about it however often they are written.
TEST_F(SettingsFile, BadSettingsGiveTheDefaultsAndAreToldOnce) {
    struct Case {
        const char* what;
        std::function<QString(const QDir&)> spoil;  // the settings file's path
        QString reason;
    } const cases[] = {
        {"a folder where the file should be",
         [](const QDir& dir) {
             const QString file = dir.filePath(QStringLiteral("Project1.conf"));
             dir.mkpath(QStringLiteral("Project1.conf/inside"));
             return file;
         },
         QStringLiteral("it is a folder, not a file")},
        // Refused even to root: no folder can be made under a file.
        {"a file where its folder should be",
         [](const QDir& dir) {
             QFile blocker(dir.filePath(QStringLiteral("Korvand")));
             EXPECT_TRUE(blocker.open(QIODevice::WriteOnly));
             return dir.filePath(QStringLiteral("Korvand/Project1.conf"));
         },
         QStringLiteral("it cannot be written")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString file = c.spoil(QDir(dir.path()));
        QStringList said;
        {
            PanelSettings settings(file, [&](const QString& line) { said.append(line); });
            EXPECT_FALSE(settings.usable());
            EXPECT_TRUE(settings.port().isEmpty());
            settings.setPort(QStringLiteral("/dev/ttyUSB0"));
            settings.setLogFolder(QStringLiteral("/tmp"));
            EXPECT_EQ(settings.port(), QStringLiteral("/dev/ttyUSB0"));
            EXPECT_EQ(settings.logFolder(), QStringLiteral("/tmp"));
        }
        ASSERT_EQ(said.size(), 1);
        EXPECT_EQ(said[0], QStringLiteral("settings ") + file + QStringLiteral(": ") + c.reason +
                               QStringLiteral("; using the defaults"));
        // Nothing was forced over what was there.
        EXPECT_EQ(QFileInfo(file).isDir(),
                  QString(c.what).contains(QStringLiteral("folder where")));
    }
}

TEST_F(SettingsFile, ThePortIsRememberedAtItsFirstReadingOnly) {
    const auto settings = open();
    PortMemory memory(*settings, QStringLiteral("/dev/ttyUSB1"));
    for (const PanelEventKind kind : {PanelEventKind::Link, PanelEventKind::SetPoint,
                                      PanelEventKind::Output, PanelEventKind::Stale}) {
        PanelEvent event;
        event.kind = kind;
        memory.panelEvent(event);
    }
    EXPECT_TRUE(settings->port().isEmpty()) << "remembered before a valid reading";
    PanelEvent reading;
    reading.kind = PanelEventKind::Reading;
    memory.panelEvent(reading);
    EXPECT_EQ(settings->port(), QStringLiteral("/dev/ttyUSB1"));
    // Another program run remembered its own port meanwhile: the later readings leave it.
    settings->setPort(QStringLiteral("com2"));
    memory.panelEvent(reading);
    EXPECT_EQ(settings->port(), QStringLiteral("com2"));
}

// The real window on a simulated device with the recording's menu, remembering in a file.
class RememberedRecording : public SettingsFile {
protected:
    void SetUp() override {
        SettingsFile::SetUp();
        m_device = std::make_unique<sim::DeviceSimulator>();
        m_form = testing::ShownWindowOn(m_device->slavePath());
        ASSERT_NE(m_form, nullptr);
        m_settings = open();
    }
    void TearDown() override {
        m_recording.reset();
        m_form.reset();
    }
    Recording& recording() {
        if (!m_recording) m_recording = std::make_unique<Recording>(*m_form, m_settings.get());
        return *m_recording;
    }
    // The window's controls in global coordinates.
    std::vector<QRect> controls() const {
        std::vector<QRect> rects;
        for (const char* name : {"Button5", "Shape1", "Button7"}) {
            const auto* control = m_form->findChild<QWidget*>(QLatin1String(name));
            if (control != nullptr) {
                rects.emplace_back(control->mapToGlobal(QPoint(0, 0)), control->size());
            }
        }
        return rects;
    }

    std::unique_ptr<sim::DeviceSimulator> m_device;
    std::unique_ptr<TForm1> m_form;
    std::unique_ptr<PanelSettings> m_settings;
    std::unique_ptr<Recording> m_recording;
};

// Closing the trend window remembers its place and span, and the next run's opens there; a
// remembered place off the screen or over the controls is corrected.
TEST_F(RememberedRecording, TheTrendWindowOpensWhereItWasLeftCorrectedWhereNeeded) {
    const QRect area = m_form->screen()->availableGeometry();
    // At the top, so that a small screen (the offscreen one) has room below for a clear place.
    m_form->move(area.topLeft());
    ASSERT_TRUE(
        WaitWithEvents([&] { return m_form->frameGeometry().topLeft() == area.topLeft(); }));
    const auto open = [&](const std::string& when) -> TrendWindow* {
        SCOPED_TRACE(when);
        m_recording.reset();
        recording().showTrend();
        TrendWindow* trend = recording().trendWindow();
        EXPECT_TRUE(trend != nullptr && QTest::qWaitForWindowExposed(trend, DeadlineMs));
        if (trend == nullptr) return nullptr;
        const QRect placed = trend->frameGeometry();
        EXPECT_TRUE(area.contains(placed)) << "off the screen";
        for (const QRect& control : controls()) {
            EXPECT_FALSE(placed.intersects(control)) << "covers a control";
        }
        return trend;
    };

    TrendWindow* trend = open("first run");
    ASSERT_NE(trend, nullptr);
    EXPECT_EQ(trend->span(), DefaultTrendSpan);
    trend->setSpan(TrendSpan::OneHour);
    // Made smaller and moved off where a first run opens it, to a place as clear: below the
    // main window, 10 pixels in.
    trend->resize(trend->minimumSizeHint());
    ASSERT_TRUE(WaitWithEvents([&] { return trend->size() == trend->minimumSizeHint(); }));
    const QRect left(QPoint(area.left() + 10, m_form->frameGeometry().bottom() + 11),
                     trend->frameGeometry().size());
    ASSERT_TRUE(area.contains(left)) << "no room below the main window";
    const std::vector<QRect> operatorControls = controls();
    ASSERT_TRUE(std::none_of(operatorControls.begin(), operatorControls.end(),
                             [&](const QRect& control) { return left.intersects(control); }));
    trend->move(left.topLeft());
    ASSERT_TRUE(WaitWithEvents([&] { return trend->frameGeometry() == left; }));
    trend->close();
    EXPECT_EQ(m_settings->trendSpan(), TrendSpan::OneHour);
    ASSERT_TRUE(m_settings->trendGeometry());

    trend = open("next run");
    ASSERT_NE(trend, nullptr);
    EXPECT_EQ(trend->frameGeometry(), left);
    EXPECT_EQ(trend->span(), TrendSpan::OneHour);

    const struct {
        const char* what;
        QRect remembered;
    } wrong[] = {
        {"off the screen", QRect(area.right() + 500, area.bottom() + 500, 400, 300)},
        {"over the switch", QRect(controls().front().topLeft() - QPoint(40, 40), QSize(400, 300))},
    };
    for (const auto& c : wrong) {
        // Closed first: an open one is remembered when the program ends.
        trend->close();
        m_settings->setTrend(c.remembered, TrendSpan::OneMinute);
        trend = open(c.what);
        ASSERT_NE(trend, nullptr);
        EXPECT_NE(trend->frameGeometry().topLeft(), c.remembered.topLeft()) << c.what;
        EXPECT_EQ(trend->span(), TrendSpan::OneMinute) << c.what;
    }
    // Still open when the program ends: remembered as it goes.
    trend->move(left.topLeft());
    m_recording.reset();
    EXPECT_EQ(m_settings->trendGeometry()->topLeft(), left.topLeft());
}

// The log dialog offers the folder the last log was chosen in, and remembers the new one.
TEST_F(RememberedRecording, LogToFileOffersTheFolderChosenLast) {
    QDir(m_dir.path()).mkpath(QStringLiteral("first"));
    QDir(m_dir.path()).mkpath(QStringLiteral("second"));
    const QString first = m_dir.filePath(QStringLiteral("first"));
    const QString second = m_dir.filePath(QStringLiteral("second"));
    m_settings->setLogFolder(first);
    QString offered;
    QString choose;
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr || !dialog->isVisible()) return;
        offered = dialog->selectedFiles().value(0);
        dialog->selectFile(choose);
        QMetaObject::invokeMethod(dialog, "accept");
    });
    answer.start(10);

    choose = second + QStringLiteral("/run.csv");
    recording().chooseLogFile();
    EXPECT_EQ(QFileInfo(offered).absolutePath(), QDir(first).absolutePath());
    EXPECT_TRUE(recording().isLogging());
    recording().stopLog();
    EXPECT_EQ(m_settings->logFolder(), QDir(second).absolutePath());

    // A remembered folder that is gone: the home folder, as without settings.
    QDir(second).removeRecursively();
    choose = first + QStringLiteral("/again.csv");
    recording().chooseLogFile();
    EXPECT_EQ(QFileInfo(offered).absolutePath(), QDir::homePath());
    recording().stopLog();
}

}  // namespace
}  // namespace korvand
