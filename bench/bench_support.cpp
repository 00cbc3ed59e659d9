/*
 * Supplies the measuring side of the benchmarks: settings, percentiles, CPU time, output rows and
 * a reference latency. MeasureFloor ties the parts together: the calling thread sends readings
 * through Probe::run(), while a second thread polls the terminal and reports each wake-up through
 * Probe::arrived(). The two threads meet only in the probe and the stop flag, and the waiter must
 * be joined before its descriptor is closed.
 */
#include "bench_support.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "device_simulator.h"

namespace korvand::bench {

int EnvInt(const char* name, int fallback) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') {
        return fallback;
    }
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    // Text with trailing characters, such as "20x", falls back whole. The upper bound also catches
    // strtol's overflow result and keeps the cast to int in range.
    if (*end != '\0' || value < 0 || value > 1'000'000'000) {
        return fallback;
    }
    return static_cast<int>(value);
}

double Percentile(std::vector<double> samples, double p) {
    if (samples.empty()) {
        return 0.0;
    }
    std::sort(samples.begin(), samples.end());
    // Truncation picks the lower rank: 200 samples at p = 0.5 give 99.5, so index 99. A p outside
    // 0..1 would index past the samples.
    const auto index = static_cast<std::size_t>(p * static_cast<double>(samples.size() - 1));
    return samples[index];
}

std::vector<std::uint8_t> ReadingBytes(const ReadingDigits& digits) {
    const auto frame = EncodeReading(digits);
    return {frame.begin(), frame.end()};
}

double CpuNanos(int pid) {
    double total = 0;
    std::error_code missing;
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const auto& task : std::filesystem::directory_iterator(tasks, missing)) {
        std::ifstream schedstat(task.path() / "schedstat");
        double onCpu = 0;
        // A thread that ends after being listed has no readable count and adds nothing.
        if (schedstat >> onCpu) total += onCpu;
    }
    return total;
}

void PrintRow(const char* figure, double ours, double reference, const char* unit, int decimals) {
    std::printf("%s\t%.*f\t%.*f\t%s\n", figure, decimals, ours, decimals, reference, unit);
    std::fflush(stdout);
}

void Probe::arrived(Clock::time_point now) {
    std::lock_guard lock(m_mutex);
    m_arrived = now;
    // Set under the mutex that run() waits with, so an arrival before the wait begins is not lost.
    m_done = true;
    m_cv.notify_all();
}

std::vector<double> MeasureFloor(int samples, std::chrono::microseconds gap,
                                 const FloorArrival& arrival) {
    sim::DeviceSimulator device;
    // Non-blocking, so that the draining loop below ends once the input is empty.
    const int slave = ::open(device.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (slave < 0) {
        throw std::runtime_error("cannot open the slave");
    }
    // Raw mode lets bytes wake poll() without waiting for a line end, and stops the terminal from
    // echoing them.
    termios raw{};
    ::tcgetattr(slave, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(slave, TCSANOW, &raw);

    Probe probe;
    std::atomic<bool> stop{false};
    std::thread waiter([&] {
        std::uint8_t buffer[64];
        while (!stop.load()) {
            pollfd watch{slave, POLLIN, 0};
            // The time-out only lets the loop see the stop flag.
            if (::poll(&watch, 1, 100) > 0 && (watch.revents & POLLIN) != 0) {
                // Taken before the drain, so that reading the bytes is not part of the latency.
                const auto woke = Clock::now();
                // Drained before the next write, so that the next poll() waits for it.
                while (::read(slave, buffer, sizeof buffer) > 0) {
                }
                if (arrival) {
                    arrival(probe, woke);
                } else {
                    probe.arrived(woke);
                }
            }
        }
    });
    std::vector<double> micros;
    try {
        micros = probe.run(
            samples,
            [&](int i) {
                const auto digit = static_cast<std::uint8_t>(i % 10);
                device.sendRaw(ReadingBytes({digit, digit, digit, digit, 0, 0, 0, 0}));
            },
            gap);
    } catch (...) {
        // The waiter must be joined before the rethrow: destroying a joinable thread ends the
        // program.
        stop.store(true);
        waiter.join();
        ::close(slave);
        throw;
    }
    stop.store(true);
    waiter.join();
    ::close(slave);
    return micros;
}

}  // namespace korvand::bench
