// The log on a small disk that fills up for some seconds and is freed again: the panel goes on,
// the operator is told once without being held up, and afterwards the file holds a row for every
// reading shown, only whole rows, the `log` row, and what the operator did after the disk was
// freed.

#include <gtest/gtest.h>

#include <QMessageBox>
#include <QTest>
#include <string>
#include <vector>

#include "drill_support.h"
#include "log_file.h"
#include "recording.h"
#include "small_tmpfs.h"
#include "window_support.h"

namespace korvand::drills {
namespace {

using namespace std::chrono_literals;
using testing::ErrorBoxWatcher;
using testing::ReadAll;
using testing::ReadCsv;
using testing::Rows;
using testing::WaitWithEvents;

// The readings kept while the disk is full: three seconds' worth at the 200 ms poll.
constexpr std::size_t ReadingsWhileFull = 15;
// The disk fills only once the log's last block is used up: about forty rows of it.
constexpr auto UntilTheLogFails = 30s;

TEST_F(WindowDrill, ALogOnADiskThatFillsAndIsFreedKeepsEveryReadingAndOnlyWholeRows) {
    testing::SmallTmpfs disk;
    if (!disk.mounted()) GTEST_SKIP() << "skipped: " << disk.why();
    // No modal box may come up at any time.
    ErrorBoxWatcher boxes;
    start();
    Recording recording(*m_form);
    const std::filesystem::path path = disk.path() / "run.csv";
    const std::size_t shownAtStart = m_form->panel().readingsShown();
    ASSERT_TRUE(recording.startLog(path));
    ASSERT_TRUE(WaitWithEvents([&] { return ReadCsv(path).size() >= 3; }));

    ASSERT_TRUE(disk.fill());
    ASSERT_TRUE(
        WaitWithEvents([&] { return recording.logFailureBox() != nullptr; }, UntilTheLogFails));
    EXPECT_TRUE(recording.log().failing());
    const QString text = recording.logFailureBox()->text();
    EXPECT_TRUE(text.contains(
        QString::fromStdString(std::make_error_code(std::errc::no_space_on_device).message())))
        << text.toStdString();
    // The panel goes on, its readings kept, while the disk stays full.
    const std::size_t shownAtFailure = m_form->panel().readingsShown();
    ASSERT_TRUE(WaitWithEvents(
        [&] { return m_form->panel().readingsShown() >= shownAtFailure + ReadingsWhileFull; }));
    EXPECT_TRUE(recording.log().failing());
    EXPECT_GE(recording.log().held(), ReadingsWhileFull);
    EXPECT_TRUE(timer()->isActive());

    disk.free();
    ASSERT_TRUE(WaitWithEvents([&] { return recording.logFailureBox() == nullptr; }));
    EXPECT_FALSE(recording.log().failing());
    // The operator switches the output on after the disk was freed.
    click("Button5");
    ASSERT_EQ(m_form->panel().OutputOn(), 1);
    const std::size_t shownAtSwitch = m_form->panel().readingsShown();
    ASSERT_TRUE(
        WaitWithEvents([&] { return m_form->panel().readingsShown() >= shownAtSwitch + 2; }));
    recording.stopLog();
    const std::size_t shown = m_form->panel().readingsShown() - shownAtStart;
    QCoreApplication::processEvents();
    EXPECT_TRUE(boxes.seen().empty());

    const std::string raw = ReadAll(path);
    EXPECT_TRUE(raw.ends_with("\r\n"));
    const Rows rows = ReadCsv(path);
    ASSERT_GE(rows.size(), 2u);
    std::size_t readings = 0;
    std::vector<std::size_t> logRows;
    std::vector<std::size_t> switchRows;
    for (std::size_t i = 1; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(rows[i].size(), rows[0].size());
        // In the order they happened.
        if (i > 1) {
            EXPECT_LE(rows[i - 1][0], rows[i][0]);
        }
        if (rows[i][1] == "reading") ++readings;
        if (rows[i][1] == "log") logRows.push_back(i);
        if (rows[i][1] == "output" && rows[i][2] == "on") switchRows.push_back(i);
    }
    EXPECT_EQ(readings, shown);
    ASSERT_EQ(logRows.size(), 1u);
    const std::string& detail = rows[logRows[0]][9];
    EXPECT_TRUE(detail.starts_with("resumed: ") && detail.ends_with(" rows held back, 0 dropped"))
        << detail;
    EXPECT_GE(std::stoul(detail.substr(9)), ReadingsWhileFull);
    ASSERT_EQ(switchRows.size(), 1u);
    EXPECT_GT(switchRows[0], logRows[0]);
}

}  // namespace
}  // namespace korvand::drills
