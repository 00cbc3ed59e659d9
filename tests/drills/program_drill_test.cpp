// The real program, started as the operator starts it, against the simulated device.

#include <gtest/gtest.h>

#include <QProcess>
#include <QTest>

#include "drill_support.h"
#include "program_support.h"
#include "window_support.h"

namespace korvand::drills {
namespace {

using namespace std::chrono_literals;
using testing::DeadlineMs;

// Well below one busy core, far above what an idle panel uses: only spinning can exceed it.
constexpr double SpinShare = 0.30;
constexpr auto MeasuringWindow = 2000ms;

// The real program against a device that vanishes: it stays up with its error box, idle, and a
// request to end still ends it cleanly while nobody has answered the box.
TEST(Project1Drill, AVanishedDeviceLeavesTheProgramUpAndIdle) {
    sim::DeviceSimulator device;
    QProcess program;
    testing::StartOnDevice(program, device);
    ASSERT_TRUE(program.waitForStarted(DeadlineMs));
    ASSERT_TRUE(device.waitForReadings(2, std::chrono::milliseconds(DeadlineMs)))
        << program.readAllStandardError().toStdString();

    device.vanish();
    const pid_t pid = static_cast<pid_t>(program.processId());
    const double share = CoreShareOver(MeasuringWindow, [pid] { return ProcessCpuTime(pid); });
    EXPECT_LT(share, SpinShare);
    // The box waits for the operator; nothing ended the program.
    EXPECT_EQ(program.state(), QProcess::Running);

    program.terminate();
    ASSERT_TRUE(program.waitForFinished(DeadlineMs));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
    // Nothing on stderr (a sanitized build's reports included) but the offscreen platform's note
    // that it cannot pass the fixed-size error box's size hints on.
    const QString err = QString::fromUtf8(program.readAllStandardError());
    EXPECT_TRUE(testing::ErrorLines(err).isEmpty()) << err.toStdString();
}

// A second copy started on the port the first one holds says why in one line (and in its error
// box, which it waits in until closed: a termination request closes it here) and ends with 1;
// the first copy goes on polling as if nothing happened.
TEST(Project1Drill, ASecondCopyOnTheSamePortEndsWithOneLineAndTheFirstGoesOn) {
    sim::DeviceSimulator device;
    QProcess first;
    testing::StartOnDevice(first, device);
    ASSERT_TRUE(first.waitForStarted(DeadlineMs));
    ASSERT_TRUE(device.waitForFrames(5, std::chrono::milliseconds(DeadlineMs)))
        << first.readAllStandardError().toStdString();

    QProcess second;
    testing::StartOnDevice(second, device);
    const testing::ProgramRun run = testing::EndInOpenFailureBox(second);
    const QString& err = run.err;
    EXPECT_EQ(run.status, QProcess::NormalExit);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.out.isEmpty());
    const QStringList lines = testing::ErrorLines(err);
    ASSERT_EQ(lines.size(), 1) << err.toStdString();
    EXPECT_TRUE(lines[0].contains(QString::fromStdString(device.slavePath()))) << err.toStdString();
    EXPECT_TRUE(lines[0].contains(QStringLiteral("in use by another program")))
        << err.toStdString();

    // Three more poll ticks (nine frames) from the first copy, still running.
    const std::size_t frames = device.frames().size();
    EXPECT_TRUE(device.waitForFrames(frames + 9, std::chrono::milliseconds(DeadlineMs)));
    EXPECT_EQ(first.state(), QProcess::Running);
    EXPECT_EQ(device.badFrames(), 0u);

    first.terminate();
    EXPECT_TRUE(first.waitForFinished(DeadlineMs));
}

}  // namespace
}  // namespace korvand::drills
