/*
 * Counts what the threads of another process do: wake-ups read from /proc, and system calls
 * counted by an attached strace. A SyscallCount spawns strace on a list of threads, and its
 * constructor returns once strace reports them attached. CallsPerTick then sleeps through the
 * window, and finish() stops strace, parses its summary table and removes the temporary folder.
 * The caller's tick function turns those totals into per-tick figures, which Total and Listed
 * reduce for printing.
 */
#include "thread_counts.h"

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
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace korvand::bench {

// The main thread, whose id equals the pid, is put first whatever order /proc lists; callers drop
// it with begin() + 1 to get the others.
std::vector<pid_t> ThreadIds(pid_t pid) {
    std::vector<pid_t> tids{pid};
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const auto& task : std::filesystem::directory_iterator(tasks)) {
        const pid_t tid = static_cast<pid_t>(std::stol(task.path().filename().string()));
        if (tid != pid) tids.push_back(tid);
    }
    return tids;
}

// A voluntary switch is counted when the thread blocks, so it stands for one later wake-up. The
// count runs from the thread's start, so callers subtract two readings.
long long WakeUps(pid_t pid, pid_t tid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) +
                         "/status");
    std::string line;
    while (std::getline(status, line)) {
        // Matching at position 0 keeps out the nonvoluntary_ctxt_switches line, which contains the
        // same text.
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
            return std::stoll(line.substr(line.find(':') + 1));
        }
    }
    throw std::runtime_error("thread " + std::to_string(tid) + " is gone");
}

bool SyscallCount::available() {
    const char* path = std::getenv("PATH");
    std::istringstream folders(path != nullptr ? path : "");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        if (!folder.empty() && ::access((folder + "/strace").c_str(), X_OK) == 0) return true;
    }
    return false;
}

SyscallCount::SyscallCount(const std::vector<pid_t>& tids) {
    // mkdtemp overwrites the six X's in place, so the string must be writable.
    std::string pattern = std::filesystem::temp_directory_path() / "korvand-strace.XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
    }
    m_folder = pattern;
    int fds[2] = {-1, -1};
    // Close-on-exec keeps both ends out of strace except the copy made on its descriptor 2. With
    // the parent's write end closed too, strace's exit ends the wait below.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        throw std::runtime_error(std::string("pipe2: ") + std::strerror(errno));
    }
    m_errors = fds[0];
    std::vector<std::string> args{"strace", "-c", "-o", m_folder + "/summary"};
    for (const pid_t tid : tids) {
        args.push_back("-p");
        args.push_back(std::to_string(tid));
    }
    // These pointers lead into args, which must not change before the spawn.
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    const int failed = ::posix_spawnp(&m_pid, "strace", &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    // posix_spawnp returns the error number instead of setting errno. m_pid is reset so that end()
    // signals and waits for nothing.
    if (failed != 0) {
        m_pid = -1;
        end();
        throw std::runtime_error(std::string("cannot start strace: ") + std::strerror(failed));
    }

    // strace says "Process N attached" once per thread, and only then counts.
    std::size_t attached = 0;
    std::string said;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (attached < tids.size()) {
        // Recomputed for each byte, so the ten seconds cover all threads together.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd watch{m_errors, POLLIN, 0};
        char c = 0;
        if (left.count() <= 0 || ::poll(&watch, 1, static_cast<int>(left.count())) <= 0 ||
            ::read(m_errors, &c, 1) != 1) {
            end();
            throw std::runtime_error("strace did not attach: " + said);
        }
        if (c != '\n') {
            said += c;
            continue;
        }
        if (said.find(" attached") != std::string::npos) ++attached;
        said.clear();
    }
}

SyscallCount::~SyscallCount() {
    end();
    if (!m_folder.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }
}

// Safe to repeat, since both members are reset. The pipe is closed after the wait, so strace can
// still write its detach messages.
void SyscallCount::end() {
    if (m_pid > 0) {
        // SIGINT makes strace detach and write its summary.
        ::kill(m_pid, SIGINT);
        int status = 0;
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
        m_pid = -1;
    }
    if (m_errors >= 0) {
        ::close(m_errors);
        m_errors = -1;
    }
}

std::map<std::string, long long> SyscallCount::finish() {
    // The summary is complete only once strace has exited, which end() waits for.
    end();
    std::map<std::string, long long> calls;
    {
        // % time, seconds, usecs/call, calls, errors (may be blank), syscall; between two rules.
        std::ifstream summary(m_folder + "/summary");
        std::string line;
        int rules = 0;
        while (rules < 2 && std::getline(summary, line)) {
            if (line.rfind("------", 0) == 0) {
                ++rules;
                continue;
            }
            // Rows count only between the rules, which leaves out the header and the closing
            // total.
            if (rules != 1) continue;
            std::istringstream fields(line);
            std::vector<std::string> words;
            for (std::string word; fields >> word;) words.push_back(word);
            if (words.size() < 5) continue;
            // "50.00 0.000100 10 10 4 read" has an error column and "50.00 0.000100 10 10 read"
            // has none; the calls are the fourth word and the name the last in both.
            // restart_syscall is the kernel resuming an interrupted call, so it is left out.
            if (words.back() != "restart_syscall") calls[words.back()] = std::stoll(words[3]);
        }
        if (rules < 1) throw std::runtime_error("no strace summary in " + m_folder);
    }
    std::error_code ignored;
    std::filesystem::remove_all(m_folder, ignored);
    m_folder.clear();
    return calls;
}

std::map<std::string, double> CallsPerTick(
    const std::vector<pid_t>& tids, int seconds,
    const std::function<double(std::chrono::steady_clock::time_point,
                               std::chrono::steady_clock::time_point)>& ticks) {
    std::map<std::string, double> perTick;
    // Without threads strace would have nothing to attach to.
    if (tids.empty()) return perTick;
    SyscallCount count(tids);
    const auto from = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const auto to = std::chrono::steady_clock::now();
    // At least one tick, so a window without any does not divide by zero. With 50 ticks, 500 calls
    // give 10 per tick.
    const double n = std::max(ticks(from, to), 1.0);
    for (const auto& [name, calls] : count.finish()) perTick[name] = static_cast<double>(calls) / n;
    return perTick;
}

double Total(const std::map<std::string, double>& calls) {
    double total = 0;
    for (const auto& entry : calls) total += entry.second;
    return total;
}

// Gives text such as "poll 1.00, read 2.50", in the map's name order.
std::string Listed(const std::map<std::string, double>& calls) {
    std::string text;
    for (const auto& [name, perTick] : calls) {
        char number[32];
        std::snprintf(number, sizeof number, "%.2f", perTick);
        text += (text.empty() ? "" : ", ") + name + " " + number;
    }
    return text.empty() ? "none" : text;
}

}  // namespace korvand::bench
