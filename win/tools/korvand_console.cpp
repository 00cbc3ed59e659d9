// korvand_console: the panel's start-up and a few poll ticks on a serial port, without a window,
// printing every reading the device sends back. For checking a port and a device on Windows.
// It runs the panel's own logic; only the window is missing.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "frames.h"
#include "headless_panel.h"
#include "panel.h"
#include "port.h"
#include "port_error.h"
#include "slider.h"

namespace {

constexpr const char* Usage =
    "Usage: korvand_console [--port NAME] [--voltage V] [--current I] [--ticks N]\n"
    "Opens the port (default com1), sets it up as the panel does, sends the set-points\n"
    "(0 to 255, default 0), then N poll ticks 200 ms apart (default 5), and prints each\n"
    "reading received. Exit status 0 when at least one reading came, 1 when none did,\n"
    "2 for a bad option, 3 when the port cannot be opened or written.\n";

struct Options {
    std::string port = korvand::DefaultPortName;
    unsigned voltage = 0;
    unsigned current = 0;
    unsigned ticks = 5;
};

bool ParseNumber(const char* text, unsigned high, unsigned& value) {
    char* end = nullptr;
    const unsigned long parsed = std::strtoul(text, &end, 10);
    if (*text == '\0' || *end != '\0' || parsed > high) {
        return false;
    }
    value = static_cast<unsigned>(parsed);
    return true;
}

bool Parse(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view option = argv[i];
        if (i + 1 >= argc) {
            return false;
        }
        const char* value = argv[++i];
        if (option == "--port") {
            options.port = value;
        } else if (option == "--voltage") {
            if (!ParseNumber(value, 255, options.voltage)) return false;
        } else if (option == "--current") {
            if (!ParseNumber(value, 255, options.current)) return false;
        } else if (option == "--ticks") {
            if (!ParseNumber(value, 1000, options.ticks)) return false;
        } else {
            return false;
        }
    }
    return true;
}

// Readings come on the worker thread; printing is the one thing done with them.
class Printer {
public:
    void show(const korvand::ReadingDigits& d) {
        std::lock_guard lock(m_mutex);
        ++m_count;
        std::printf("reading %u%u%u.%u V %u%u%u.%u A\n", d[0], d[1], d[2], d[3], d[4], d[5], d[6],
                    d[7]);
        std::fflush(stdout);
    }
    unsigned count() {
        std::lock_guard lock(m_mutex);
        return m_count;
    }

private:
    std::mutex m_mutex;
    unsigned m_count = 0;
};

// What the window would show is not needed: the readings are printed as they come.

}  // namespace

int main(int argc, char** argv) {
    // The system's reasons it prints are UTF-8.
    korvand::UseUtf8Console();
    Options options;
    if (!Parse(argc, argv, options)) {
        std::fputs(Usage, stderr);
        return 2;
    }
    Printer printer;
    korvand::PlainSlider voltage;
    korvand::PlainSlider tok;
    voltage.setPosition(static_cast<int>(options.voltage));
    tok.setPosition(static_cast<int>(options.current));
    korvand::testing::HeadlessView view;
    korvand::testing::UiQueue ui;
    korvand::testing::ReadingsShown shown([&printer](const korvand::ReadingDigits& d) {
        printer.show(d);
    });
    korvand::PanelEnvironment environment;
    environment.portName = options.port;
    environment.postToUi = ui.poster();
    try {
        korvand::Panel panel(voltage, tok, view, std::move(environment));
        panel.subscribe(shown);
        panel.FormCreate();
        std::printf("opened %s\n", options.port.c_str());
        std::fflush(stdout);
        for (unsigned tick = 0; tick < options.ticks; ++tick) {
            panel.Timer1Timer();
            // The main thread is the panel's UI thread: it shows what the worker posted.
            const auto tickEnd = std::chrono::steady_clock::now() + korvand::Panel::PollPeriod;
            while (std::chrono::steady_clock::now() < tickEnd) {
                ui.drain();
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        // The panel stops and joins its worker here, before the port goes.
    } catch (const korvand::OpenError& error) {
        std::fprintf(stderr, "korvand_console: cannot open %s: %s\n", error.portName().c_str(),
                     error.reason().c_str());
        return 3;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "korvand_console: %s\n", error.what());
        return 3;
    }
    const unsigned readings = printer.count();
    std::printf("%u readings received\n", readings);
    return readings > 0 ? 0 : 1;
}
