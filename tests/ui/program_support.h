#pragma once

// Project1 itself as a child process of the tests, offscreen, on the simulated device.

#include <QProcess>
#include <QString>
#include <QStringList>

#include "device_simulator.h"
#include "window_support.h"

namespace korvand::testing {

/// How a started Project1 ended: its status (-1 and a crash when it did not end by the
/// deadline) and what it wrote.
struct ProgramRun {
    int exitCode = -1;
    QProcess::ExitStatus status = QProcess::CrashExit;
    QString out;
    QString err;
};

/// Starts Project1 offscreen (or in another environment) on the device's port, with the
/// arguments after --port.
void StartOnDevice(QProcess& process, const sim::DeviceSimulator& device,
                   const QStringList& arguments = {},
                   const QProcessEnvironment& environment = OffscreenEnvironment());

/// The lines of a Project1's stderr, without the note the offscreen platform writes whenever a
/// dialog shows (a desktop does not write it).
QStringList ErrorLines(const QString& err);

/// For a started Project1 whose port will not open: waits until it has said why on stderr, checks
/// that it still runs (it waits in its error box), then asks it to end with SIGTERM, which closes
/// the box as OK would, and takes what it left, the line included.
ProgramRun EndInOpenFailureBox(QProcess& process);

/// Runs Project1 with the arguments, offscreen unless told another environment, until it ends
/// by itself.
ProgramRun RunProgram(const QStringList& arguments,
                      const QProcessEnvironment& environment = OffscreenEnvironment());

/// Runs Project1 offscreen on the device's port, with the arguments, until it has polled and seen
/// readings for half a second and more, then asks it to end with SIGTERM.
ProgramRun RunAgainstDevice(sim::DeviceSimulator& device, const QStringList& arguments,
                            const QProcessEnvironment& environment = OffscreenEnvironment());

}  // namespace korvand::testing
