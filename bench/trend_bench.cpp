// What the trend costs:
//   - the panel's CPU time with the trend window open against closed: two Project1 offscreen,
//     each against a simulated device of its own, one started with --trend, measured over the
//     same stretch of time;
//   - resident memory of a full hour of history: 18,000 synthetic readings fed into a TrendModel
//     drawn by an open TrendWindow (offscreen), resident set before and after, in this process.
// Prints "figure<TAB>ours<TAB>reference<TAB>unit" rows.
//
//   korvand_trend_bench [PROJECT1]
// Settings: KORVAND_BENCH_TREND_SECONDS (60), KORVAND_BENCH_WARMUP_SECONDS (2).

#include <unistd.h>

#include <QApplication>
#include <QProcess>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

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

// User and system time of a process so far, in milliseconds.
double CpuMs(qint64 pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    // The name in brackets may hold spaces; the fields after it are plain.
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) throw std::runtime_error("cannot read the CPU time");
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double utime = 0;
    double stime = 0;
    // State is field 3; utime and stime are fields 14 and 15.
    for (int index = 3; index <= 15 && fields >> field; ++index) {
        if (index == 14) utime = std::stod(field);
        if (index == 15) stime = std::stod(field);
    }
    return (utime + stime) * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

korvand::ReadingDigits Digits(int voltageTenths, int currentTenths) {
    korvand::ReadingDigits digits{};
    for (std::size_t i = 4; i-- > 0;) {
        digits[i] = static_cast<std::uint8_t>(voltageTenths % 10);
        digits[i + 4] = static_cast<std::uint8_t>(currentTenths % 10);
        voltageTenths /= 10;
        currentTenths /= 10;
    }
    return digits;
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
        event.reading = Digits(120 + i % 100, 20 + i % 7);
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

void MeasurePanelCpu(const QString& project1, int seconds, int warmupSeconds) {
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
    start(plain, plainDevice, {});
    start(trend, trendDevice, {QStringLiteral("--trend")});
    std::this_thread::sleep_for(std::chrono::seconds(warmupSeconds));
    const auto running = [&] {
        return plain.state() == QProcess::Running && trend.state() == QProcess::Running;
    };
    if (!running()) throw std::runtime_error("Project1 ended early");
    const double plainStart = CpuMs(plain.processId());
    const double trendStart = CpuMs(trend.processId());
    const auto wallStart = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double plainEnd = CpuMs(plain.processId());
    const double trendEnd = CpuMs(trend.processId());
    const double wall = std::chrono::duration<double>(Clock::now() - wallStart).count();
    if (!running()) throw std::runtime_error("Project1 ended early");
    if (trendDevice.readingsSent() < 5u * static_cast<unsigned>(seconds) / 2u) {
        throw std::runtime_error("the trend's panel was not reading");
    }
    for (QProcess* process : {&plain, &trend}) {
        process->terminate();
        process->waitForFinished(20000);
    }
    PrintRow("trend window open, panel CPU time per second", (trendEnd - trendStart) / wall,
             (plainEnd - plainStart) / wall, "ms/s", 2);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 2) {
        std::fprintf(stderr, "usage: korvand_trend_bench [PROJECT1]\n");
        return 2;
    }
    const QString project1 = QString::fromLocal8Bit(argc == 2 ? argv[1] : KORVAND_PROJECT1);
    const int seconds = std::max(1, korvand::bench::EnvInt("KORVAND_BENCH_TREND_SECONDS", 60));
    const int warmup = korvand::bench::EnvInt("KORVAND_BENCH_WARMUP_SECONDS", 2);
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    try {
        MeasureHourOfHistory();
        MeasurePanelCpu(project1, seconds, warmup);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "trend_bench: %s\n", error.what());
        return 1;
    }
    return 0;
}
