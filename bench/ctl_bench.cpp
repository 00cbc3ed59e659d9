// korvandctl as a script uses it: `korvandctl --port LINE read` from its start to its exit, against
// the simulated device in this process. Next to it, in the same run and interleaved, the same
// program's `--help` (start, command line, print, exit): the floor of any run of the program.
// The 99th percentile is set against the 200 ms poll period, the time the panel takes to show a
// reading anyway.
// Prints "figure<TAB>ours<TAB>reference<TAB>unit" rows.
//
//   korvand_ctl_bench [KORVANDCTL]
// Settings: KORVAND_BENCH_CTL_RUNS (200), runs of each command timed.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_support.h"
#include "device_simulator.h"
#include "unique_fd.h"

extern char** environ;

namespace {

using korvand::bench::Clock;
using korvand::bench::Percentile;
using korvand::bench::PrintRow;
using korvand::UniqueFd;
using Millis = std::chrono::duration<double, std::milli>;

constexpr double PollPeriodMs = 200.0;
// Far beyond a run; only a hung program meets it.
constexpr std::chrono::seconds RunLimit{10};

struct Run {
    double ms = 0;
    int status = -1;
    std::string out;
};

std::runtime_error SystemError(const char* what, int error) {
    return std::runtime_error(std::string(what) + ": " + std::strerror(error));
}

// Runs program to its exit, its standard output on a pipe, its standard error this program's.
// The time runs from just before the spawn to the child's reaping.
Run TimeRun(const std::string& program, const std::vector<std::string>& arguments) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) throw SystemError("pipe2", errno);
    UniqueFd outRead(ends[0]);
    UniqueFd outWrite(ends[1]);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_adddup2(&actions, outWrite.get(), STDOUT_FILENO);
    std::vector<std::string> words{program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    const auto start = Clock::now();
    pid_t pid = -1;
    const int failed =
        ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    // Only the child keeps the writing end, so that its exit is the end of output.
    outWrite.reset();
    if (failed != 0) throw SystemError(("cannot start " + program).c_str(), failed);

    Run run;
    const auto end = start + RunLimit;
    bool hung = false;
    char bytes[512];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        if (left.count() <= 0) {
            hung = true;
            ::kill(pid, SIGKILL);
            break;
        }
        pollfd watch{outRead.get(), POLLIN, 0};
        if (::poll(&watch, 1, static_cast<int>(left.count())) <= 0) continue;
        const ssize_t got = ::read(outRead.get(), bytes, sizeof bytes);
        if (got > 0) {
            run.out.append(bytes, static_cast<std::size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            break;
        }
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    run.ms = Millis(Clock::now() - start).count();
    if (hung)
        throw std::runtime_error(program + " ran past " + std::to_string(RunLimit.count()) + " s");
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

// The time of a run that did its job; throws otherwise, so that a failing program is never timed.
double ReadMs(const Run& run) {
    if (run.status != 0 || run.out.find(" V  ") == std::string::npos ||
        !run.out.ends_with(" A\n")) {
        throw std::runtime_error("read: exit status " + std::to_string(run.status) + ", output \"" +
                                 run.out + "\"");
    }
    return run.ms;
}

double HelpMs(const Run& run) {
    if (run.status != 0 || run.out.find("korvandctl read") == std::string::npos) {
        throw std::runtime_error("--help: exit status " + std::to_string(run.status));
    }
    return run.ms;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 2) {
        std::fprintf(stderr, "usage: korvand_ctl_bench [KORVANDCTL]\n");
        return 2;
    }
    const std::string ctl = argc == 2 ? argv[1] : KORVANDCTL_PROGRAM;
    const int runs = std::max(1, korvand::bench::EnvInt("KORVAND_BENCH_CTL_RUNS", 200));
    try {
        korvand::sim::DeviceSimulator sim;
        const std::vector<std::string> read = {"--port", sim.slavePath(), "read"};
        const std::vector<std::string> help = {"--help"};
        // One untimed run of each, so that neither pays for loading the program from disk.
        HelpMs(TimeRun(ctl, help));
        ReadMs(TimeRun(ctl, read));
        std::vector<double> readMs;
        std::vector<double> helpMs;
        for (int i = 0; i < runs; ++i) {
            helpMs.push_back(HelpMs(TimeRun(ctl, help)));
            readMs.push_back(ReadMs(TimeRun(ctl, read)));
        }
        // Each read sends one poll and nothing else; anything more means other work was timed.
        const auto frames = sim.frames();
        const bool onlyPolls = std::all_of(frames.begin(), frames.end(), [](const auto& frame) {
            return frame.bytes.size() > 1 && frame.bytes[1] == korvand::CmdPoll;
        });
        if (frames.size() != static_cast<std::size_t>(runs) + 1 || !onlyPolls) {
            throw std::runtime_error("the device received " + std::to_string(frames.size()) +
                                     " frames for " + std::to_string(runs + 1) + " reads");
        }
        PrintRow("korvandctl read to exit, median (ref. its --help)", Percentile(readMs, 0.5),
                 Percentile(helpMs, 0.5), "ms", 2);
        PrintRow("korvandctl read to exit, 99th percentile (ref. poll period)",
                 Percentile(readMs, 0.99), PollPeriodMs, "ms", 2);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "ctl_bench: %s\n", error.what());
        return 1;
    }
    return 0;
}
