// korvand-scpid: the panel without a window, served as a SCPI instrument over TCP, for a
// service manager to run. Qt Core and Network only, so that it runs with no display.

#include <CLI/CLI.hpp>
#include <QCoreApplication>
#include <QString>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <utility>

#include "headless_panel.h"
#include "open_advice.h"
#include "port.h"
#include "port_error.h"
#include "port_name.h"
#include "reading_log.h"
#include "scpi_server.h"
#include "sequence_host.h"
#include "termination.h"

namespace {

// The help footer promises these numbers to whoever runs the service, so the two must change
// together. A requested end returns the event loop's status, which is 0 after quit().
enum ExitStatus : int { ExitDone = 0, ExitFailure = 1, ExitUsage = 2 };

constexpr const char* Description =
    "Serves the Korvand v1 power device on a serial port as a SCPI instrument over TCP, without\n"
    "a window. Messages and answers are lines of text ending with LF; *IDN?, VOLT, CURR, OUTP,\n"
    "MEAS:VOLT?, MEAS:CURR? and the rest of the panel's command set.";

constexpr const char* Footer =
    "The port com1 is /dev/ttyS0 (comN is /dev/ttyS<N-1>); a USB serial adapter is best named by\n"
    "its link under /dev/serial/by-id/. PORT 0 listens on a free port; the start line names it.\n"
    "SCPI has no authentication: whoever reaches the address controls the device.\n"
    "SIGTERM, SIGINT and SIGHUP end it with status 0. Nothing is sent at the end: the device\n"
    "keeps its set-points and its output as they were.\n"
    "Exit status: 0 ended on request, 1 the port, the address or the log could not be opened,\n"
    "2 usage error.";

// The values here hold when an option is not given, except listen, which Parse fills in from its
// own default text. An empty ovp or ocp means that Serve sets no such limit.
struct Options {
    std::string port = korvand::DefaultPortName;
    korvand::ListenAddress listen;
    std::optional<std::filesystem::path> log;
    korvand::scpi::Scale scale;
    std::optional<double> ovp;
    std::optional<double> ocp;
    int tripReadings = korvand::LimitGuard::MinTripReadings;
    std::filesystem::path sequenceDir;  ///< empty: PROGram:LOAD is refused
};

// Called from the Qt thread and, through the log's reporter, from the log writer's thread. Each
// line goes out in one fprintf call, so that lines from the two do not mix.
void Say(const std::string& line) {
    std::fprintf(stderr, "korvand-scpid: %s\n", line.c_str());
    std::fflush(stderr);
}

// The panel's advice is laid out for a box; a service's log wants it on one line. Indented lines
// are a list (the ports), joined with commas.
std::string OneLine(const std::string& text) {
    std::string line;
    bool inList = false;
    std::istringstream in(text);
    for (std::string part; std::getline(in, part);) {
        const auto first = part.find_first_not_of(' ');
        // Blank lines are dropped and leave inList as it was, so a gap within a list does not end
        // it.
        if (first == std::string::npos) continue;
        const bool listed = first > 0;
        if (!line.empty()) {
            // "Ports:", "  com1", "  com2", "Try again" becomes "Ports: com1, com2. Try again":
            // the colon stays as it is, the second list entry gets a comma, and the return to
            // unindented text gets a full stop.
            if (listed && inList) {
                line += ',';
            } else if (line.back() != '.' && line.back() != ':') {
                line += '.';
            }
            line += ' ';
        }
        line += part.substr(first);
        inList = listed;
    }
    return line;
}

// CLI11 reads an empty result as valid and any other as the error text. Parse reads the value
// again with the same ParsePerStep and dereferences the result unchecked, so this check must not
// become looser than that function.
CLI::Validator PerStep() {
    return {[](const std::string& text) -> std::string {
                return korvand::ParsePerStep(QString::fromStdString(text))
                           ? std::string()
                           : "not a number above 0: '" + text + "'";
            },
            ""};
}

/// Reads the command line into options; returns the exit status when the program ends here.
std::optional<int> Parse(int argc, char** argv, Options& options) {
    CLI::App app(Description, "korvand-scpid");
    app.footer(Footer);
    app.get_formatter()->column_width(28);
    app.set_version_flag("--version", "korvand-scpid " KORVAND_VERSION, "show the version");
    std::string listen = "127.0.0.1:5025";
    std::string log;
    std::string voltsPerStep;
    std::string ampsPerStep;
    app.add_option("--port", options.port, "serial port (default com1)")
        ->type_name("NAME")
        ->check(CLI::Validator(
            [](const std::string& text) { return text.empty() ? "needs a port" : ""; }, ""));
    app.add_option("--listen", listen, "where to serve SCPI (default 127.0.0.1:5025)")
        ->type_name("[ADDR:]PORT")
        ->check(CLI::Validator(
            [](const std::string& text) -> std::string {
                // Only the error text matters here; the address is parsed again into options once
                // the whole command line has been accepted.
                korvand::ListenAddress where;
                QString error;
                if (korvand::ParseListenAddress(QString::fromStdString(text), where, error)) {
                    return {};
                }
                return error.toStdString();
            },
            ""));
    CLI::Option* logOption =
        app.add_option("--log", log, "log the panel's events to the CSV file FILE (appends)")
            ->type_name("FILE")
            ->check(CLI::Validator(
                [](const std::string& text) { return text.empty() ? "needs a file" : ""; }, ""));
    app.add_option("--volts-per-step", voltsPerStep, "volts a voltage step stands for (0.1)")
        ->type_name("X")
        ->check(PerStep());
    app.add_option("--amps-per-step", ampsPerStep, "amps a current step stands for (0.1)")
        ->type_name("Y")
        ->check(PerStep());
    app.add_option("--ovp", options.ovp, "switch the output off when a reading goes over VOLTS")
        ->type_name("VOLTS")
        ->check(CLI::Range(0.0, korvand::LimitGuard::MaxLevel));
    app.add_option("--ocp", options.ocp, "switch the output off when a reading goes over AMPS")
        ->type_name("AMPS")
        ->check(CLI::Range(0.0, korvand::LimitGuard::MaxLevel));
    app.add_option("--trip-readings", options.tripReadings,
                   "readings in a row over a limit that trip it (1)")
        ->type_name("K")
        ->check(CLI::Range(korvand::LimitGuard::MinTripReadings,
                           korvand::LimitGuard::MaxTripReadings));
    std::string sequenceDir;
    app.add_option("--sequence-dir", sequenceDir,
                   "let clients load sequence files from DIR (PROGram:LOAD)")
        ->type_name("DIR")
        ->check(CLI::ExistingDirectory);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // CLI11 reports --help and --version as exceptions too, with exit code 0; app.exit prints
        // their text. Real errors all end with ExitUsage instead of CLI11's own codes.
        if (error.get_exit_code() == 0) return app.exit(error);  // --help, --version
        Say(error.what());
        std::fputs("Run 'korvand-scpid --help' for usage.\n", stderr);
        return ExitUsage;
    }
    QString ignored;
    // The error can be ignored: the text is either the default or one that the option's check has
    // already parsed.
    korvand::ParseListenAddress(QString::fromStdString(listen), options.listen, ignored);
    if (!voltsPerStep.empty()) {
        options.scale.voltsPerStep = *korvand::ParsePerStep(QString::fromStdString(voltsPerStep));
    }
    if (!ampsPerStep.empty()) {
        options.scale.ampsPerStep = *korvand::ParsePerStep(QString::fromStdString(ampsPerStep));
    }
    // The option's count tells whether a log was asked for, and its check has refused an empty
    // name.
    if (logOption->count() > 0) options.log = std::filesystem::path(log);
    if (!sequenceDir.empty()) options.sequenceDir = sequenceDir;
    return std::nullopt;
}

// The order of the locals matters, as they are destroyed in reverse: the server and the sequence
// host first, then the log's subscription, the log, and last the panel that all of them use.
int Serve(const Options& options) {
    korvand::PanelEnvironment environment;
    environment.portName = options.port;
    korvand::HeadlessPanel daemon(std::move(environment), Say);
    // The limits are set before start() opens the port, so they are in place when the first
    // reading arrives.
    if (options.ovp) daemon.panel().setLimit(korvand::LimitKind::Voltage, {true, *options.ovp});
    if (options.ocp) daemon.panel().setLimit(korvand::LimitKind::Current, {true, *options.ocp});
    daemon.panel().setTripReadings(options.tripReadings);
    // Ended from the loop only: a request that comes during the start-up waits for it.
    if (!korvand::OnTerminationRequest(daemon, [&daemon] { daemon.exit(); })) {
        Say("cannot catch termination signals");
    }
    // Queued, because quit() has no effect before exec() runs: if the panel closes during the
    // start-up, the call waits for the loop and still ends the program.
    QObject::connect(&daemon, &korvand::HeadlessPanel::closed, QCoreApplication::instance(),
                     &QCoreApplication::quit, Qt::QueuedConnection);

    // Declared even when no log is wanted, since Unsubscribe below refers to it; without a file it
    // is neither opened nor subscribed.
    korvand::ReadingLog log;
    if (options.log) {
        // Reported from the writer's thread; one whole line per report.
        log.setReporter([path = *options.log](const korvand::LogReport& report) {
            if (report.kind == korvand::LogReport::Kind::Failed) {
                Say(korvand::LogFailureText("cannot write log file", path, report.reason) +
                    "; the rows are kept and written once it can be written");
            } else {
                Say("log file written again");
            }
        });
        // The log is opened before the port, so a file that cannot be opened ends the program
        // before anything reaches the device. Subscribing before start() also lets the log receive
        // the events of the start-up.
        try {
            static_cast<void>(log.open(*options.log));
        } catch (const korvand::LogError& error) {
            Say(error.what());
            return ExitFailure;
        }
        daemon.panel().subscribe(log);
    }
    // Unsubscribed however this ends: the log goes after the panel's last event.
    struct Unsubscribe {
        korvand::Panel& panel;
        korvand::ReadingLog& log;
        ~Unsubscribe() { panel.unsubscribe(log); }
    } unsubscribe{daemon.panel(), log};

    // Other failures of the start-up are said by the panel's guard and do not end the program;
    // only a port that cannot be opened does.
    try {
        daemon.start();
    } catch (const korvand::OpenError& error) {
        Say(OneLine(korvand::OpenFailureAdvice(error)));
        return ExitFailure;
    }

    // Found by the object name that HeadlessPanel's constructor gives its poll timer; renaming it
    // there makes every start end here.
    auto* pollTimer = daemon.findChild<QTimer*>(QStringLiteral("Timer1"));
    if (pollTimer == nullptr) {
        Say("the panel has no poll timer");
        return ExitFailure;
    }
    korvand::SequenceHost sequence(daemon.panel(), *pollTimer, options.scale, options.sequenceDir);
    korvand::ScpiServer server(daemon.panel(), options.scale, KORVAND_VERSION,
                               &sequence.programs());
    QString error;
    // Listening begins only after the port is open, so no client is served by a panel that failed
    // to start.
    if (!server.listen(options.listen, error)) {
        Say("cannot serve SCPI at " + options.listen.address.toString().toStdString() + ":" +
            std::to_string(options.listen.port) + ": " + error.toStdString());
        // Stops the timers and the worker without sending anything. The closed() that follows has
        // no loop to run in, so the status is returned directly.
        daemon.exit();
        return ExitFailure;
    }
    Say("serving SCPI at " + server.address().toStdString() + " on port " +
        korvand::PortLabel(options.port));

    // Runs until closed() leads to quit(), normally after a termination signal has called
    // daemon.exit().
    const int status = QCoreApplication::exec();
    // Clients go first, then the log is closed and tells how many rows it could not write.
    server.close();
    const korvand::LogLeft left = log.close();
    // The log receives events only when options.log is set, so the path can be dereferenced here.
    // Lost rows are said but do not change the exit status.
    if (left.unwritten > 0) {
        Say(korvand::LogFailureText(
            std::to_string(left.unwritten) + " rows could not be written to the log file",
            *options.log, left.reason));
    }
    return status;
}

// The command line is parsed before Qt is set up, so --help and usage errors end without an
// application object. qtArgc is declared before app because QCoreApplication keeps a reference to
// it.
int Run(int argc, char** argv) {
    Options options;
    if (const std::optional<int> status = Parse(argc, argv, options)) return *status;
    // Qt gets only the program name: the options above are all the program takes.
    int qtArgc = 1;
    QCoreApplication app(qtArgc, argv);
    return Serve(options);
}

}  // namespace

// The last stop for exceptions that Serve does not handle itself: they are said on one line and
// end with status 1, where an uncaught one would abort the process.
int main(int argc, char** argv) {
    try {
        return Run(argc, argv);
    } catch (const std::exception& error) {
        Say(error.what());
    } catch (...) {
        Say("an unknown error");
    }
    return ExitFailure;
}
