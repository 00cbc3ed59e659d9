// Program start: reads the command line, builds the main window (which starts the panel) and runs
// the message loop until the window is closed or the program is asked to end. A failure to start
// is said on stderr, and in a box wherever a window can be shown, and ends with status 1.

#include <QApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>

#include "Unit1.h"
#include "command_line.h"
#include "console.h"
#include "language.h"
#include "limits_control.h"
#include "port.h"
#include "port_chooser.h"
#include "port_error.h"
#include "port_switch.h"
#include "recording.h"
#include "remote_control.h"
#include "sequence_host.h"
#include "sequence_window.h"
#include "settings.h"
#include "termination.h"

namespace {

void Say(const std::string& line) {
    std::fprintf(stderr, "Project1: %s\n", line.c_str());
    std::fflush(stderr);
}

void Say(const QString& line) { Say(line.toStdString()); }

std::string ExceptionText(const std::exception_ptr& exception) {
    try {
        std::rethrow_exception(exception);
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "an unknown error";
    }
}

// A request from outside to end the program (SIGTERM, SIGINT, SIGHUP; a console's close) ends it
// the way closing the widget does: it closes and the message loop ends, so the panel stops its
// worker and releases the port. False when the requests cannot be caught.
bool CloseOnTerminationRequest(QWidget& widget) {
    return korvand::OnTerminationRequest(widget, [&widget] {
        widget.close();
        // An error box may be open with its own loop, which closing the window does not end.
        QCoreApplication::exit(0);
    });
}

QtMessageHandler g_qtMessages = nullptr;

// Qt reports a window system it cannot reach (its platform plugin missing, no display to connect
// to) with a fatal message, after which it aborts. While the application object is built, such a
// message ends the program with status 1 instead. No box: there is nothing to show one on.
void EndOnFatalMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type != QtFatalMsg) {
        g_qtMessages(type, context, message);
        return;
    }
    Say(QCoreApplication::translate("Project1", "cannot start: %1").arg(message.trimmed()));
    // The application object is half built: nothing of the program may run after this.
    std::_Exit(1);
}

// A failure to start, said on stderr and in a box, as a program started from a desktop icon (or
// a GUI program on Windows) has nobody reading its stderr. The window is never shown.
int ReportInBox(QMessageBox& box, const std::string& line) {
    // A request to end the program closes the box, which ends it as OK does.
    static_cast<void>(CloseOnTerminationRequest(box));
    Say(line);
    box.exec();
    return 1;
}

int ReportStartFailure(const std::string& reason) {
    const QString why = QString::fromStdString(reason);
    QMessageBox box(
        QMessageBox::Critical, korvand::ApplicationTitle(QCoreApplication::applicationFilePath()),
        korvand::ErrorBoxText(QCoreApplication::translate("Project1", "Cannot start: %1").arg(why)),
        QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    return ReportInBox(
        box, QCoreApplication::translate("Project1", "cannot start: %1").arg(why).toStdString());
}

// Builds the window on the port, starts what the options ask for and runs the message loop.
int RunPanel(const korvand::CommandLine& options) {
    korvand::PanelSettings settings([](const QString& line) { Say(line.toStdString()); });
    std::optional<korvand::TForm1> form;
    std::optional<korvand::Recording> recording;
    std::optional<korvand::SequenceHost> sequence;
    std::optional<korvand::SequenceWindow> sequenceWindow;
    std::optional<korvand::RemoteControl> remote;
    std::optional<korvand::PortSwitch> portSwitch;
    std::optional<korvand::LimitsControl> limits;
    try {
        if (options.port && options.port->isEmpty()) {
            throw std::invalid_argument(
                QCoreApplication::translate("Project1", "the value of --port is empty")
                    .toStdString());
        }
        if (options.log && options.log->isEmpty()) {
            throw std::invalid_argument(
                QCoreApplication::translate("Project1", "the value of --log is empty")
                    .toStdString());
        }
        korvand::scpi::Scale scale;
        for (const auto& [name, given, value] :
             {std::tuple{"--volts-per-step", options.voltsPerStep, &scale.voltsPerStep},
              std::tuple{"--amps-per-step", options.ampsPerStep, &scale.ampsPerStep}}) {
            if (!given) continue;
            const std::optional<double> parsed = korvand::ParsePerStep(*given);
            if (!parsed) {
                throw std::invalid_argument(
                    QCoreApplication::translate("Project1",
                                                "the value of %1 \"%2\" is not a number above 0")
                        .arg(QLatin1String(name), *given)
                        .toStdString());
            }
            *value = *parsed;
        }
        korvand::ListenAddress serveAt;
        if (options.scpi) {
            QString error;
            if (!korvand::ParseListenAddress(*options.scpi, serveAt, error)) {
                throw std::invalid_argument(QStringLiteral("--scpi: %1").arg(error).toStdString());
            }
        }
        korvand::PanelEnvironment environment;
        environment.portName = options.port.value_or(settings.port()).toStdString();
        if (environment.portName.empty()) environment.portName = korvand::DefaultPortName;
        bool watched = false;
        const std::optional<std::string> opened = korvand::BuildOnChosenPort(
            form, environment,
            [&watched](korvand::PortChooser& chooser, const korvand::OpenError& error) {
                // A request to end the program closes the box, which ends it as Quit does.
                if (!watched) static_cast<void>(CloseOnTerminationRequest(chooser));
                watched = true;
                Say(QCoreApplication::translate("Project1", "cannot open port %1: %2")
                        .arg(QString::fromStdString(error.portName()),
                             QString::fromStdString(error.reason())));
            });
        if (!opened) return 1;
        // Without the handlers a signal still ends the program, only less tidily: nothing to
        // report.
        static_cast<void>(CloseOnTerminationRequest(*form));
        form->show();
        recording.emplace(*form, &settings);
        if (options.trend) recording->showTrend();
        std::filesystem::path sequenceFolder;
        if (options.sequenceDir) {
            if (!QFileInfo(*options.sequenceDir).isDir()) {
                throw std::invalid_argument(
                    QCoreApplication::translate("Project1", "--sequence-dir: \"%1\" is no folder")
                        .arg(*options.sequenceDir)
                        .toStdString());
            }
            sequenceFolder = std::filesystem::path(options.sequenceDir->toStdU16String());
        }
        auto* pollTimer = form->findChild<QTimer*>(QStringLiteral("Timer1"));
        if (pollTimer == nullptr) throw std::logic_error("the window has no poll timer");
        sequence.emplace(form->panel(), *pollTimer, scale, sequenceFolder);
        sequenceWindow.emplace(*form, *recording->menu(), *sequence);
        remote.emplace(*form, *recording->menu(), scale, KORVAND_VERSION, &sequence->programs());
        // The port is remembered once it has given a valid reading: a port that opens may still
        // be the wrong one.
        portSwitch.emplace(*form, *recording->menu(), &settings);
        // The remembered limits first; the command line's win.
        limits.emplace(*form, *recording->menu(), &settings);
        korvand::ApplyLimitOptions(form->panel(),
                                   {options.ovp, options.ocp, options.tripReadings});
        if (options.scpi) {
            QString error;
            if (!remote->start(serveAt, error)) {
                throw std::runtime_error(
                    QCoreApplication::translate("Project1", "cannot serve SCPI at %1: %2")
                        .arg(*options.scpi, error)
                        .toStdString());
            }
            // English in every language: scripts read the address from it.
            Say("serving SCPI at " + remote->server().address().toStdString());
        }
        if (options.log) {
            // Started from the message loop, so that a request to end the program also ends the
            // error box of a file that cannot be opened.
            QTimer::singleShot(0, &*recording,
                               [&recorder = *recording, path = options.log->toStdU16String()] {
                                   static_cast<void>(recorder.startLog(path));
                               });
        }
    } catch (...) {
        const std::string reason = ExceptionText(std::current_exception());
        limits.reset();
        portSwitch.reset();
        remote.reset();
        sequenceWindow.reset();
        sequence.reset();
        recording.reset();
        form.reset();
        return ReportStartFailure(reason);
    }
    return QApplication::exec();
}

// What a command line that starts no panel asks for: the usage after a wrong one, the help,
// the version.
int Answer(const korvand::ParsedCommandLine& parsed) {
    if (!parsed.options) {
        if (parsed.badValueOf.isEmpty()) {
            Say(QCoreApplication::translate("Project1", "unrecognised argument \"%1\"")
                    .arg(parsed.wrong));
        } else {
            Say(QCoreApplication::translate("Project1", "the value of %1 \"%2\" is not one of %3")
                    .arg(parsed.badValueOf, parsed.wrong, QLatin1String(korvand::LanguageValues)));
        }
        std::fputs(qUtf8Printable(korvand::UsageText()), stderr);
        return 2;
    }
    if (parsed.options->help) {
        std::fputs(qUtf8Printable(korvand::UsageText()), stdout);
        return 0;
    }
    std::printf("Project1 %s\n", KORVAND_VERSION);
    return 0;
}

int Run(int argc, char** argv) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments.append(QString::fromLocal8Bit(argv[i]));
    const korvand::ParsedCommandLine parsed = korvand::ParseCommandLine(arguments);
    const korvand::Language language = parsed.language.value_or(korvand::SystemLanguage());

    // Qt gets only the program name: the options above are all the program takes.
    int qtArgc = 1;
    // Where the settings are kept: Korvand/Project1.
    QCoreApplication::setOrganizationName(QStringLiteral("Korvand"));
    QCoreApplication::setApplicationName(QStringLiteral("Project1"));
    if (!parsed.options || parsed.options->help || parsed.options->version) {
        // Answered without a display: the translations need only an application object.
        QCoreApplication core(qtArgc, argv);
        const korvand::Translations translations(language);
        return Answer(parsed);
    }
    g_qtMessages = qInstallMessageHandler(EndOnFatalMessage);
    QApplication app(qtArgc, argv);
    qInstallMessageHandler(g_qtMessages);
    // Before any text of the window is made.
    const korvand::Translations translations(language);
    return RunPanel(*parsed.options);
}

}  // namespace

int main(int argc, char** argv) {
    korvand::ConnectMessageStreams();
    try {
        return Run(argc, argv);
    } catch (...) {
        // Whatever the start-up's own reports left: said, never left to std::terminate.
        Say(ExceptionText(std::current_exception()));
        return 1;
    }
}
