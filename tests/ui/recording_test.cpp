/*
 * Tests the recording side of the program: the background menu, the trend window and the CSV log,
 * with readings coming from a simulated device. Most of the tests drive a Recording attached to a
 * real window, wait with events handled until enough readings are shown, and then compare the
 * file, the boxes or the trend with what the panel showed. Write failures are produced by limiting
 * the file size, and lifting the limit lets the log recover. The last two tests run the program as
 * a process of its own and judge its exit and its file.
 */
#include "recording.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>

#include "Unit1.h"
#include "device_simulator.h"
#include "log_file.h"
#include "program_support.h"
#include "window_support.h"

namespace korvand {
namespace {

using testing::DeadlineMs;
using testing::ErrorBoxWatcher;
using testing::FileSizeLimit;
using testing::ProgramRun;
using testing::ReadCsv;
using testing::Rows;
using testing::RunAgainstDevice;
using testing::SeenBox;
using testing::WaitWithEvents;

// Tests address columns by position in this list: 1 is the event, 2 the output, 7 the voltage
// digits and 9 the detail. A change of order here has to be followed in those indexes.
const std::vector<std::string> Header{
    "time",    "event",   "output",         "voltage_setpoint", "current_setpoint",
    "voltage", "current", "voltage_digits", "current_digits",   "detail", "origin"};

std::filesystem::path LocalPath(const QString& path) { return path.toStdString(); }

// The real window on a simulated device, with the trend and the log attached as the program
// attaches them.
class RecordingTest : public ::testing::Test {
protected:
    // The window needs the device's path and the recording needs the window, so they are built in
    // that order. A failed ASSERT here keeps the test body from running on null pointers.
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        m_device = std::make_unique<sim::DeviceSimulator>();
        m_form = testing::ShownWindowOn(m_device->slavePath());
        ASSERT_NE(m_form, nullptr);
        m_recording = std::make_unique<Recording>(*m_form);
    }
    void TearDown() override {
        // The recording was built on a reference to the window, so it goes first. The device is
        // released later with the fixture's members and outlives both.
        m_recording.reset();
        m_form.reset();
    }

    // Only builds a path in the test's temporary folder; nothing is created, so a name with a
    // missing subfolder serves as a file that cannot be opened.
    std::filesystem::path file(const char* name) const {
        return LocalPath(m_dir.filePath(QLatin1String(name)));
    }
    // Right-clicks the window's client area at pos as the platform delivers it; the menu that
    // opened, if any.
    QMenu* rightClick(QPoint pos) {
        QTest::mouseClick(m_form->windowHandle(), Qt::RightButton, {}, pos);
        // The result is ignored on purpose: when no popup comes within 300 ms, the function
        // returns null, which is the expected answer for a click on a control.
        WaitWithEvents([] { return QApplication::activePopupWidget() != nullptr; },
                       std::chrono::milliseconds(300));
        return qobject_cast<QMenu*>(QApplication::activePopupWidget());
    }
    QPoint centreOf(const char* name) const {
        // The name must belong to an existing widget, as the result is used without a check. The
        // centre is mapped to window coordinates, which rightClick expects.
        const auto* control = m_form->findChild<QWidget*>(QLatin1String(name));
        return control->mapTo(m_form.get(), control->rect().center());
    }
    // Waits, handling events, for more readings to reach the panel than now.
    // Three more readings shown (and so passed to the log), not merely sent by the device.
    bool panelGoesOn() {
        // The count is taken before waiting, so readings already shown do not help: with 10 shown,
        // it waits for 13. False means the wait ran out.
        const std::size_t shown = m_form->panel().readingsShown();
        return WaitWithEvents([&] { return m_form->panel().readingsShown() >= shown + 3; });
    }
    // Finds a menu entry by its exact text, including the single ellipsis character. An unknown
    // text gives null, and callers use the result directly.
    QAction* action(const QString& text) const {
        for (QAction* entry : m_recording->menu()->actions()) {
            if (entry->text() == text) return entry;
        }
        return nullptr;
    }
    std::map<QString, QRect> geometries() const {
        std::map<QString, QRect> places;
        for (const QWidget* widget : m_form->findChildren<QWidget*>()) {
            places[widget->objectName()] = widget->geometry();
        }
        // findChildren returns descendants only, so the window's own geometry is added by hand; a
        // resize of the window would otherwise go unnoticed.
        places[QStringLiteral("Form1")] = m_form->geometry();
        return places;
    }

    // Members are destroyed in reverse order, so the folder holding the log files is removed last.
    QTemporaryDir m_dir;
    std::unique_ptr<sim::DeviceSimulator> m_device;
    std::unique_ptr<TForm1> m_form;
    std::unique_ptr<Recording> m_recording;
};

// Empty background: below the sliders' bevel, between the indicator and the exit button.
constexpr QPoint Background{600, 245};

TEST_F(RecordingTest, BackgroundMenuOffersTrendAndLogAndStopOnlyWhileLogging) {
    QMenu* menu = rightClick(Background);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu, m_recording->menu());
    QStringList texts;
    for (const QAction* entry : menu->actions()) texts << entry->text();
    EXPECT_EQ(texts, (QStringList{QStringLiteral("Trend…"), QStringLiteral("Log to file…"),
                                  QStringLiteral("Stop logging")}));
    EXPECT_FALSE(action(QStringLiteral("Stop logging"))->isEnabled());
    menu->close();

    // Starts the log directly, without the file dialog that the menu entry would open.
    ASSERT_TRUE(m_recording->startLog(file("log.csv")));
    // The menu is opened again because the state of the stop entry is brought up to date as it
    // opens.
    menu = rightClick(Background);
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(action(QStringLiteral("Stop logging"))->isEnabled());
    action(QStringLiteral("Stop logging"))->trigger();
    menu->close();
    EXPECT_FALSE(m_recording->isLogging());
    menu = rightClick(Background);
    ASSERT_NE(menu, nullptr);
    EXPECT_FALSE(action(QStringLiteral("Stop logging"))->isEnabled());
    menu->close();

    // A right click on a control is about that control.
    for (const char* control : {"Button1", "Button5", "Button7", "voltage", "tok"}) {
        SCOPED_TRACE(control);
        EXPECT_EQ(rightClick(centreOf(control)), nullptr);
        // A popup left open would take the next click and spoil the following controls, so it is
        // closed even after a failed check.
        if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
    }
}

TEST_F(RecordingTest, MenuEntriesLeaveTheWindowsLayoutAsItIs) {
    // The recording is already attached at this point, so whatever it added on construction is
    // part of both snapshots. The comparison covers what opening the trend and logging do later.
    const auto before = geometries();
    const QObjectList childrenBefore = m_form->children();

    QMenu* menu = rightClick(Background);
    ASSERT_NE(menu, nullptr);
    action(QStringLiteral("Trend…"))->trigger();
    menu->close();
    ASSERT_NE(m_recording->trendWindow(), nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_recording->trendWindow(), DeadlineMs));
    ASSERT_TRUE(m_recording->startLog(file("log.csv")));
    ASSERT_TRUE(panelGoesOn());
    action(QStringLiteral("Stop logging"))->trigger();
    // Lets pending layout and close events take effect before the geometries are compared.
    QApplication::processEvents();

    EXPECT_EQ(geometries(), before);
    // Nothing was added into the window: the trend window is a window of its own.
    EXPECT_EQ(m_recording->trendWindow()->parentWidget(), nullptr);
    for (QObject* child : m_form->children()) {
        // New children are accepted if they are not widgets, since plain objects take no room in
        // the window.
        EXPECT_TRUE(childrenBefore.contains(child) || qobject_cast<QWidget*>(child) == nullptr)
            << child->metaObject()->className();
    }
}

TEST_F(RecordingTest, CtrlTOpensTheTrendAndClosingAndReopeningKeepsTheHistory) {
    m_form->activateWindow();
    // Qt delivers a window's shortcuts only while that window is active, so the key press has to
    // wait for this. The same applies below, after the trend window had the focus.
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_form.get(), DeadlineMs));
    QTest::keyClick(m_form.get(), Qt::Key_T, Qt::ControlModifier);
    TrendWindow* trend = m_recording->trendWindow();
    ASSERT_NE(trend, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(trend, DeadlineMs));
    // At least three points must exist before latest() is dereferenced and the first segment is
    // read.
    ASSERT_TRUE(WaitWithEvents([&] { return m_recording->trend().pointCount() >= 3; }));
    const auto first = m_recording->trend().segments(TrendSeries::Voltage, TrendSpan::OneHour,
                                                     *m_recording->trend().latest());
    ASSERT_FALSE(first.empty());
    // The first point of the first segment is the oldest in the one-hour span. The test takes far
    // less than an hour, so this point must still be there after reopening.
    const auto oldest = first.front().front().at;
    trend->setSpan(TrendSpan::OneMinute);

    trend->close();
    ASSERT_FALSE(trend->isVisible());
    // Readings go on into the history while the window is closed.
    const std::size_t whileClosed = m_recording->trend().pointCount();
    ASSERT_TRUE(panelGoesOn());
    ASSERT_TRUE(WaitWithEvents([&] { return m_recording->trend().pointCount() > whileClosed; }));

    m_form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_form.get(), DeadlineMs));
    QTest::keyClick(m_form.get(), Qt::Key_T, Qt::ControlModifier);
    // Reopening has to show the same window object, which is how the chosen span survives the
    // close.
    ASSERT_EQ(m_recording->trendWindow(), trend);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(trend, DeadlineMs));
    EXPECT_EQ(trend->span(), TrendSpan::OneMinute);
    const auto again = m_recording->trend().segments(TrendSeries::Voltage, TrendSpan::OneHour,
                                                     *m_recording->trend().latest());
    ASSERT_FALSE(again.empty());
    EXPECT_EQ(again.front().front().at, oldest);
    // One line from before the close to after it: the readings while closed were kept.
    std::size_t points = 0;
    for (const TrendSegment& segment : again) points += segment.size();
    // More points than there were at the close means that the readings taken in between are in the
    // history too.
    EXPECT_GT(points, whileClosed);
}

TEST_F(RecordingTest, LogToFileOffersATimestampedFileInTheHomeFolderAndAppendsToIt) {
    EXPECT_EQ(DefaultLogPath(QStringLiteral("/home/op"),
                             QDateTime(QDate(2026, 12, 15), QTime(9, 5, 7))),
              QStringLiteral("/home/op/korvand-20261215-090507.csv"));

    // The dialog's offer is built on the home folder, so HOME points to the temporary folder for
    // the first run and is put back afterwards.
    const QByteArray home = qgetenv("HOME");
    qputenv("HOME", m_dir.path().toUtf8());
    QString offered;
    QString choose;  // empty: take the dialog's offer as it stands
    // The dialog runs its own event loop, and trigger() does not return until it is answered. This
    // timer fires inside that loop and answers it.
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        // Ticks that come before the dialog is up, or while some other modal widget is active, do
        // nothing; a later tick tries again.
        if (dialog == nullptr || !dialog->isVisible()) return;
        offered = dialog->selectedFiles().value(0);
        if (!choose.isEmpty()) dialog->selectFile(choose);
        // As pressing Save does.
        QMetaObject::invokeMethod(dialog, "accept");
    });
    answer.start(10);
    // One complete run: choose a file, log at least three readings if logging started, and stop.
    // Returns whether logging started.
    const auto logAWhile = [&] {
        offered.clear();
        action(QStringLiteral("Log to file…"))->trigger();
        const bool logging = m_recording->isLogging();
        if (logging) {
            // EXPECT rather than ASSERT, because ASSERT returns without a value and this lambda
            // returns a bool.
            EXPECT_TRUE(panelGoesOn());
        }
        m_recording->stopLog();
        return logging;
    };

    ASSERT_TRUE(logAWhile());
    qputenv("HOME", home);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^korvand-\\d{8}-\\d{6}\\.csv$"))
                    .match(QFileInfo(offered).fileName())
                    .hasMatch())
        << offered.toStdString();
    EXPECT_EQ(QFileInfo(offered).absolutePath(), QDir(m_dir.path()).absolutePath());
    const std::filesystem::path path = LocalPath(offered);
    const std::size_t firstRows = ReadCsv(path).size();
    // The header and the three readings that panelGoesOn waited for make four rows.
    ASSERT_GE(firstRows, 4u);

    // The same file again, chosen in the dialog: appended to, without a question or a header.
    choose = offered;
    // An overwrite question would be a modal box that is not a QFileDialog, so the timer would not
    // answer it and this call would hang.
    ASSERT_TRUE(logAWhile());
    const Rows rows = ReadCsv(path);
    ASSERT_GE(rows.size(), firstRows + 3);
    EXPECT_EQ(rows[0], Header);
    // Counts the header over the whole file, so one written again in the middle by the second run
    // would be found.
    EXPECT_EQ(std::count(rows.begin(), rows.end(), Header), 1);
}

TEST_F(RecordingTest, AFileThatCannotBeOpenedIsShownAndLeavesLoggingAsItWas) {
    ErrorBoxWatcher boxes;
    const std::filesystem::path missing = file("no-such-folder/log.csv");
    // The text is compared up to the colon only; the system's reason follows it.
    const QString openFailure = QStringLiteral("Cannot open log file \"") +
                                QString::fromStdString(missing.string()) + QStringLiteral("\": ");
    EXPECT_FALSE(m_recording->startLog(missing));
    ASSERT_TRUE(boxes.waitForBoxes(1));
    EXPECT_EQ(boxes.seen()[0].icon, QMessageBox::Critical);
    EXPECT_TRUE(boxes.seen()[0].text.startsWith(openFailure)) << boxes.seen()[0].text.toStdString();
    EXPECT_FALSE(m_recording->isLogging());
    EXPECT_TRUE(panelGoesOn());

    // While logging, the bad choice leaves the log on its file.
    const std::filesystem::path path = file("first.csv");
    ASSERT_TRUE(m_recording->startLog(path));
    // The failed open must not close or replace the running log, which the next checks confirm by
    // its path and its rows.
    EXPECT_FALSE(m_recording->startLog(missing));
    ASSERT_TRUE(boxes.waitForBoxes(2));
    EXPECT_TRUE(boxes.seen()[1].text.startsWith(openFailure)) << boxes.seen()[1].text.toStdString();
    EXPECT_TRUE(m_recording->isLogging());
    EXPECT_EQ(m_recording->log().path(), path);
    const std::size_t shown = m_form->panel().readingsShown();
    ASSERT_TRUE(panelGoesOn());
    m_recording->stopLog();
    // The count was taken after logging began, so this is a lower bound: with 12 shown then and 15
    // now, the file has at least the header and 3 rows. No events run after stopLog, so the
    // panel's count stands still.
    EXPECT_GE(ReadCsv(path).size(), 1 + m_form->panel().readingsShown() - shown);
}

// Rows of the file by their event, checking that every row is whole.
std::map<std::string, std::vector<std::vector<std::string>>> RowsByEvent(
    const std::filesystem::path& path) {
    std::map<std::string, std::vector<std::vector<std::string>>> byEvent;
    const Rows rows = ReadCsv(path);
    // Starts at 1 to pass over the header. A file without rows gives an empty map.
    for (std::size_t i = 1; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].size(), Header.size()) << "row " << i;
        // A row too short to have an event has already failed the check above; it is left out so
        // that index 1 is not read beyond its end.
        if (rows[i].size() > 1) byEvent[rows[i][1]].push_back(rows[i]);
    }
    return byEvent;
}

TEST_F(RecordingTest, AWriteFailureIsShownInABoxThatClosesByItselfOnceEveryRowIsWritten) {
    // Catches any modal box: there must be none.
    ErrorBoxWatcher boxes;
    const std::filesystem::path path = file("full.csv");
    // No events are handled between this count and startLog, so each reading shown after it
    // belongs in the file.
    const std::size_t shownAtStart = m_form->panel().readingsShown();
    ASSERT_TRUE(m_recording->startLog(path));
    ASSERT_TRUE(WaitWithEvents([&] { return ReadCsv(path).size() >= 2; }));
    {
        // The limit equals the present size, so not one more byte fits and the next write fails.
        // Leaving the block lifts it, and the log can then catch up.
        FileSizeLimit full(static_cast<rlim_t>(std::filesystem::file_size(path)));
        ASSERT_TRUE(WaitWithEvents([&] { return m_recording->logFailureBox() != nullptr; }));
        const QMessageBox* box = m_recording->logFailureBox();
        EXPECT_TRUE(box->isVisible());
        EXPECT_FALSE(box->isModal());
        // Takes the reason from the standard library's error message, so the check does not depend
        // on the wording of the platform.
        const QString expected =
            QStringLiteral("Cannot write log file \"") + QString::fromStdString(path.string()) +
            QStringLiteral("\": ") +
            QString::fromStdString(std::make_error_code(std::errc::file_too_large).message());
        EXPECT_TRUE(box->text().startsWith(expected)) << box->text().toStdString();
        EXPECT_TRUE(box->text().contains(QStringLiteral("rows are kept")))
            << box->text().toStdString();
        // The panel goes on with the box open, its rows kept.
        EXPECT_TRUE(panelGoesOn());
        EXPECT_TRUE(m_recording->log().failing());
        // The three readings shown while writing failed must all be waiting.
        EXPECT_GE(m_recording->log().held(), 3u);
    }
    // Nothing here presses a button: the box has to disappear once the kept rows are in the file.
    ASSERT_TRUE(WaitWithEvents([&] { return m_recording->logFailureBox() == nullptr; }));
    EXPECT_TRUE(m_recording->isLogging());
    EXPECT_TRUE(panelGoesOn());
    m_recording->stopLog();
    const std::size_t shown = m_form->panel().readingsShown() - shownAtStart;
    // Gives a modal box that is still queued the chance to appear before the watcher is asked.
    QApplication::processEvents();
    EXPECT_TRUE(boxes.seen().empty());

    // Every reading shown while logging is a row, and one `log` row says how many were kept.
    const auto byEvent = RowsByEvent(path);
    // An exact match rules out both lost and doubled rows after the recovery. The count guards
    // at(), which throws on a missing key.
    EXPECT_EQ(byEvent.count("reading") != 0 ? byEvent.at("reading").size() : 0, shown);
    ASSERT_EQ(byEvent.count("log"), 1u);
    ASSERT_EQ(byEvent.at("log").size(), 1u);
    // Index 9 is the detail column. A text such as "resumed: 4 rows held back, 0 dropped" passes,
    // while a count of zero held back does not.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^resumed: [1-9]\\d* rows held back, 0 dropped$"))
                    .match(QString::fromStdString(byEvent.at("log")[0][9]))
                    .hasMatch())
        << byEvent.at("log")[0][9];
}

TEST_F(RecordingTest, RowsThatCannotBeWrittenWhenLoggingStopsAreCountedInABox) {
    ErrorBoxWatcher boxes;
    const struct Case {
        const char* name;
        std::function<void()> stop;
    } cases[] = {
        {"Stop logging",
         [&] {
             // As the operator reaches it: the entry is enabled as the menu opens.
             QMenu* menu = rightClick(Background);
             // Inside a lambda this leaves only the lambda; the missing box then fails the wait
             // further down.
             ASSERT_NE(menu, nullptr);
             menu->close();
             action(QStringLiteral("Stop logging"))->trigger();
         }},
        // Last: the window closes.
        {"the exit button",
         [&] { QTest::mouseClick(m_form->findChild<QWidget*>("Button7"), Qt::LeftButton); }},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own file: n is 0 in the first pass and gives stop.csv, then 1 and
        // gives exit.csv.
        const std::filesystem::path path = file(n++ == 0 ? "stop.csv" : "exit.csv");
        ASSERT_TRUE(m_recording->startLog(path));
        ASSERT_TRUE(WaitWithEvents([&] { return ReadCsv(path).size() >= 2; }));
        // The watcher collects boxes over both cases, so the new one is found relative to the
        // number seen so far.
        const std::size_t boxesBefore = boxes.seen().size();
        // Lives until the end of the pass, so the final attempt to write on stopping fails as
        // well. It is gone before the next case opens its file.
        FileSizeLimit full(static_cast<rlim_t>(std::filesystem::file_size(path)));
        ASSERT_TRUE(WaitWithEvents([&] { return m_recording->logFailureBox() != nullptr; }));
        ASSERT_TRUE(panelGoesOn());
        c.stop();
        ASSERT_TRUE(boxes.waitForBoxes(boxesBefore + 1));
        const SeenBox& box = boxes.seen().back();
        EXPECT_EQ(box.icon, QMessageBox::Critical);
        const QRegularExpressionMatch match =
            QRegularExpression(
                QStringLiteral("^(\\d+) rows could not be written to the log file \"") +
                QRegularExpression::escape(QString::fromStdString(path.string())) +
                QStringLiteral("\": "))
                .match(box.text);
        ASSERT_TRUE(match.hasMatch()) << box.text.toStdString();
        // At least the three readings shown after the failure could not be written.
        EXPECT_GE(match.captured(1).toInt(), 3);
        EXPECT_FALSE(m_recording->isLogging());
        EXPECT_EQ(m_recording->logFailureBox(), nullptr);
        // What did get in is whole.
        RowsByEvent(path);
    }
    // The exit button of the last case has closed the window in spite of the unwritten rows.
    EXPECT_FALSE(m_form->isVisible());
}

// Project1 itself, offscreen against the simulator.
TEST(Project1Recording, LogsReadingsToTheCsvFileFromTheStart) {
    QTemporaryDir dir;
    const std::filesystem::path path = LocalPath(dir.filePath(QStringLiteral("run.csv")));
    sim::DeviceSimulator device;
    const ProgramRun run =
        RunAgainstDevice(device, {QStringLiteral("--log"), QString::fromStdString(path.string())});
    EXPECT_EQ(run.status, QProcess::NormalExit);
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();

    const Rows rows = ReadCsv(path);
    // The header and at least three readings; without this a run that logged nothing would pass
    // the loop below unchecked.
    ASSERT_GE(rows.size(), 4u);
    EXPECT_EQ(rows[0], Header);
    const std::vector<ReadingDigits> sent = device.readings();
    for (std::size_t i = 1; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        // Stops at a short row before the fixed indexes below are read.
        ASSERT_EQ(rows[i].size(), Header.size());
        EXPECT_EQ(rows[i][1], "reading");
        EXPECT_EQ(rows[i][2], "off");
        EXPECT_EQ(rows[i][3], "0");
        EXPECT_EQ(rows[i][4], "0");
        // Nothing switched on: the device measures nothing.
        EXPECT_EQ(rows[i][5], "0.0");
        EXPECT_EQ(rows[i][6], "0.0");
        EXPECT_EQ(rows[i][7], DigitsText(0, 0, 0, 0));
    }
    // An upper bound only, since a reading sent as the program ends need not reach the file. More
    // rows than readings would mean that some were written twice.
    EXPECT_LE(rows.size() - 1, sent.size());
}

TEST(Project1Recording, TrendAndAnUnopenableLogLeaveThePanelRunningAndEndingCleanly) {
    QTemporaryDir dir;
    const struct Case {
        const char* name;
        QStringList arguments;
    } cases[] = {
        {"--trend", {QStringLiteral("--trend")}},
        {"--log in a missing folder",
         {QStringLiteral("--log"), dir.filePath(QStringLiteral("missing/run.csv"))}},
        {"both", {QStringLiteral("--trend"), QStringLiteral("--log"),
                  dir.filePath(QStringLiteral("run.csv"))}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new device for each run, so that no state carries over from the previous program.
        sim::DeviceSimulator device;
        const ProgramRun run = RunAgainstDevice(device, c.arguments);
        // NormalExit tells a finished process from a crashed one; the exit code has a meaning only
        // in the first case.
        EXPECT_EQ(run.status, QProcess::NormalExit);
        EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    }
}

}  // namespace
}  // namespace korvand
