// Program start: reads the command line, builds the main window (which starts the panel) and runs
// the message loop until the window is closed.

#include <QApplication>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "Unit1.h"
#include "console.h"
#include "port_error.h"

namespace {

constexpr const char* Usage =
    "Usage: Project1 [--port PATH]\n"
    "Control panel for the Korvand bench power device on a serial line.\n"
    "\n"
    "  --port PATH  use the serial port PATH instead of com1\n"
    "  --help       show this help and exit\n"
    "  --version    show the version and exit\n";

struct Options {
    std::string port = korvand::DefaultPortName;
    bool help = false;
    bool version = false;
};

// Reads the command line before Qt sees it: nothing else is taken from the outside.
std::optional<Options> ParseOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "--help") == 0) {
            options.help = true;
        } else if (std::strcmp(arg, "--version") == 0) {
            options.version = true;
        } else if (std::strcmp(arg, "--port") == 0 && i + 1 < argc && argv[i + 1][0] != '\0') {
            options.port = argv[++i];
        } else {
            return std::nullopt;
        }
    }
    return options;
}

}  // namespace

int main(int argc, char** argv) {
    korvand::ConnectMessageStreams();
    const std::optional<Options> options = ParseOptions(argc, argv);
    if (!options) {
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
        std::fprintf(stderr, "Project1: cannot open port %s: %s\n", error.portName().c_str(),
                     error.reason().c_str());
        return 1;
    }
    form->show();
    return QApplication::exec();
}
