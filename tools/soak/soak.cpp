// korvand-soak: the panel's own window, offscreen, on a serial line for a long run at the normal
// poll cadence. Reports what the panel showed and what the run cost it; scripts/soak.sh starts
// the device on the other end and compares.

#include <sys/resource.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QEventLoop>
#include <QMessageBox>
#include <QSlider>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "Unit1.h"
#include "port_error.h"

namespace {

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

constexpr const char* Usage =
    "Usage: korvand-soak --port PATH [--minutes M]\n"
    "Runs the panel window offscreen on PATH for M minutes (default 30, decimals allowed), then\n"
    "prints key=value lines: readings shown, resident memory and CPU time of this process.\n";

// Readings come in from the first polls on; the figures start once this many were shown, so that
// the start-up's one-off allocations do not count as growth.
constexpr std::size_t WarmUpReadings = 25;
constexpr int WarmUpLimitMs = 30000;
// The operator's pace: the voltage set-point moves one step this often, so the display changes.
constexpr int WalkPeriodMs = 1000;
constexpr int SamplePeriodMs = 10000;
// After the last poll the device's answer is on the line within milliseconds.
constexpr int QuietMs = 1000;

struct Options {
    std::string port;
    double minutes = 30;
};

std::optional<Options> ParseOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--port" && i + 1 < argc) {
            options.port = argv[++i];
        } else if (arg == "--minutes" && i + 1 < argc) {
            char* end = nullptr;
            options.minutes = std::strtod(argv[++i], &end);
            if (end == argv[i] || *end != '\0' || !(options.minutes > 0)) return std::nullopt;
        } else {
            return std::nullopt;
        }
    }
    if (options.port.empty()) return std::nullopt;
    return options;
}

std::size_t ResidentKiB() {
    std::ifstream file("/proc/self/statm");
    std::size_t size = 0;
    std::size_t resident = 0;
    file >> size >> resident;
    return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)) / 1024;
}

// Every thread of this process: the UI thread, the receive worker and Qt's own.
Seconds CpuTime() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& value) {
        return static_cast<double>(value.tv_sec) + static_cast<double>(value.tv_usec) / 1e6;
    };
    return Seconds(seconds(usage.ru_utime) + seconds(usage.ru_stime));
}

void RunEventsFor(int milliseconds) {
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

void RunEventsUntil(const std::function<bool()>& done, int limitMs) {
    const auto until = Clock::now() + std::chrono::milliseconds(limitMs);
    while (!done() && Clock::now() < until) RunEventsFor(50);
}

}  // namespace

int main(int argc, char** argv) {
    const std::optional<Options> options = ParseOptions(argc, argv);
    if (!options) {
        std::fputs(Usage, stderr);
        return 2;
    }
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    QApplication::setQuitOnLastWindowClosed(false);

    korvand::PanelEnvironment environment;
    environment.portName = options->port;
    std::optional<korvand::TForm1> form;
    try {
        form.emplace(std::move(environment));
    } catch (const korvand::OpenError& error) {
        std::fprintf(stderr, "korvand-soak: %s\n", error.what());
        return 1;
    }
    form->show();

    // Nobody is at the panel: an error box is counted and answered, so the run goes on.
    std::size_t errorBoxes = 0;
    QTimer boxes;
    QObject::connect(&boxes, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || !box->isVisible()) return;
        ++errorBoxes;
        std::fprintf(stderr, "korvand-soak: error box: %s\n", box->text().toUtf8().constData());
        if (QAbstractButton* ok = box->button(QMessageBox::Ok)) ok->click();
    });
    boxes.start(500);

    // The current limit at its top, so that each voltage step shows on the display.
    auto* voltage = form->findChild<QSlider*>(QStringLiteral("voltage"));
    auto* tok = form->findChild<QSlider*>(QStringLiteral("tok"));
    tok->setSliderPosition(tok->maximum());
    QTimer walk;
    QObject::connect(&walk, &QTimer::timeout, [voltage] {
        voltage->setSliderPosition(voltage->value() == voltage->maximum() ? 0
                                                                          : voltage->value() + 1);
    });
    walk.start(WalkPeriodMs);

    RunEventsUntil([&] { return form->panel().readingsShown() >= WarmUpReadings; }, WarmUpLimitMs);
    const std::size_t shownAtStart = form->panel().readingsShown();
    const std::size_t residentStart = ResidentKiB();
    std::size_t residentPeak = residentStart;
    const Seconds cpuStart = CpuTime();
    const auto wallStart = Clock::now();

    QTimer sample;
    QObject::connect(&sample, &QTimer::timeout,
                     [&] { residentPeak = std::max(residentPeak, ResidentKiB()); });
    sample.start(SamplePeriodMs);
    const auto runFor = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::duration<double, std::ratio<60>>(options->minutes));
    RunEventsFor(static_cast<int>(runFor.count()));

    const Seconds cpu = CpuTime() - cpuStart;
    const Seconds wall = Clock::now() - wallStart;
    const std::size_t residentEnd = ResidentKiB();
    residentPeak = std::max(residentPeak, residentEnd);
    sample.stop();
    walk.stop();

    // Closing stops the polls; the last one's answer arrives, is read and shown within the quiet
    // time, and nothing comes after it.
    form->close();
    RunEventsFor(QuietMs);
    const std::size_t shown = form->panel().readingsShown();
    form.reset();

    std::printf("readings_shown=%zu\n", shown);
    std::printf("readings_shown_at_start=%zu\n", shownAtStart);
    std::printf("error_boxes=%zu\n", errorBoxes);
    std::printf("rss_start_kib=%zu\n", residentStart);
    std::printf("rss_end_kib=%zu\n", residentEnd);
    std::printf("rss_peak_kib=%zu\n", residentPeak);
    std::printf("cpu_seconds=%.3f\n", cpu.count());
    std::printf("wall_seconds=%.3f\n", wall.count());
    std::printf("cpu_percent=%.3f\n", 100.0 * cpu.count() / wall.count());
    return 0;
}
