// What the trend costs:
//   - the panel's CPU time with the trend window open against closed. Each round starts two
//     Project1 offscreen, each against a simulated device of its own, one with --trend (the
//     window at its default size and span), the other without; after a warm-up both are measured
//     over the same stretch of time, as the scheduler's on-CPU time of all their threads. The
//     two are started in turn, trend first in every other round. The figure is the round with
//     the median ratio (open over closed), beside the lowest and the highest ratio of all rounds;
//   - resident memory of a full hour of history: 18,000 synthetic readings fed into a TrendModel
//     drawn by an open TrendWindow (offscreen), resident set before and after, in this process.
// Prints "figure<TAB>ours<TAB>reference<TAB>unit" rows; each round's figures go to stderr.
//
//   korvand_trend_bench [PROJECT1]
// Settings: KORVAND_BENCH_TREND_ROUNDS (5), KORVAND_BENCH_TREND_SECONDS (20, per round),
// KORVAND_BENCH_WARMUP_SECONDS (2).

#include <QApplication>
#include <QProcess>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "device_simulator.h"
#include "trend_model.h"
#include "trend_window.h"

namespace {

using korvand::bench::Clock;
using korvand::bench::PrintRow;
using namespace std::chrono_literals;

// One field of /proc/self/status (or another process's), in MiB.
double StatusMiB(const std::string& process, const char* field) {
    std::ifstream status("/proc/" + process + "/status");
    const std::string key = std::string(field) + ":";
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(key, 0) == 0) {
            std::istringstream fields(line.substr(key.size()));
            double kib = 0;
            fields >> kib;
            return kib / 1024.0;
        }
    }
    throw std::runtime_error(std::string("no ") + field + " for process " + process);
}

void MeasureHourOfHistory() {
    const auto now = std::chrono::system_clock::now();
    korvand::TrendModel model;
    korvand::TrendWindow window(model, [now] { return now; });
    window.resize(window.sizeHint());
    window.show();
    QApplication::processEvents();
    window.grab();
    const double before = StatusMiB("self", "VmRSS");

    const int readings = static_cast<int>(korvand::TrendModel::DefaultPointCapacity);
    for (int i = 0; i < readings; ++i) {
        korvand::PanelEvent event;
        event.at = now - (readings - 1 - i) * 200ms;
        event.outputOn = 1;
        event.voltageSetPoint = 120 + i / 3000;
        event.currentSetPoint = 20;
        if (i % 3000 == 0) {
            event.kind = korvand::PanelEventKind::SetPoint;
            model.panelEvent(event);
            window.panelEvent(event);
        }
        event.kind = korvand::PanelEventKind::Reading;
        event.reading = korvand::sim::TenthsReading(120 + i % 100, 20 + i % 7);
        model.panelEvent(event);
        window.panelEvent(event);
    }
    for (const korvand::TrendSpan span : {korvand::TrendSpan::OneMinute,
                                          korvand::TrendSpan::TenMinutes,
                                          korvand::TrendSpan::OneHour}) {
        window.setSpan(span);
        QApplication::processEvents();
        window.grab();
    }
    if (model.pointCount() != korvand::TrendModel::DefaultPointCapacity) {
        throw std::runtime_error("the history does not hold an hour");
    }
    PrintRow("trend history of one hour, resident memory", StatusMiB("self", "VmRSS"), before,
             "MiB", 1);
}

// One round's CPU time per second of wall time, in milliseconds.
struct Round {
    double trendOpen = 0.0;
    double trendClosed = 0.0;
    double ratio() const { return trendOpen / trendClosed; }
};

Round MeasureRound(const QString& project1, int seconds, int warmupSeconds, bool trendFirst) {
    korvand::sim::DeviceSimulator plainDevice;
    korvand::sim::DeviceSimulator trendDevice;
    const auto start = [&](QProcess& process, korvand::sim::DeviceSimulator& device,
                           QStringList arguments) {
        process.setProcessChannelMode(QProcess::ForwardedChannels);
        process.start(project1, QStringList{QStringLiteral("--port"),
                                            QString::fromStdString(device.slavePath())} +
                                    arguments);
        if (!process.waitForStarted(20000)) throw std::runtime_error("cannot start Project1");
    };
    QProcess plain;
    QProcess trend;
    if (trendFirst) start(trend, trendDevice, {QStringLiteral("--trend")});
    start(plain, plainDevice, {});
    if (!trendFirst) start(trend, trendDevice, {QStringLiteral("--trend")});
    std::this_thread::sleep_for(std::chrono::seconds(warmupSeconds));
    const auto running = [&] {
        return plain.state() == QProcess::Running && trend.state() == QProcess::Running;
    };
    if (!running()) throw std::runtime_error("Project1 ended early");
    const auto plainPid = static_cast<int>(plain.processId());
    const auto trendPid = static_cast<int>(trend.processId());
    const std::size_t plainReadings = plainDevice.readingsSent();
    const std::size_t trendReadings = trendDevice.readingsSent();
    const double plainStart = korvand::bench::CpuNanos(plainPid);
    const double trendStart = korvand::bench::CpuNanos(trendPid);
    const auto wallStart = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double plainEnd = korvand::bench::CpuNanos(plainPid);
    const double trendEnd = korvand::bench::CpuNanos(trendPid);
    const double wall = std::chrono::duration<double>(Clock::now() - wallStart).count();
    if (!running()) throw std::runtime_error("Project1 ended early");
    // Both panels read all along, at about 5 readings a second.
    const auto enough = 5u * static_cast<unsigned>(seconds) / 2u;
    if (plainDevice.readingsSent() - plainReadings < enough ||
        trendDevice.readingsSent() - trendReadings < enough) {
        throw std::runtime_error("a panel was not reading");
    }
    for (QProcess* process : {&plain, &trend}) {
        process->terminate();
        process->waitForFinished(20000);
    }
    return Round{(trendEnd - trendStart) / 1e6 / wall, (plainEnd - plainStart) / 1e6 / wall};
}

void MeasurePanelCpu(const QString& project1, int rounds, int seconds, int warmupSeconds) {
    std::vector<Round> measured;
    for (int i = 0; i < rounds; ++i) {
        measured.push_back(MeasureRound(project1, seconds, warmupSeconds, i % 2 == 1));
        const Round& round = measured.back();
        std::fprintf(stderr,
                     "trend_bench: round %d, trend open %.3f ms/s, closed %.3f ms/s, %.2fx\n",
                     i + 1, round.trendOpen, round.trendClosed, round.ratio());
    }
    std::sort(measured.begin(), measured.end(),
              [](const Round& a, const Round& b) { return a.ratio() < b.ratio(); });
    // The upper middle one for an even count.
    const Round& median = measured[measured.size() / 2];
    PrintRow("trend window open, panel CPU time per second, median round", median.trendOpen,
             median.trendClosed, "ms/s", 3);
    PrintRow("trend CPU ratio open/closed, lowest round", measured.front().ratio(), 1.0, "x", 2);
    PrintRow("trend CPU ratio open/closed, highest round", measured.back().ratio(), 1.0, "x", 2);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 2) {
        std::fprintf(stderr, "usage: korvand_trend_bench [PROJECT1]\n");
        return 2;
    }
    const QString project1 = QString::fromLocal8Bit(argc == 2 ? argv[1] : KORVAND_PROJECT1);
    const int rounds = std::max(1, korvand::bench::EnvInt("KORVAND_BENCH_TREND_ROUNDS", 5));
    const int seconds = std::max(1, korvand::bench::EnvInt("KORVAND_BENCH_TREND_SECONDS", 20));
    const int warmup = korvand::bench::EnvInt("KORVAND_BENCH_WARMUP_SECONDS", 2);
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    try {
        MeasureHourOfHistory();
        MeasurePanelCpu(project1, rounds, seconds, warmup);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "trend_bench: %s\n", error.what());
        return 1;
    }
    return 0;
}
