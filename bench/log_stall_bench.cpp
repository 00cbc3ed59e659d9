// Reading latency to the window with the log's disk stalled, against logging off: from the
// device's write of a reading on the pseudo-terminal to the last of the eight digit fields of an
// offscreen TForm1 taking the new text. The stalled disk is a FIFO that nobody reads, filled
// before the first sample: the log's writer blocks in the system for the whole run while the
// panel hands it a row for every reading. Rounds with the log listening and rounds without it
// alternate in the same run. Prints "figure<TAB>ours<TAB>reference<TAB>unit" rows.
//
//   korvand_log_stall_bench [SAMPLES]    (default: $KORVAND_BENCH_SAMPLES, else 2000)
// Settings: KORVAND_BENCH_GAP_US (quiet time before each sample, 2000), KORVAND_BENCH_ROUNDS (8).

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QLineEdit>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Unit1.h"
#include "bench_support.h"
#include "device_simulator.h"
#include "port_error.h"
#include "reading_log.h"

namespace {

using korvand::bench::Clock;
using korvand::bench::Percentile;
using korvand::bench::PrintRow;
using korvand::bench::Probe;

// Fills the pipe behind path until it takes no more; false when it cannot be opened.
bool FillPipe(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    const std::string block(4096, 'x');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    while (::write(fd, block.data(), 1) > 0) {
    }
    ::close(fd);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const int samples =
        argc > 1 ? std::atoi(argv[1]) : korvand::bench::EnvInt("KORVAND_BENCH_SAMPLES", 2000);
    const int rounds = std::max(1, korvand::bench::EnvInt("KORVAND_BENCH_ROUNDS", 8));
    const std::chrono::microseconds gap(korvand::bench::EnvInt("KORVAND_BENCH_GAP_US", 2000));
    if (samples < 2 * rounds) {
        std::fprintf(stderr, "log_stall_bench: at least %d samples\n", 2 * rounds);
        return 2;
    }
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    int qtArgc = 1;
    QApplication app(qtArgc, argv);

    char folderName[] = "/tmp/korvand-log-stall-XXXXXX";
    if (::mkdtemp(folderName) == nullptr) {
        std::perror("log_stall_bench: mkdtemp");
        return 1;
    }
    const std::filesystem::path folder = folderName;
    const std::filesystem::path fifo = folder / "stalled.csv";
    if (::mkfifo(fifo.c_str(), 0600) != 0) {
        std::perror("log_stall_bench: mkfifo");
        return 1;
    }
    // The reader end is held open and never read until the end: the pipe stays full.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);

    korvand::sim::SimOptions options;
    options.silent = true;
    korvand::sim::DeviceSimulator sim(options);
    korvand::PanelEnvironment environment;
    environment.portName = sim.slavePath();
    std::unique_ptr<korvand::TForm1> form;
    try {
        form = std::make_unique<korvand::TForm1>(std::move(environment));
    } catch (const korvand::OpenError& error) {
        std::fprintf(stderr, "log_stall_bench: cannot open %s: %s\n", error.portName().c_str(),
                     error.reason().c_str());
        return 1;
    }
    form->show();
    auto* last = form->findChild<QLineEdit*>(QLatin1String("Edit13"));
    if (last == nullptr || reader < 0) {
        std::fprintf(stderr, "log_stall_bench: no digit field or no FIFO\n");
        return 1;
    }

    auto log = std::make_unique<korvand::ReadingLog>();
    try {
        log->open(fifo);
    } catch (const korvand::LogError& error) {
        std::fprintf(stderr, "log_stall_bench: %s\n", error.what());
        return 1;
    }
    if (!FillPipe(fifo)) {
        std::perror("log_stall_bench: filling the FIFO");
        return 1;
    }

    Probe probe;
    std::atomic<int> expected{-1};
    QObject::connect(last, &QLineEdit::textChanged, [&](const QString& text) {
        const auto now = Clock::now();
        if (text.toInt() == expected.load()) probe.arrived(now);
    });
    // Listening or not is switched on the UI thread, as the panel's listeners live there.
    const auto listen = [&](bool on) {
        QMetaObject::invokeMethod(
            &app,
            [&, on] {
                if (on) {
                    form->panel().subscribe(*log);
                } else {
                    form->panel().unsubscribe(*log);
                }
            },
            Qt::BlockingQueuedConnection);
    };

    std::vector<double> off;
    std::vector<double> stalled;
    std::string failure;
    std::thread driver([&] {
        try {
            const int perRound = samples / (2 * rounds);
            int sent = 0;
            const auto take = [&](std::vector<double>& into) {
                const auto taken = probe.run(
                    perRound,
                    [&](int) {
                        // The fields start at "2"; from 3 on every reading differs from the last.
                        const auto digit = static_cast<std::uint8_t>((3 + sent++) % 10);
                        expected.store(digit);
                        sim.sendRaw(korvand::bench::ReadingBytes(
                            {digit, digit, digit, digit, digit, digit, digit, digit}));
                    },
                    gap);
                into.insert(into.end(), taken.begin(), taken.end());
            };
            for (int round = 0; round < rounds; ++round) {
                listen(false);
                take(off);
                listen(true);
                take(stalled);
            }
            listen(false);
        } catch (const std::exception& error) {
            failure = error.what();
        }
        QMetaObject::invokeMethod(
            &app, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
    });
    QApplication::exec();
    driver.join();
    const std::size_t held = log->held();

    // Reading the pipe ends the stall, so that the writer can end.
    std::atomic<bool> drained{false};
    std::thread drain([&] {
        char bytes[65536];
        while (!drained.load()) {
            if (::read(reader, bytes, sizeof bytes) <= 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
    });
    log.reset();
    drained.store(true);
    drain.join();
    ::close(reader);
    form.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);

    if (!failure.empty()) {
        std::fprintf(stderr, "log_stall_bench: %s\n", failure.c_str());
        return 1;
    }
    // Every reading of the stalled rounds is still waiting: the disk really was stalled.
    if (held < stalled.size()) {
        std::fprintf(stderr, "log_stall_bench: the log was not stalled (%zu rows held)\n", held);
        return 1;
    }
    PrintRow("reading latency to the fields, log disk stalled, median", Percentile(stalled, 0.5),
             Percentile(off, 0.5), "us");
    PrintRow("reading latency to the fields, log disk stalled, 99th percentile",
             Percentile(stalled, 0.99), Percentile(off, 0.99), "us");
    PrintRow("rows held by the stalled log at the end", static_cast<double>(held),
             static_cast<double>(stalled.size()), "rows", 0);
    return 0;
}
