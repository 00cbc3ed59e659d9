#pragma once

// What the benchmark programs share: their settings from the environment, percentiles, the
// one-sample-at-a-time latency probe, the bare-poll() floor and the rows they print.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "frames.h"

namespace korvand::bench {

using Clock = std::chrono::steady_clock;

/// The integer in the environment variable name, or fallback when it is unset or not a number.
int EnvInt(const char* name, int fallback);

/// The p-quantile (0..1) of samples by the nearest lower rank; 0 for no samples.
double Percentile(std::vector<double> samples, double p);

/// The reading frame's bytes for digits, as the device writes them.
std::vector<std::uint8_t> ReadingBytes(const ReadingDigits& digits);

/// On-CPU time of every thread of a process so far, in nanoseconds: the scheduler's own count,
/// finer than the clock ticks of /proc/PID/stat. 0 for a process that is gone.
double CpuNanos(int pid);

/// Prints one "figure<TAB>ours<TAB>reference<TAB>unit" row with the given decimals.
void PrintRow(const char* figure, double ours, double reference, const char* unit,
              int decimals = 1);

/// Takes latency samples one at a time: run() sends, then waits until arrived() is called from
/// the receiving side. Throws std::runtime_error when a sample does not arrive within 5 s.
class Probe {
public:
    /// Marks the sample under way as arrived at now; safe from any thread.
    void arrived(Clock::time_point now = Clock::now());

    /// For each of samples: after a quiet gap, send(i) and wait for arrived(); returns the spans
    /// from just before send(i) to the arrival, in microseconds.
    template <typename Send>
    std::vector<double> run(int samples, Send send,
                            std::chrono::microseconds gap = std::chrono::microseconds(0)) {
        std::vector<double> micros;
        micros.reserve(static_cast<std::size_t>(std::max(samples, 0)));
        for (int i = 0; i < samples; ++i) {
            {
                std::lock_guard lock(m_mutex);
                m_done = false;
            }
            if (gap.count() > 0) std::this_thread::sleep_for(gap);
            const auto sent = Clock::now();
            send(i);
            std::unique_lock lock(m_mutex);
            if (!m_cv.wait_for(lock, std::chrono::seconds(5), [&] { return m_done; })) {
                throw std::runtime_error("a reading never arrived");
            }
            micros.push_back(std::chrono::duration<double, std::micro>(m_arrived - sent).count());
        }
        return micros;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    Clock::time_point m_arrived;
    bool m_done = false;
};

/// What the floor's waiter does when its poll() wakes: by default it marks the arrival at once.
using FloorArrival = std::function<void(Probe& probe, Clock::time_point woke)>;

/// The floor of any receiver: samples readings written by the simulated device, each timed to a
/// bare poll() waking on the raw slave side in a thread of its own (or to where arrival marks
/// it). Microseconds.
std::vector<double> MeasureFloor(int samples,
                                 std::chrono::microseconds gap = std::chrono::microseconds(0),
                                 const FloorArrival& arrival = {});

}  // namespace korvand::bench
