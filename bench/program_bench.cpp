// The program at work, as the device and the system see it. Project1 runs offscreen against the
// simulated device in this process, next to the floor of any Qt panel (bare_qt) started at the
// same time:
//   - cadence at the device: the poll period, and the span of one tick's three frames;
//   - cost of running: CPU time per second of wall time after a warm-up, and peak resident
//     memory (VmHWM), for both programs; per tick, the wake-ups of the main (UI) thread and of
//     the other threads, and then, counted by strace, their system calls;
//   - start to the first frame on the line, next to the bare window's start to its event loop.
// Prints "figure<TAB>ours<TAB>reference<TAB>unit" rows.
//
//   korvand_program_bench [PROJECT1 BARE_QT]
// Settings: KORVAND_BENCH_RUN_SECONDS (60), KORVAND_BENCH_WARMUP_SECONDS (2),
// KORVAND_BENCH_STARTS (5), KORVAND_BENCH_TRACE_SECONDS (10 per thread group; 0: no strace).

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "child_process.h"
#include "device_simulator.h"
#include "thread_counts.h"

namespace {

using korvand::bench::Child;
using korvand::bench::ChildEnvironment;
using korvand::bench::Clock;
using korvand::bench::CpuNanos;
using korvand::bench::Percentile;
using korvand::bench::PrintRow;
using Millis = std::chrono::duration<double, std::milli>;

// Fourteen bytes (poll 4, set current 5, set voltage 5) of ten bit times each at 28800 baud.
constexpr double TickWireMs = 14.0 * 10.0 / 28800.0 * 1000.0;
constexpr double PollPeriodMs = 200.0;

// Peak resident set of the process, in MiB.
double PeakResidentMiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            std::istringstream fields(line.substr(6));
            double kib = 0;
            fields >> kib;
            return kib / 1024.0;
        }
    }
    throw std::runtime_error("no VmHWM for process " + std::to_string(pid));
}

struct StartTimes {
    std::vector<double> firstFrameMs;
    std::vector<double> bareReadyMs;
};

StartTimes MeasureStarts(ChildEnvironment& environment, const std::string& project1,
                         const std::string& bare, int starts) {
    StartTimes times;
    for (int i = 0; i < starts; ++i) {
        {
            korvand::sim::DeviceSimulator sim;
            const auto spawned = Clock::now();
            Child panel(environment, project1, {"--port", sim.slavePath()}, Child::Pipe::None);
            if (!sim.waitForFrames(1, std::chrono::seconds(20))) {
                throw std::runtime_error("Project1 sent no frame");
            }
            times.firstFrameMs.push_back(Millis(sim.frames().front().at - spawned).count());
        }
        {
            const auto spawned = Clock::now();
            Child window(environment, bare, {}, Child::Pipe::Out);
            if (!window.waitForLine(std::chrono::seconds(20))) {
                throw std::runtime_error("bare_qt did not start");
            }
            times.bareReadyMs.push_back(Millis(Clock::now() - spawned).count());
        }
    }
    return times;
}

struct Cost {
    double cpuMsPerSecond = 0;
    double peakMiB = 0;
};

// Per tick of a program's 200 ms timer: wake-ups and system calls of its main (UI) thread and of
// all its other threads together (Project1: the receive worker).
struct TickCounts {
    double uiWakeUps = 0;
    double otherWakeUps = 0;
    std::map<std::string, double> uiCalls;
    std::map<std::string, double> otherCalls;
};

struct RunFigures {
    Cost panel;
    Cost bare;
    TickCounts panelTick;
    TickCounts bareTick;
    bool callsCounted = false;
    std::vector<korvand::sim::ReceivedFrame> frames;
};

// Polls the device received between from and to: Project1's ticks.
double PollsBetween(const korvand::sim::DeviceSimulator& sim, Clock::time_point from,
                    Clock::time_point to) {
    double polls = 0;
    for (const korvand::sim::ReceivedFrame& frame : sim.frames()) {
        if (frame.bytes[1] == korvand::CmdPoll && frame.at >= from && frame.at < to) ++polls;
    }
    return polls;
}

// Wake-ups so far of a process's main thread (first) and of its other threads together.
std::pair<long long, long long> WakeUpsSoFar(pid_t pid, const std::vector<pid_t>& tids) {
    std::pair<long long, long long> wakeUps{0, 0};
    for (const pid_t tid : tids) {
        (tid == pid ? wakeUps.first : wakeUps.second) += korvand::bench::WakeUps(pid, tid);
    }
    return wakeUps;
}

RunFigures MeasureRun(ChildEnvironment& environment, const std::string& project1,
                      const std::string& bare, int seconds, int warmupSeconds, int traceSeconds) {
    korvand::sim::DeviceSimulator sim;
    Child panel(environment, project1, {"--port", sim.slavePath()}, Child::Pipe::None);
    Child window(environment, bare, {}, Child::Pipe::None);
    std::this_thread::sleep_for(std::chrono::seconds(warmupSeconds));
    if (!panel.alive() || !window.alive()) throw std::runtime_error("a program ended early");
    const std::vector<pid_t> panelThreads = korvand::bench::ThreadIds(panel.pid());
    const std::vector<pid_t> bareThreads = korvand::bench::ThreadIds(window.pid());
    const auto panelWakeStart = WakeUpsSoFar(panel.pid(), panelThreads);
    const auto bareWakeStart = WakeUpsSoFar(window.pid(), bareThreads);
    const double panelStart = CpuNanos(panel.pid());
    const double bareStart = CpuNanos(window.pid());
    const auto wallStart = Clock::now();

    std::this_thread::sleep_for(std::chrono::seconds(seconds));

    if (!panel.alive() || !window.alive()) throw std::runtime_error("a program ended early");
    const double panelEnd = CpuNanos(panel.pid());
    const double bareEnd = CpuNanos(window.pid());
    const auto panelWakeEnd = WakeUpsSoFar(panel.pid(), panelThreads);
    const auto bareWakeEnd = WakeUpsSoFar(window.pid(), bareThreads);
    const auto wallEnd = Clock::now();
    const double wallSeconds = std::chrono::duration<double>(wallEnd - wallStart).count();
    RunFigures figures;
    figures.panel = {(panelEnd - panelStart) / 1e6 / wallSeconds, PeakResidentMiB(panel.pid())};
    figures.bare = {(bareEnd - bareStart) / 1e6 / wallSeconds, PeakResidentMiB(window.pid())};
    const double panelTicks = std::max(PollsBetween(sim, wallStart, wallEnd), 1.0);
    const double bareTicks = wallSeconds * 1000.0 / PollPeriodMs;
    figures.panelTick.uiWakeUps =
        static_cast<double>(panelWakeEnd.first - panelWakeStart.first) / panelTicks;
    figures.panelTick.otherWakeUps =
        static_cast<double>(panelWakeEnd.second - panelWakeStart.second) / panelTicks;
    figures.bareTick.uiWakeUps =
        static_cast<double>(bareWakeEnd.first - bareWakeStart.first) / bareTicks;
    figures.bareTick.otherWakeUps =
        static_cast<double>(bareWakeEnd.second - bareWakeStart.second) / bareTicks;
    figures.frames = sim.frames();

    // Tracing slows what it traces, so the calls are counted after the CPU time, one thread
    // group at a time.
    if (traceSeconds > 0 && korvand::bench::SyscallCount::available()) {
        const auto panelTicksBetween = [&sim](Clock::time_point from, Clock::time_point to) {
            return PollsBetween(sim, from, to);
        };
        const auto bareTicksBetween = [](Clock::time_point from, Clock::time_point to) {
            return Millis(to - from).count() / PollPeriodMs;
        };
        const std::vector<pid_t> panelOthers(panelThreads.begin() + 1, panelThreads.end());
        const std::vector<pid_t> bareOthers(bareThreads.begin() + 1, bareThreads.end());
        try {
            figures.panelTick.uiCalls =
                korvand::bench::CallsPerTick({panel.pid()}, traceSeconds, panelTicksBetween);
            figures.panelTick.otherCalls =
                korvand::bench::CallsPerTick(panelOthers, traceSeconds, panelTicksBetween);
            figures.bareTick.uiCalls =
                korvand::bench::CallsPerTick({window.pid()}, traceSeconds, bareTicksBetween);
            figures.bareTick.otherCalls =
                korvand::bench::CallsPerTick(bareOthers, traceSeconds, bareTicksBetween);
            figures.callsCounted = true;
        } catch (const std::runtime_error& error) {
            // A machine that forbids tracing still gets every other figure.
            std::fprintf(stderr, "program_bench: system calls not counted: %s\n", error.what());
        }
    } else if (traceSeconds > 0) {
        std::fprintf(stderr, "program_bench: no strace here, so no system call counts\n");
    }
    if (!panel.alive() || !window.alive()) throw std::runtime_error("a program ended early");
    return figures;
}

void PrintTickCounts(const RunFigures& run) {
    PrintRow("UI thread wake-ups per tick", run.panelTick.uiWakeUps, run.bareTick.uiWakeUps,
             "per tick", 2);
    PrintRow("other threads' wake-ups per tick", run.panelTick.otherWakeUps, run.bareTick.uiWakeUps,
             "per tick", 2);
    if (!run.callsCounted) return;
    PrintRow("UI thread system calls per tick", korvand::bench::Total(run.panelTick.uiCalls),
             korvand::bench::Total(run.bareTick.uiCalls), "per tick", 2);
    PrintRow("other threads' system calls per tick",
             korvand::bench::Total(run.panelTick.otherCalls),
             korvand::bench::Total(run.bareTick.uiCalls), "per tick", 2);
    std::fprintf(stderr,
                 "program_bench: system calls per tick: Project1 UI thread: %s; its other "
                 "threads: %s; bare window main thread: %s; its other threads: %s\n",
                 korvand::bench::Listed(run.panelTick.uiCalls).c_str(),
                 korvand::bench::Listed(run.panelTick.otherCalls).c_str(),
                 korvand::bench::Listed(run.bareTick.uiCalls).c_str(),
                 korvand::bench::Listed(run.bareTick.otherCalls).c_str());
}

void PrintCadence(const std::vector<korvand::sim::ReceivedFrame>& frames) {
    std::vector<double> periods;
    std::vector<double> spans;
    const korvand::sim::ReceivedFrame* lastPoll = nullptr;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        if (frames[i].bytes[1] != korvand::CmdPoll) continue;
        if (lastPoll != nullptr) periods.push_back(Millis(frames[i].at - lastPoll->at).count());
        lastPoll = &frames[i];
        // A tick is poll, set current, set voltage; the poll's four bytes come in one write, so
        // its completion is also the arrival of its first byte.
        if (i + 2 < frames.size() && frames[i + 1].bytes[1] == korvand::CmdSetCurrent &&
            frames[i + 2].bytes[1] == korvand::CmdSetVoltage) {
            spans.push_back(Millis(frames[i + 2].at - frames[i].at).count());
        }
    }
    if (periods.size() < 100) {
        std::fprintf(stderr, "program_bench: only %zu poll periods (100 wanted)\n", periods.size());
    }
    PrintRow("poll period, median", Percentile(periods, 0.5), PollPeriodMs, "ms", 2);
    PrintRow("poll period, 1st percentile", Percentile(periods, 0.01), PollPeriodMs, "ms", 2);
    PrintRow("poll period, 99th percentile", Percentile(periods, 0.99), PollPeriodMs, "ms", 2);
    PrintRow("poll periods measured", static_cast<double>(periods.size()), 100, "ticks", 0);
    PrintRow("tick span (poll to set voltage), median", Percentile(spans, 0.5), TickWireMs, "ms",
             3);
    PrintRow("tick span (poll to set voltage), 99th percentile", Percentile(spans, 0.99),
             TickWireMs, "ms", 3);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 1 && argc != 3) {
        std::fprintf(stderr, "usage: korvand_program_bench [PROJECT1 BARE_QT]\n");
        return 2;
    }
    const std::string project1 = argc == 3 ? argv[1] : KORVAND_PROJECT1;
    const std::string bare = argc == 3 ? argv[2] : KORVAND_BARE_QT;
    const int seconds = std::max(1, korvand::bench::EnvInt("KORVAND_BENCH_RUN_SECONDS", 60));
    const int warmup = korvand::bench::EnvInt("KORVAND_BENCH_WARMUP_SECONDS", 2);
    const int starts = std::max(1, korvand::bench::EnvInt("KORVAND_BENCH_STARTS", 5));
    const int traceSeconds = korvand::bench::EnvInt("KORVAND_BENCH_TRACE_SECONDS", 10);
    try {
        ChildEnvironment environment;
        const StartTimes times = MeasureStarts(environment, project1, bare, starts);
        const RunFigures run =
            MeasureRun(environment, project1, bare, seconds, warmup, traceSeconds);
        PrintCadence(run.frames);
        PrintRow("CPU time per second of running", run.panel.cpuMsPerSecond,
                 run.bare.cpuMsPerSecond, "ms/s", 3);
        PrintTickCounts(run);
        PrintRow("peak resident memory (VmHWM)", run.panel.peakMiB, run.bare.peakMiB, "MiB", 1);
        PrintRow("start to first frame, median", Percentile(times.firstFrameMs, 0.5),
                 Percentile(times.bareReadyMs, 0.5), "ms", 1);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "program_bench: %s\n", error.what());
        return 1;
    }
    return 0;
}
