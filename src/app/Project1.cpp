// Program start: reads the command line, builds the main window (which starts the panel) and runs
// the message loop until the window is closed or the program is asked to end.

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "Unit1.h"
#include "console.h"
#include "port_error.h"
#include "recording.h"
#include "termination.h"

namespace {

constexpr const char* Usage =
    "Usage: Project1 [--port PATH] [--trend] [--log FILE]\n"
    "Control panel for the Korvand bench power device on a serial line.\n"
    "\n"
    "  --port PATH  use the serial port PATH instead of com1\n"
    "  --trend      open the trend window at the start\n"
    "  --log FILE   log the readings to the CSV file FILE from the start (appends if it exists)\n"
    "  --help       show this help and exit\n"
    "  --version    show the version and exit\n"
    "\n"
#ifdef _WIN32
    "The port com1 is the first serial port, COM1; any COMn may be given with --port.\n";
#else
    "The port com1 is the first serial port, /dev/ttyS0 (comN is /dev/ttyS<N-1>).\n"
    "A USB serial adapter is best named by its link under /dev/serial/by-id/, which keeps\n"
    "its name when the adapter comes back as another /dev/ttyUSBn.\n";
#endif

struct Options {
    std::string port = korvand::DefaultPortName;
    bool trend = false;
    std::string log;
    bool help = false;
    bool version = false;
};

// Reads the command line before Qt sees it: nothing else is taken from the outside. wrong gets
// the argument that is not understood.
std::optional<Options> ParseOptions(int argc, char** argv, std::string& wrong) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "--help") == 0) {
            options.help = true;
        } else if (std::strcmp(arg, "--version") == 0) {
            options.version = true;
        } else if (std::strcmp(arg, "--port") == 0 && i + 1 < argc && argv[i + 1][0] != '\0') {
            options.port = argv[++i];
        } else if (std::strcmp(arg, "--trend") == 0) {
            options.trend = true;
        } else if (std::strcmp(arg, "--log") == 0 && i + 1 < argc && argv[i + 1][0] != '\0') {
            options.log = argv[++i];
        } else {
            wrong = arg;
            return std::nullopt;
        }
    }
    return options;
}

// The port cannot be opened: said on stderr and in a box, as a program started from a desktop
// icon (or a GUI program on Windows) has nobody reading its stderr. The window is never shown.
int ReportOpenFailure(const korvand::OpenError& error) {
    const std::unique_ptr<QMessageBox> box = korvand::OpenFailureBox(error);
    // A request to end the program closes the box, which ends it as OK does.
    static_cast<void>(korvand::CloseOnTerminationRequest(*box));
    std::fprintf(stderr, "Project1: cannot open port %s: %s\n", error.portName().c_str(),
                 error.reason().c_str());
    std::fflush(stderr);
    box->exec();
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    korvand::ConnectMessageStreams();
    std::string wrong;
    const std::optional<Options> options = ParseOptions(argc, argv, wrong);
    if (!options) {
        std::fprintf(stderr, "Project1: unrecognised argument \"%s\"\n", wrong.c_str());
        std::fputs(Usage, stderr);
        return 2;
    }
    if (options->help) {
        std::fputs(Usage, stdout);
        return 0;
    }
    if (options->version) {
        std::printf("Project1 %s\n", KORVAND_VERSION);
        return 0;
    }

    // Qt gets only the program name: the options above are all the program takes.
    int qtArgc = 1;
    QApplication app(qtArgc, argv);

    korvand::PanelEnvironment environment;
    environment.portName = options->port;
    std::optional<korvand::TForm1> form;
    try {
        form.emplace(std::move(environment));
    } catch (const korvand::OpenError& error) {
        return ReportOpenFailure(error);
    }
    // Without the handlers a signal still ends the program, only less tidily: nothing to report.
    static_cast<void>(korvand::CloseOnTerminationRequest(*form));
    form->show();
    korvand::Recording recording(*form);
    if (options->trend) recording.showTrend();
    if (!options->log.empty()) {
        // Started from the message loop, so that a request to end the program also ends the
        // error box of a file that cannot be opened.
        QTimer::singleShot(0, &recording, [&recording, path = options->log] {
            static_cast<void>(recording.startLog(path));
        });
    }
    return QApplication::exec();
}
