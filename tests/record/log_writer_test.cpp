// The log through a disk that fails and comes back: rows kept in order, only whole rows in the
// file, the oldest dropped past the capacity and counted, the `log` row once they are written.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "log_file.h"
#include "log_file_handle.h"
#include "panel_events.h"
#include "reading_log.h"
#include "small_tmpfs.h"
#include "temporary_folder.h"
#include "wait.h"

namespace korvand {
namespace {

using namespace std::chrono_literals;
using std::chrono::system_clock;
using testing::FileSizeLimit;
using testing::ReadAll;
using testing::ReadCsv;
using testing::Rows;
using testing::WaitUntil;

const system_clock::time_point Moment{1797325764123ms};
constexpr std::chrono::seconds Offset{3600};

// The reading of the i-th poll: its time tells the rows apart.
PanelEvent Poll(int i) {
    const auto d = static_cast<std::uint8_t>(i % 10);
    return testing::MakeEvent(PanelEventKind::Reading, Moment + i * 200ms, 1, 120, 30,
                              ReadingDigits{0, 1, 2, d, 0, 0, 0, 5});
}

std::string PollTime(int i) { return FormatLogTime(Moment + i * 200ms, Offset); }

// Every report the writer made, from its thread.
class Reports {
public:
    LogWriter::Reporter reporter() {
        return [this](const LogReport& report) {
            const std::lock_guard lock(m_mutex);
            m_reports.push_back(report);
        };
    }
    std::vector<LogReport> seen() const {
        const std::lock_guard lock(m_mutex);
        return m_reports;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<LogReport> m_reports;
};

// A way for the disk to fail and come back.
struct FailureSource {
    const char* name;
    // Makes the folder the log goes in; empty with why set when this source cannot run here.
    std::function<std::filesystem::path(std::string& why)> prepare;
    std::function<void(const std::filesystem::path& log)> fail;
    std::function<void()> heal;
    std::errc reason;
};

void PrintTo(const FailureSource& source, std::ostream* out) { *out << source.name; }

// The real thing: a small file system filled by another file.
std::unique_ptr<testing::SmallTmpfs> g_tmpfs;
// The same seen by one process: the file may grow no further.
std::unique_ptr<FileSizeLimit> g_limit;
std::unique_ptr<testing::TemporaryFolder> g_folder;

const FailureSource Sources[] = {
    {"FullTmpfs",
     [](std::string& why) {
         g_tmpfs = std::make_unique<testing::SmallTmpfs>();
         if (!g_tmpfs->mounted()) {
             why = g_tmpfs->why();
             return std::filesystem::path();
         }
         return g_tmpfs->path();
     },
     [](const std::filesystem::path&) { ASSERT_TRUE(g_tmpfs->fill()); }, [] { g_tmpfs->free(); },
     std::errc::no_space_on_device},
    {"FileSizeLimit",
     [](std::string&) {
         g_folder = std::make_unique<testing::TemporaryFolder>("korvand-log");
         return g_folder->path();
     },
     // A limit in the middle of the next rows, so that one is written only in part.
     [](const std::filesystem::path& log) {
         g_limit = std::make_unique<FileSizeLimit>(
             static_cast<rlim_t>(std::filesystem::file_size(log) + 150));
     },
     [] { g_limit.reset(); }, std::errc::file_too_large},
};

class LogThroughFailure : public ::testing::TestWithParam<FailureSource> {
protected:
    void SetUp() override {
        std::string why;
        m_folder = GetParam().prepare(why);
        if (m_folder.empty()) GTEST_SKIP() << "skipped: " << why;
        m_path = m_folder / "run.csv";
    }
    void TearDown() override {
        m_log.reset();
        g_limit.reset();
        g_tmpfs.reset();
        g_folder.reset();
    }

    void open(LogWriterOptions options) {
        m_log =
            std::make_unique<ReadingLog>([](system_clock::time_point) { return Offset; }, options);
        m_log->setReporter(m_reports.reporter());
        m_log->open(m_path);
    }
    // Logs polls from next on until the log fails; the index of the first poll not logged.
    int logUntilItFails() {
        for (int i = 0; i < 100000; ++i) {
            m_log->panelEvent(Poll(m_next++));
            if (WaitUntil([&] { return m_log->failing() || m_log->held() == 0; }) &&
                m_log->failing()) {
                return m_next;
            }
        }
        ADD_FAILURE() << "the log never failed";
        return m_next;
    }
    // The reading rows of the file and its `log` rows' details, checking that it is whole.
    void readBack(std::vector<std::string>& times, std::vector<std::string>& logDetails) const {
        const std::string raw = ReadAll(m_path);
        EXPECT_TRUE(raw.ends_with("\r\n")) << "a torn last row: ..." << raw.substr(raw.size() - 60);
        const Rows rows = ReadCsv(m_path);
        ASSERT_FALSE(rows.empty());
        for (std::size_t i = 1; i < rows.size(); ++i) {
            ASSERT_EQ(rows[i].size(), 11u) << "row " << i;
            if (rows[i][1] == "reading") {
                times.push_back(rows[i][0]);
            } else {
                EXPECT_EQ(rows[i][1], "log") << "row " << i;
                logDetails.push_back(rows[i][9]);
            }
        }
    }

    std::filesystem::path m_folder;
    std::filesystem::path m_path;
    Reports m_reports;
    std::unique_ptr<ReadingLog> m_log;
    int m_next = 0;
};

TEST_P(LogThroughFailure, KeptRowsAreWrittenInOrderAndWholeOnceTheDiskTakesThemAgain) {
    open({HeldRowsCapacity, 20ms});
    m_log->panelEvent(Poll(m_next++));
    ASSERT_TRUE(WaitUntil([&] { return m_log->held() == 0; }));
    GetParam().fail(m_path);
    const int failedAt = logUntilItFails();

    // Failing, and tried again meanwhile: only whole rows in the file.
    for (int i = 0; i < 50; ++i) m_log->panelEvent(Poll(m_next++));
    ASSERT_TRUE(WaitUntil([&] { return m_log->held() >= 51; }));
    {
        std::vector<std::string> times, details;
        readBack(times, details);
        EXPECT_LT(times.size(), static_cast<std::size_t>(failedAt));
        EXPECT_TRUE(details.empty());
    }
    ASSERT_EQ(m_reports.seen().size(), 1u);
    EXPECT_EQ(m_reports.seen()[0].kind, LogReport::Kind::Failed);
    EXPECT_EQ(m_reports.seen()[0].reason, GetParam().reason);

    GetParam().heal();
    ASSERT_TRUE(WaitUntil([&] { return !m_log->failing() && m_log->held() == 0; }));
    const std::size_t written = ReadCsv(m_path).size();
    // Logging goes on after the `log` row.
    m_log->panelEvent(Poll(m_next++));
    const LogLeft left = m_log->close();
    EXPECT_EQ(left.unwritten, 0u);

    std::vector<std::string> times, details;
    readBack(times, details);
    ASSERT_EQ(times.size(), static_cast<std::size_t>(m_next));
    for (int i = 0; i < m_next; ++i) ASSERT_EQ(times[static_cast<std::size_t>(i)], PollTime(i));
    ASSERT_EQ(details.size(), 1u);
    const Rows rows = ReadCsv(m_path);
    ASSERT_EQ(rows.size(), written + 1);
    // The `log` row comes right after the last kept row.
    EXPECT_EQ(rows[written - 1][1], "log");
    const auto reports = m_reports.seen();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[1].kind, LogReport::Kind::Resumed);
    EXPECT_EQ(reports[1].dropped, 0u);
    EXPECT_GE(reports[1].heldBack, 51u);
    EXPECT_EQ(details[0],
              "resumed: " + std::to_string(reports[1].heldBack) + " rows held back, 0 dropped");
}

TEST_P(LogThroughFailure, PastTheCapacityTheOldestAreDroppedAndCounted) {
    constexpr std::size_t Capacity = 10;
    open({Capacity, 20ms});
    GetParam().fail(m_path);
    const int failedAt = logUntilItFails();
    for (int i = 0; i < 25; ++i) m_log->panelEvent(Poll(m_next++));
    // The kept rows, and one a retry may have in hand.
    EXPECT_LE(m_log->held(), Capacity + 1);

    GetParam().heal();
    ASSERT_TRUE(WaitUntil([&] { return !m_log->failing() && m_log->held() == 0; }));
    m_log->close();

    std::vector<std::string> times, details;
    readBack(times, details);
    // The rows written before the failure, then the newest Capacity rows.
    const std::size_t before = times.size() - Capacity;
    ASSERT_LT(before, static_cast<std::size_t>(failedAt));
    for (std::size_t i = 0; i < before; ++i) EXPECT_EQ(times[i], PollTime(static_cast<int>(i)));
    for (std::size_t i = 0; i < Capacity; ++i) {
        EXPECT_EQ(times[before + i], PollTime(m_next - static_cast<int>(Capacity - i)));
    }
    const std::size_t dropped = static_cast<std::size_t>(m_next) - before - Capacity;
    ASSERT_EQ(details.size(), 1u);
    EXPECT_EQ(details[0], "resumed: " + std::to_string(Capacity) + " rows held back, " +
                              std::to_string(dropped) + " dropped");
}

TEST_P(LogThroughFailure, ClosingTriesOnceMoreAndCountsWhatIsLeft) {
    struct Case {
        const char* name;
        bool healBeforeClose;
    } const cases[] = {{"still failing", false}, {"disk free again", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // No retry within the test: only closing's last try can write the kept rows.
        open({HeldRowsCapacity, 1h});
        GetParam().fail(m_path);
        logUntilItFails();
        for (int i = 0; i < 5; ++i) m_log->panelEvent(Poll(m_next++));
        const std::size_t held = m_log->held();
        if (c.healBeforeClose) GetParam().heal();
        const LogLeft left = m_log->close();
        EXPECT_TRUE(left.finished);
        EXPECT_FALSE(m_log->isOpen());
        std::vector<std::string> times, details;
        readBack(times, details);
        if (c.healBeforeClose) {
            EXPECT_EQ(left.unwritten, 0u);
            EXPECT_EQ(times.size(), static_cast<std::size_t>(m_next));
            EXPECT_EQ(details.size(), 1u);
        } else {
            EXPECT_EQ(left.unwritten, held);
            EXPECT_EQ(left.reason, GetParam().reason);
            EXPECT_EQ(times.size() + held, static_cast<std::size_t>(m_next));
            EXPECT_TRUE(details.empty());
            GetParam().heal();
        }
        std::filesystem::remove(m_path);
        m_next = 0;
    }
}

INSTANTIATE_TEST_SUITE_P(Disk, LogThroughFailure, ::testing::ValuesIn(Sources),
                         [](const auto& source) { return std::string(source.param.name); });

TEST(LogWriter, AStalledDiskNeverHoldsUpTheRowsComingIn) {
    // A FIFO nobody reads: the writer blocks in the system once the pipe is full.
    testing::TemporaryFolder folder("korvand-fifo");
    const std::filesystem::path fifo = folder.path() / "stalled";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    std::error_code error;
    LogFile file(fifo, error);
    ASSERT_FALSE(error) << error.message();
    Reports reports;
    auto writer = std::make_unique<LogWriter>(
        std::move(file), 0, [](std::size_t, std::size_t) { return std::string("resumed"); },
        reports.reporter(), LogWriterOptions{100, 1h});
    // Far more than the pipe holds (64 KiB) and the capacity: every push returns.
    const std::string row(1000, 'r');
    for (int i = 0; i < 500; ++i) writer->push(row);
    EXPECT_LE(writer->held(), 101u);
    // A writer still blocked is not waited for past the limit.
    const LogLeft left = writer->finish(50ms);
    EXPECT_FALSE(left.finished);
    EXPECT_GT(left.unwritten, 0u);
    // Reading the pipe ends the stall, and the writer ends.
    std::thread drain([reader] {
        char bytes[4096];
        for (;;) {
            const ssize_t n = ::read(reader, bytes, sizeof bytes);
            if (n == 0) break;
            if (n < 0 && errno != EAGAIN) break;
            if (n < 0) std::this_thread::sleep_for(1ms);
        }
    });
    writer.reset();
    drain.join();
    ::close(reader);
    // Slow is not failed: no failure was reported.
    for (const LogReport& report : reports.seen()) EXPECT_NE(report.kind, LogReport::Kind::Failed);
}

}  // namespace
}  // namespace korvand
