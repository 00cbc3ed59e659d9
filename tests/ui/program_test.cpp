#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <QMessageBox>
#include <QProcess>
#include <QDir>
#include <QProcessEnvironment>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>

#include "device_simulator.h"
#include "open_advice.h"
#include "port_error.h"
#include "program_support.h"
#include "window_support.h"

namespace korvand {
namespace {

using testing::DeadlineMs;
using testing::OffscreenEnvironment;
using testing::Wire;

using testing::ProgramRun;
using testing::RunProgram;

// A run ended by itself with exitCode, its stdout and stderr holding the texts (none when
// empty), and nothing on stderr when it succeeded.
void ExpectAnswer(const ProgramRun& run, int exitCode, const QString& inOut, const QString& inErr) {
    EXPECT_EQ(run.status, QProcess::NormalExit);
    EXPECT_EQ(run.exitCode, exitCode);
    if (!inOut.isEmpty()) {
        EXPECT_TRUE(run.out.contains(inOut)) << run.out.toStdString();
    }
    if (!inErr.isEmpty()) {
        EXPECT_TRUE(run.err.contains(inErr)) << run.err.toStdString();
    }
    if (exitCode == 0) {
        EXPECT_TRUE(run.err.isEmpty()) << run.err.toStdString();
    }
}

TEST(Project1, AnswersItsCommandLine) {
    struct Case {
        QStringList arguments;
        int exitCode;
        QString inOut;
        QString inErr;
    } const cases[] = {
        {{QStringLiteral("--help")}, 0, QStringLiteral("Usage: Project1 [--port PATH]"), {}},
        {{QStringLiteral("--version")}, 0, QStringLiteral("Project1 " KORVAND_VERSION "\n"), {}},
        {{QStringLiteral("--help")}, 0, QStringLiteral("/dev/ttyS0"), {}},
        {{QStringLiteral("--help")}, 0, QStringLiteral("/dev/serial/by-id/"), {}},
        {{QStringLiteral("--help")}, 0, QStringLiteral("--trend"), {}},
        {{QStringLiteral("--help")}, 0, QStringLiteral("--log FILE"), {}},
        {{QStringLiteral("--bogus")}, 2, {}, QStringLiteral("Usage: Project1")},
        {{QStringLiteral("--bogus")}, 2, {}, QStringLiteral("unrecognised argument \"--bogus\"\n")},
        {{QStringLiteral("--port")}, 2, {}, QStringLiteral("Usage: Project1")},
        {{QStringLiteral("--port")}, 2, {}, QStringLiteral("unrecognised argument \"--port\"\n")},
        {{QStringLiteral("com1")}, 2, {}, QStringLiteral("Usage: Project1")},
        {{QStringLiteral("com1")}, 2, {}, QStringLiteral("unrecognised argument \"com1\"\n")},
        {{QStringLiteral("-platform"), QStringLiteral("xcb")}, 2, {}, QStringLiteral("Usage")},
        {{QStringLiteral("-platform"), QStringLiteral("xcb")}, 2, {},
         QStringLiteral("unrecognised argument \"-platform\"\n")},
        {{QStringLiteral("--log")}, 2, {}, QStringLiteral("Usage: Project1")},
        {{QStringLiteral("--log")}, 2, {}, QStringLiteral("\"--log\"")},
        {{QStringLiteral("--trend"), QStringLiteral("--bogus")}, 2, {},
         QStringLiteral("Usage: Project1")},
        {{QStringLiteral("--trend"), QStringLiteral("--bogus")}, 2, {},
         QStringLiteral("\"--bogus\"")},
        {{QStringLiteral("--help")}, 0,
         QStringLiteral("\n  --port PATH         use the serial port PATH, not the last one that worked "
                        "(or com1)\n"
                        "  --trend             open the trend window at the start\n"),
         {}},
        {{QStringLiteral("--trend=on")}, 2, {},
         QStringLiteral("unrecognised argument \"--trend=on\"\n")},
        {{QStringLiteral("--port"), QStringLiteral("/dev/null"), QStringLiteral("--bogus=1")}, 2,
         {}, QStringLiteral("unrecognised argument \"--bogus=1\"\n")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(QLatin1Char(' ')).toStdString());
        const ProgramRun run = RunProgram(c.arguments);
        ExpectAnswer(run, c.exitCode, c.inOut, c.inErr);
    }
}

// The program waits in its port chooser (nobody reads stderr from a desktop icon); a termination
// request closes the box as Quit would, and the program ends with status 1. The box itself is
// examined in-process (PortChooser).
TEST(Project1, AMissingPortShowsTheBoxAndEndsWithOneWhenItIsClosed) {
    QProcess process;
    process.setProcessEnvironment(OffscreenEnvironment());
    process.start(QStringLiteral(KORVAND_PROJECT1),
                  {QStringLiteral("--port"), QStringLiteral("/nonexistent/port")});
    ASSERT_TRUE(process.waitForStarted(DeadlineMs));
    const ProgramRun run = testing::EndInOpenFailureBox(process);
    const QString& err = run.err;
    EXPECT_EQ(run.status, QProcess::NormalExit);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.out.isEmpty());
    const QStringList lines = testing::ErrorLines(err);
    ASSERT_EQ(lines.size(), 1) << err.toStdString();
    EXPECT_TRUE(lines[0].contains(QStringLiteral("/nonexistent/port"))) << err.toStdString();
    const std::string reason =
        SystemErrorText(std::make_error_code(std::errc::no_such_file_or_directory));
    EXPECT_TRUE(lines[0].contains(QString::fromStdString(reason))) << err.toStdString();
}

// A value the panel cannot start with is a failure to start, said on stderr and in the box.
TEST(Project1, WrongRemoteValuesAreAFailureToStart) {
    struct Case {
        QStringList arguments;
        QString inErr;
    } const cases[] = {
        {{QStringLiteral("--scpi"), QStringLiteral("localhost:5025")},
         QStringLiteral("cannot start: --scpi: \"localhost\" is not an IP address")},
        {{QStringLiteral("--scpi"), QStringLiteral("127.0.0.1:99999")},
         QStringLiteral("cannot start: --scpi: \"99999\" is not a port number")},
        {{QStringLiteral("--volts-per-step"), QStringLiteral("0")},
         QStringLiteral("cannot start: the value of --volts-per-step \"0\" is not a number above 0")},
        {{QStringLiteral("--amps-per-step"), QStringLiteral("x")},
         QStringLiteral("the value of --amps-per-step \"x\"")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(QLatin1Char(' ')).toStdString());
        QProcess process;
        process.setProcessEnvironment(OffscreenEnvironment());
        process.start(QStringLiteral(KORVAND_PROJECT1),
                      QStringList{QStringLiteral("--port"), QStringLiteral("/dev/null")} +
                          c.arguments);
        ASSERT_TRUE(process.waitForStarted(DeadlineMs));
        const ProgramRun run = testing::EndInOpenFailureBox(process);
        EXPECT_EQ(run.exitCode, 1);
        const QStringList lines = testing::ErrorLines(run.err);
        ASSERT_EQ(lines.size(), 1) << run.err.toStdString();
        EXPECT_TRUE(lines[0].contains(c.inErr)) << run.err.toStdString();
    }
}

// Without a window system the command line is still answered. A start says why it cannot go on
// and ends with status 1 at once, where Qt alone would abort; no box, as there is nothing to show
// one on.
TEST(Project1, WithoutAWindowSystemAnswersAndEndsWithOne) {
    struct Case {
        QString platform;
        QStringList unset;
        QStringList arguments;
        int exitCode;
        QString inOut;
        QString inErr;
    } const cases[] = {
        {QStringLiteral("nosuch"), {}, {QStringLiteral("--help")}, 0,
         QStringLiteral("Usage: Project1 [--port PATH]"), {}},
        {QStringLiteral("nosuch"), {}, {QStringLiteral("--version")}, 0,
         QStringLiteral("Project1 " KORVAND_VERSION "\n"), {}},
        {QStringLiteral("nosuch"), {}, {QStringLiteral("--bogus")}, 2, {},
         QStringLiteral("unrecognised argument \"--bogus\"\n")},
        {QStringLiteral("nosuch"), {}, {}, 1, {}, QStringLiteral("\"nosuch\"")},
        // The plugin is there, the display is not.
        {QStringLiteral("xcb"), {QStringLiteral("DISPLAY"), QStringLiteral("WAYLAND_DISPLAY")}, {},
         1, {}, QStringLiteral("\"xcb\"")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(
            (c.platform + QLatin1Char(' ') + c.arguments.join(QLatin1Char(' '))).toStdString());
        QProcessEnvironment environment = OffscreenEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), c.platform);
        for (const QString& name : c.unset) environment.remove(name);
        const ProgramRun run = RunProgram(c.arguments, environment);
        ExpectAnswer(run, c.exitCode, c.inOut, c.inErr);
        if (c.exitCode == 1) {
            EXPECT_TRUE(run.out.isEmpty()) << run.out.toStdString();
            const QStringList lines = testing::ErrorLines(run.err);
            EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const QString& line) {
                return line.startsWith(QStringLiteral("Project1: cannot start: "));
            })) << run.err.toStdString();
        }
    }
}

// A value the program cannot use ends it at the start as a port that will not open does: one line
// on stderr, the box, and status 1 once the box is closed.
TEST(Project1, AnEmptyValueIsShownInTheBoxAndEndsWithOne) {
    for (const QString& option : {QStringLiteral("--port"), QStringLiteral("--log")}) {
        SCOPED_TRACE(option.toStdString());
        QProcess process;
        process.setProcessEnvironment(OffscreenEnvironment());
        process.start(QStringLiteral(KORVAND_PROJECT1), {option, QString()});
        ASSERT_TRUE(process.waitForStarted(DeadlineMs));
        const ProgramRun run = testing::EndInOpenFailureBox(process);
        EXPECT_EQ(run.status, QProcess::NormalExit);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_TRUE(run.out.isEmpty()) << run.out.toStdString();
        const QStringList lines = testing::ErrorLines(run.err);
        ASSERT_EQ(lines.size(), 1) << run.err.toStdString();
        EXPECT_EQ(lines[0], QStringLiteral("Project1: cannot start: the value of ") + option +
                                QStringLiteral(" is empty"));
    }
}

TEST(Project1, StartsOnTheGivenPortAndPolls) {
    sim::DeviceSimulator device;
    QProcess process;
    testing::StartOnDevice(process, device);
    ASSERT_TRUE(process.waitForStarted(DeadlineMs));
    const bool polled = device.waitForFrames(5, std::chrono::milliseconds(DeadlineMs));
    EXPECT_EQ(process.state(), QProcess::Running);
    process.terminate();
    EXPECT_TRUE(process.waitForFinished(DeadlineMs));
    ASSERT_TRUE(polled) << process.readAllStandardError().toStdString();
    const auto frames = device.frames();
    EXPECT_EQ(frames[0].bytes, Wire(SetVoltageFrame(0)));
    EXPECT_EQ(frames[1].bytes, Wire(SetCurrentFrame(0)));
    EXPECT_EQ(frames[2].bytes, Wire(PollFrame()));
    EXPECT_EQ(frames[3].bytes, Wire(SetCurrentFrame(0)));
    EXPECT_EQ(frames[4].bytes, Wire(SetVoltageFrame(0)));
}

// A user's settings folder of the test's own (XDG_CONFIG_HOME), and the file Project1 keeps there.
class ConfigHome {
public:
    ConfigHome() {
        EXPECT_TRUE(m_dir.isValid());
        m_environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir.path());
    }
    const QProcessEnvironment& environment() const { return m_environment; }
    QString file() const { return m_dir.filePath(QStringLiteral("Korvand/Project1.conf")); }
    QString port() const {
        return QSettings(file(), QSettings::IniFormat).value(QStringLiteral("port")).toString();
    }
    void setPort(const QString& port) const {
        QSettings settings(file(), QSettings::IniFormat);
        settings.setValue(QStringLiteral("port"), port);
    }

private:
    QTemporaryDir m_dir;
    QProcessEnvironment m_environment = OffscreenEnvironment();
};

// The frames of a start, from the first: the set-points to 0, then the poll's triple.
void ExpectStartUp(const std::vector<sim::ReceivedFrame>& frames, std::size_t first) {
    ASSERT_GE(frames.size(), first + 5);
    EXPECT_EQ(frames[first].bytes, Wire(SetVoltageFrame(0)));
    EXPECT_EQ(frames[first + 1].bytes, Wire(SetCurrentFrame(0)));
    EXPECT_EQ(frames[first + 2].bytes, Wire(PollFrame()));
    EXPECT_EQ(frames[first + 3].bytes, Wire(SetCurrentFrame(0)));
    EXPECT_EQ(frames[first + 4].bytes, Wire(SetVoltageFrame(0)));
}

// A start from the desktop has no --port: it opens the port that last gave readings.
TEST(Project1, APlainStartOpensThePortThatLastGaveReadings) {
    const ConfigHome home;
    sim::DeviceSimulator device;
    const QString port = QString::fromStdString(device.slavePath());
    const ProgramRun first = testing::RunAgainstDevice(device, {}, home.environment());
    EXPECT_EQ(first.exitCode, 0) << first.err.toStdString();
    EXPECT_EQ(home.port(), port);

    const std::size_t before = device.frames().size();
    QProcess plain;
    plain.setProcessEnvironment(home.environment());
    plain.start(QStringLiteral(KORVAND_PROJECT1), QStringList{});
    ASSERT_TRUE(plain.waitForStarted(DeadlineMs));
    const bool polled = device.waitForFrames(before + 5, std::chrono::milliseconds(DeadlineMs));
    plain.terminate();
    EXPECT_TRUE(plain.waitForFinished(DeadlineMs));
    ASSERT_TRUE(polled) << plain.readAllStandardError().toStdString();
    ExpectStartUp(device.frames(), before);
    EXPECT_EQ(plain.exitCode(), 0);
}

// A port that opens but never answers is not the device's: it is not remembered.
TEST(Project1, APortWithoutReadingsIsNotRemembered) {
    const ConfigHome home;
    home.setPort(QStringLiteral("/dev/remembered-before"));
    sim::SimOptions options;
    options.silent = true;
    sim::DeviceSimulator device(options);
    QProcess process;
    testing::StartOnDevice(process, device, {}, home.environment());
    ASSERT_TRUE(process.waitForStarted(DeadlineMs));
    // Two poll ticks and more, none answered.
    EXPECT_TRUE(device.waitForFrames(8, std::chrono::milliseconds(DeadlineMs)));
    process.terminate();
    EXPECT_TRUE(process.waitForFinished(DeadlineMs));
    EXPECT_EQ(home.port(), QStringLiteral("/dev/remembered-before"));
}

// A remembered port that is gone brings up the port chooser, naming it; --port wins over it and,
// once it gives readings, is remembered in its place.
TEST(Project1, ARememberedPortThatIsGoneIsChosenAgainAndPortWins) {
    const ConfigHome home;
    home.setPort(QStringLiteral("/nonexistent/remembered"));
    QProcess plain;
    plain.setProcessEnvironment(home.environment());
    plain.start(QStringLiteral(KORVAND_PROJECT1), QStringList{});
    ASSERT_TRUE(plain.waitForStarted(DeadlineMs));
    const ProgramRun run = testing::EndInOpenFailureBox(plain);
    EXPECT_EQ(run.exitCode, 1);
    const QStringList lines = testing::ErrorLines(run.err);
    ASSERT_EQ(lines.size(), 1) << run.err.toStdString();
    EXPECT_TRUE(lines[0].contains(QStringLiteral("/nonexistent/remembered"))) << run.err.toStdString();

    sim::DeviceSimulator device;
    const ProgramRun given = testing::RunAgainstDevice(device, {}, home.environment());
    EXPECT_EQ(given.exitCode, 0) << given.err.toStdString();
    EXPECT_EQ(home.port(), QString::fromStdString(device.slavePath()));
}

// Settings that cannot be read never stop the panel: one line says so, and it runs on.
TEST(Project1, UnreadableSettingsAreSaidOnceAndThePanelRuns) {
    const ConfigHome home;
    ASSERT_TRUE(QDir().mkpath(home.file()));
    sim::DeviceSimulator device;
    const ProgramRun run = testing::RunAgainstDevice(device, {}, home.environment());
    EXPECT_EQ(run.status, QProcess::NormalExit);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(testing::ErrorLines(run.err),
              QStringList{QStringLiteral("Project1: settings ") + home.file() +
                          QStringLiteral(": it is a folder, not a file; using the defaults")});
}

// Whether the line's exclusive flag is set, seen through a descriptor of the test's own on the
// slave: an open is refused while it is set (except to root, who can ask the flag).
bool ExclusiveFlagSet(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno == EBUSY;
    int exclusive = 0;
    const bool asked = ::ioctl(fd, TIOCGEXCL, &exclusive) == 0;
    ::close(fd);
    return !asked || exclusive != 0;
}

// A request to end from outside ends the program as closing its window does: status 0, and the
// port released, so that the next start by any user finds it free.
TEST(Project1, EndsOnTerminationSignalsAsOnClosingTheWindowAndFreesThePort) {
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(::strsignal(signal));
        sim::DeviceSimulator device;
        QProcess process;
        testing::StartOnDevice(process, device);
        ASSERT_TRUE(process.waitForStarted(DeadlineMs));
        ASSERT_TRUE(device.waitForFrames(5, std::chrono::milliseconds(DeadlineMs)))
            << process.readAllStandardError().toStdString();
        // Held while it runs: the check below can see the difference.
        EXPECT_TRUE(ExclusiveFlagSet(device.slavePath()));

        ASSERT_EQ(::kill(static_cast<pid_t>(process.processId()), signal), 0);
        ASSERT_TRUE(process.waitForFinished(DeadlineMs));
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 0);
        const QByteArray err = process.readAllStandardError();
        EXPECT_TRUE(err.isEmpty()) << err.toStdString();
        EXPECT_FALSE(ExclusiveFlagSet(device.slavePath()));
    }
}

}  // namespace
}  // namespace korvand
