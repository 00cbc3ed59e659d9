#pragma once

// What single threads of another process do, counted rather than timed: their wake-ups, read
// from /proc, and their system calls, counted by strace while they run.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace korvand::bench {

/// The thread ids of a process, its main thread (the UI thread of a Qt program) first.
std::vector<pid_t> ThreadIds(pid_t pid);

/// How often a thread has gone to sleep so far (its voluntary context switches): each sleep ends
/// in a wake-up. Throws std::runtime_error for a thread that is gone.
long long WakeUps(pid_t pid, pid_t tid);

/// Counts the system calls of some threads with `strace -c` from its construction to finish().
class SyscallCount {
public:
    /// True when strace can be started here.
    static bool available();

    /// Attaches to the threads and returns once strace says it has attached to each. Throws
    /// std::runtime_error when strace cannot start or does not attach within 10 s.
    explicit SyscallCount(const std::vector<pid_t>& tids);
    /// Ends strace if finish() was not called.
    ~SyscallCount();
    SyscallCount(const SyscallCount&) = delete;
    SyscallCount& operator=(const SyscallCount&) = delete;

    /// Detaches and returns the calls made since the attach, by name. The call each thread was
    /// resumed in by the attach (restart_syscall) is left out. Throws std::runtime_error when
    /// strace's summary cannot be read.
    std::map<std::string, long long> finish();

private:
    void end();

    pid_t m_pid = -1;
    int m_errors = -1;  // strace's stderr
    std::string m_folder;
};

/// Counts the system calls of the threads (none: nothing) for seconds, and divides each count by
/// ticks(from, to), the ticks in that time (at least 1). Throws as SyscallCount does.
std::map<std::string, double> CallsPerTick(
    const std::vector<pid_t>& tids, int seconds,
    const std::function<double(std::chrono::steady_clock::time_point,
                               std::chrono::steady_clock::time_point)>& ticks);

/// The sum of the counts.
double Total(const std::map<std::string, double>& calls);

/// The counts as text, "poll 2.00, read 1.00", or "none".
std::string Listed(const std::map<std::string, double>& calls);

}  // namespace korvand::bench
