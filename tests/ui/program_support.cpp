/*
 * Runs Project1 as a child process and gathers its exit code, status and output into a ProgramRun.
 * The process is started on a given or simulated port, then ends by itself or is sent SIGTERM once
 * it has shown the expected sign of life, and Finish collects the result. Waits are bounded by
 * deadlines, so a stuck program gives a failed run instead of a hanging test.
 */
#include "program_support.h"

#include <gtest/gtest.h>
#include <signal.h>

namespace korvand::testing {

namespace {

// Waits for the started process to end within waitMs and takes what it left.
ProgramRun Finish(QProcess& process, int waitMs) {
    ProgramRun run;
    if (!process.waitForFinished(waitMs)) {
        process.kill();
        process.waitForFinished();
        // The untouched defaults, -1 and CrashExit, tell the caller that the deadline passed;
        // output is not collected in this case.
        return run;
    }
    run.exitCode = process.exitCode();
    run.status = process.exitStatus();
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

}  // namespace

ProgramRun EndInOpenFailureBox(QProcess& process) {
    QString err;
    const bool said = WaitWithEvents([&] {
        process.waitForReadyRead(10);
        // Reading drains the pipe, so the pieces are gathered here until a whole line has come.
        err += QString::fromUtf8(process.readAllStandardError());
        return err.contains(QLatin1Char('\n'));
    });
    EXPECT_TRUE(said) << err.toStdString();
    // Still there: the box is open, and the window never came.
    EXPECT_EQ(process.state(), QProcess::Running);
    EXPECT_EQ(::kill(static_cast<pid_t>(process.processId()), SIGTERM), 0);
    ProgramRun run = Finish(process, DeadlineMs * 3);
    // Finish sees only what was written after the loop above, so the earlier part goes back in
    // front.
    run.err.prepend(err);
    return run;
}


QStringList ErrorLines(const QString& err) {
    QStringList lines = err.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Drops only lines equal to this text; a line that merely contains it stays.
    lines.removeAll(QStringLiteral("This plugin does not support propagateSizeHints()"));
    return lines;
}

ProgramRun RunProgram(const QStringList& arguments, const QProcessEnvironment& environment) {
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(KORVAND_PROJECT1), arguments);
    // Qt's start-up under a sanitizer takes a while.
    return Finish(process, DeadlineMs * 3);
}

void StartOnDevice(QProcess& process, const sim::DeviceSimulator& device,
                   const QStringList& arguments, const QProcessEnvironment& environment) {
    process.setProcessEnvironment(environment);
    // Returns without waiting, so the caller checks that the process has started.
    process.start(QStringLiteral(KORVAND_PROJECT1),
                  QStringList{QStringLiteral("--port"), QString::fromStdString(device.slavePath())} +
                      arguments);
}

ProgramRun RunAgainstDevice(sim::DeviceSimulator& device, const QStringList& arguments,
                            const QProcessEnvironment& environment) {
    QProcess process;
    StartOnDevice(process, device, arguments, environment);
    if (!process.waitForStarted(DeadlineMs)) return {};
    // Half a second and more of polling, with readings.
    EXPECT_TRUE(device.waitForReadings(6, std::chrono::milliseconds(DeadlineMs)));
    ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    return Finish(process, DeadlineMs);
}

}  // namespace korvand::testing
