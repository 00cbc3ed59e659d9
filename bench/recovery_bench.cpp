// Link recovery: from the simulated device's return on a new pseudo-terminal (behind the same
// link, as a /dev/serial/by-id name stays) to the first reading an offscreen TForm1 shows after
// it. The panel tries the port once a retry period, so the retry period is the reference: the
// time is that period's phase at the return, plus opening, the start-up frames and the first
// poll's answer. The device stays away a little longer each time, so the returns fall at every
// phase of the retry timer. Prints "figure<TAB>ours<TAB>reference<TAB>unit" rows.
//
//   korvand_recovery_bench [CYCLES]    (default: $KORVAND_BENCH_RECOVERIES, else 20)

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "Unit1.h"
#include "bench_support.h"
#include "device_simulator.h"

namespace {

using korvand::bench::Clock;
using korvand::bench::Percentile;
using korvand::bench::PrintRow;
using namespace std::chrono_literals;

// When each reading was shown, and how many had been shown at each loss.
class ShownTimes : public korvand::PanelListener {
public:
    void panelEvent(const korvand::PanelEvent& event) override {
        if (event.kind == korvand::PanelEventKind::Reading) times.push_back(Clock::now());
        if (event.kind == korvand::PanelEventKind::Link && event.detail != "back") {
            atLoss.push_back(times.size());
        }
    }
    std::vector<Clock::time_point> times;
    std::vector<std::size_t> atLoss;
};

// Runs the event loop (also inside a box's loop) until done() holds; false after limit.
template <class Done>
bool RunUntil(Done done, std::chrono::seconds limit = 10s) {
    const auto end = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > end) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const int cycles =
        argc > 1 ? std::atoi(argv[1]) : korvand::bench::EnvInt("KORVAND_BENCH_RECOVERIES", 20);
    if (cycles < 1) {
        std::fprintf(stderr, "recovery_bench: at least one cycle\n");
        return 2;
    }
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    try {
        QTemporaryDir dir;
        if (!dir.isValid()) throw std::runtime_error("no temporary folder");
        std::atomic<std::int64_t> returnedAt{0};
        korvand::sim::SimOptions options;
        options.link = QDir(dir.path()).filePath(QStringLiteral("device")).toStdString();
        options.onReturn = [&returnedAt](const std::string&) {
            returnedAt = Clock::now().time_since_epoch().count();
        };
        korvand::sim::DeviceSimulator device(options);
        korvand::PanelEnvironment environment;
        environment.portName = options.link;
        korvand::TForm1 form(std::move(environment));
        ShownTimes shown;
        form.panel().subscribe(shown);
        form.show();

        std::vector<double> seconds;
        for (int i = 0; i < cycles; ++i) {
            const std::size_t before = shown.times.size();
            if (!RunUntil([&] { return shown.times.size() >= before + 2; })) {
                throw std::runtime_error("no readings before a vanish");
            }
            // Away 1.5 s plus a step of the retry period each time: every phase is met.
            const auto away = 1500ms + (i * 1000ms) / cycles;
            const std::size_t returns = device.returns();
            device.vanishFor(std::chrono::duration_cast<std::chrono::milliseconds>(away));
            const std::size_t losses = shown.atLoss.size();
            // The loss box runs its own loop until the link is back, and closes by itself.
            if (!RunUntil([&] { return shown.atLoss.size() > losses; })) {
                throw std::runtime_error("the loss went unnoticed");
            }
            const std::size_t atLoss = shown.atLoss.back();
            if (!RunUntil([&] {
                    return device.returns() > returns && shown.times.size() > atLoss;
                })) {
                throw std::runtime_error("no reading after the return");
            }
            const Clock::time_point back{Clock::duration(returnedAt.load())};
            seconds.push_back(std::chrono::duration<double>(shown.times[atLoss] - back).count());
        }
        form.panel().unsubscribe(shown);
        const double period = std::chrono::duration<double>(korvand::Panel::RetryPeriod).count();
        PrintRow("link recovery, return to first reading shown, median", Percentile(seconds, 0.5),
                 period, "s", 3);
        PrintRow("link recovery, return to first reading shown, 99th percentile",
                 Percentile(seconds, 0.99), period, "s", 3);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "recovery_bench: %s\n", error.what());
        return 1;
    }
    return 0;
}
