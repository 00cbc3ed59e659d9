/*
 * Runs the built Project1 program as a separate process and judges it only from outside: exit
 * status, output streams, the frames that reach a simulated device and the exclusive flag on the
 * line. Runs that end by themselves go through RunProgram(), which waits for the end and collects
 * everything. The tests that need the program alive on a port drive their own QProcess against a
 * DeviceSimulator and wait for five frames before they act, so the program is known to be polling
 * by then.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "device_simulator.h"
#include "port_error.h"
#include "window_support.h"

namespace korvand {
namespace {

using testing::DeadlineMs;
using testing::OffscreenEnvironment;
using testing::Wire;

// The defaults describe a failed run, so a program that had to be killed fails the status and exit
// code checks without a flag of its own.
struct ProgramRun {
    int exitCode = -1;
    QProcess::ExitStatus status = QProcess::CrashExit;
    QString out;
    QString err;
};

ProgramRun RunProgram(const QStringList& arguments) {
    QProcess process;
    process.setProcessEnvironment(OffscreenEnvironment());
    process.start(QStringLiteral(KORVAND_PROJECT1), arguments);
    ProgramRun run;
    // False at the deadline and also when the program could not be started. The second wait lets
    // the killed child end before the QProcess is destroyed.
    if (!process.waitForFinished(DeadlineMs * 3)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.exitCode = process.exitCode();
    run.status = process.exitStatus();
    // QProcess buffers both channels while it waits, so reading after the end still gets the whole
    // output.
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

// An empty expected text means that the stream is not compared. The last row passes an option that
// Qt itself understands and expects it to be refused like an unknown one.
TEST(Project1, AnswersItsCommandLine) {
    struct Case {
        QStringList arguments;
        int exitCode;
        QString inOut;
        QString inErr;
    } const cases[] = {
        {{QStringLiteral("--help")}, 0, QStringLiteral("Usage: Project1 [--port PATH]"), {}},
        {{QStringLiteral("--version")}, 0, QStringLiteral("Project1 " KORVAND_VERSION "\n"), {}},
        {{QStringLiteral("--bogus")}, 2, {}, QStringLiteral("Usage: Project1")},
        {{QStringLiteral("--port")}, 2, {}, QStringLiteral("Usage: Project1")},
        {{QStringLiteral("com1")}, 2, {}, QStringLiteral("Usage: Project1")},
        {{QStringLiteral("-platform"), QStringLiteral("xcb")}, 2, {}, QStringLiteral("Usage")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(QLatin1Char(' ')).toStdString());
        const ProgramRun run = RunProgram(c.arguments);
        EXPECT_EQ(run.status, QProcess::NormalExit);
        EXPECT_EQ(run.exitCode, c.exitCode);
        if (!c.inOut.isEmpty()) {
            EXPECT_TRUE(run.out.contains(c.inOut)) << run.out.toStdString();
        }
        if (!c.inErr.isEmpty()) {
            EXPECT_TRUE(run.err.contains(c.inErr)) << run.err.toStdString();
        }
        // A successful run must leave standard error empty, so even a warning printed by Qt fails
        // the case.
        if (c.exitCode == 0) {
            EXPECT_TRUE(run.err.isEmpty()) << run.err.toStdString();
        }
    }
}

TEST(Project1, AMissingPortEndsTheProgramWithOneLineNamingPortAndReason) {
    const ProgramRun run =
        RunProgram({QStringLiteral("--port"), QStringLiteral("/nonexistent/port")});
    EXPECT_EQ(run.status, QProcess::NormalExit);
    // Status 1 sets a port that fails to open apart from the 2 of a wrong command line.
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.out.isEmpty());
    // Skipping empty parts drops the piece after the final newline, so one printed line counts as
    // one.
    const QStringList lines = run.err.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Asserted, not expected, because lines[0] is read next.
    ASSERT_EQ(lines.size(), 1) << run.err.toStdString();
    EXPECT_TRUE(lines[0].contains(QStringLiteral("/nonexistent/port"))) << run.err.toStdString();
    // The expected reason is built at run time, so the test does not depend on the system's
    // wording for a missing file.
    const std::string reason =
        SystemErrorText(std::make_error_code(std::errc::no_such_file_or_directory));
    EXPECT_TRUE(lines[0].contains(QString::fromStdString(reason)))
        << run.err.toStdString();
}

TEST(Project1, StartsOnTheGivenPortAndPolls) {
    sim::DeviceSimulator device;
    QProcess process;
    process.setProcessEnvironment(OffscreenEnvironment());
    process.start(QStringLiteral(KORVAND_PROJECT1),
                  {QStringLiteral("--port"), QString::fromStdString(device.slavePath())});
    ASSERT_TRUE(process.waitForStarted(DeadlineMs));
    // The result is kept and asserted only after the program was ended, so a failure here does not
    // leave it running and its error output can be shown.
    const bool polled = device.waitForFrames(5, std::chrono::milliseconds(DeadlineMs));
    EXPECT_EQ(process.state(), QProcess::Running);
    process.terminate();
    EXPECT_TRUE(process.waitForFinished(DeadlineMs));
    ASSERT_TRUE(polled) << process.readAllStandardError().toStdString();
    const auto frames = device.frames();
    // Two start-up frames, voltage then current, come before the first poll tick, which sends
    // poll, current, voltage. All set values are zero because nothing was entered.
    EXPECT_EQ(frames[0].bytes, Wire(SetVoltageFrame(0)));
    EXPECT_EQ(frames[1].bytes, Wire(SetCurrentFrame(0)));
    EXPECT_EQ(frames[2].bytes, Wire(PollFrame()));
    EXPECT_EQ(frames[3].bytes, Wire(SetCurrentFrame(0)));
    EXPECT_EQ(frames[4].bytes, Wire(SetVoltageFrame(0)));
}

// Whether the line's exclusive flag is set, seen through a descriptor of the test's own on the
// slave: an open is refused while it is set (except to root, who can ask the flag).
bool ExclusiveFlagSet(const std::string& path) {
    // O_NOCTTY keeps the line from becoming the test's controlling terminal, and O_CLOEXEC keeps
    // the descriptor out of child processes.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno == EBUSY;
    int exclusive = 0;
    const bool asked = ::ioctl(fd, TIOCGEXCL, &exclusive) == 0;
    ::close(fd);
    // A query that fails counts as set, so the check after the program's end cannot pass on a
    // missing answer.
    return !asked || exclusive != 0;
}

// A request to end from outside ends the program as closing its window does: status 0, and the
// port released, so that the next start by any user finds it free.
TEST(Project1, EndsOnTerminationSignalsAsOnClosingTheWindowAndFreesThePort) {
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(::strsignal(signal));
        sim::DeviceSimulator device;
        QProcess process;
        process.setProcessEnvironment(OffscreenEnvironment());
        process.start(QStringLiteral(KORVAND_PROJECT1),
                      {QStringLiteral("--port"), QString::fromStdString(device.slavePath())});
        ASSERT_TRUE(process.waitForStarted(DeadlineMs));
        // The signal goes out only once the program polls; one that came before its handling was
        // in place would kill it by default action.
        ASSERT_TRUE(device.waitForFrames(5, std::chrono::milliseconds(DeadlineMs)))
            << process.readAllStandardError().toStdString();
        // Held while it runs: the check below can see the difference.
        EXPECT_TRUE(ExclusiveFlagSet(device.slavePath()));

        ASSERT_EQ(::kill(static_cast<pid_t>(process.processId()), signal), 0);
        ASSERT_TRUE(process.waitForFinished(DeadlineMs));
        // A process killed by the signal itself would report CrashExit here.
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 0);
        const QByteArray err = process.readAllStandardError();
        EXPECT_TRUE(err.isEmpty()) << err.toStdString();
        // On Linux the flag belongs to the terminal and not to the descriptor that set it, so it
        // can outlast the program while another process holds the line open.
        EXPECT_FALSE(ExclusiveFlagSet(device.slavePath()));
    }
}

}  // namespace
}  // namespace korvand
