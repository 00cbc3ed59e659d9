// Reading latency to the window: from the device's write of a reading on the pseudo-terminal to
// the last of the eight digit fields of an offscreen TForm1 taking the new text. Measured in the
// same run, interleaved:
//   - the floor: the same write waking a bare poll() on the raw slave;
//   - the Qt hand-over floor: that bare poll() thread passing the wake-up to the UI thread with
//     a queued call, the least any panel with a receive thread and Qt widgets can do.
// The device answers no poll, so only the readings written here reach the fields; every reading
// changes all eight digits. Prints "figure<TAB>ours<TAB>reference<TAB>unit" rows.
//
//   korvand_window_latency_bench [SAMPLES]    (default: $KORVAND_BENCH_SAMPLES, else 2000)
// Settings: KORVAND_BENCH_GAP_US (quiet time before each sample, 2000), KORVAND_BENCH_ROUNDS (8).

#include <QApplication>
#include <QLineEdit>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Unit1.h"
#include "bench_support.h"
#include "device_simulator.h"
#include "port_error.h"
#include "qt_ui_queue.h"

namespace {

using korvand::bench::Clock;
using korvand::bench::Percentile;
using korvand::bench::PrintRow;
using korvand::bench::Probe;

// The field ShowReading sets first when every digit changes (voltage digit 1), and last (current
// digit 4).
constexpr const char* FirstField = "Edit6";
constexpr const char* LastField = "Edit13";

struct Samples {
    std::vector<double> floor;
    std::vector<double> qtFloor;
    std::vector<double> fields;
    std::vector<double> firstField;
    std::vector<double> uiThread;
};

}  // namespace

int main(int argc, char** argv) {
    const int samples =
        argc > 1 ? std::atoi(argv[1]) : korvand::bench::EnvInt("KORVAND_BENCH_SAMPLES", 2000);
    const int rounds = std::max(1, korvand::bench::EnvInt("KORVAND_BENCH_ROUNDS", 8));
    const std::chrono::microseconds gap(korvand::bench::EnvInt("KORVAND_BENCH_GAP_US", 2000));
    if (samples < rounds) {
        std::fprintf(stderr, "window_latency_bench: at least %d samples\n", rounds);
        return 2;
    }
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    int qtArgc = 1;
    QApplication app(qtArgc, argv);

    korvand::sim::SimOptions options;
    options.silent = true;
    korvand::sim::DeviceSimulator sim(options);
    Samples taken;
    Probe probe;
    std::atomic<int> expected{-1};
    std::atomic<Clock::rep> sentAt{0};
    bool handedOver = false;
    korvand::PanelEnvironment environment;
    environment.portName = sim.slavePath();
    // The window's own kind of way to the UI thread, with a note of when the UI thread takes the
    // first piece of work after a reading was written.
    korvand::QtUiQueue uiQueue([&](const std::function<void()>& work) {
        const auto now = Clock::now().time_since_epoch().count();
        if (!handedOver && sentAt.load() != 0) {
            handedOver = true;
            taken.uiThread.push_back(static_cast<double>(now - sentAt.load()) / 1000.0);
        }
        work();
    });
    environment.postToUi = [&uiQueue](std::function<void()> work) {
        uiQueue.post(std::move(work));
    };
    std::unique_ptr<korvand::TForm1> form;
    try {
        form = std::make_unique<korvand::TForm1>(std::move(environment));
    } catch (const korvand::OpenError& error) {
        std::fprintf(stderr, "window_latency_bench: cannot open %s: %s\n", error.portName().c_str(),
                     error.reason().c_str());
        return 1;
    }
    form->show();
    auto* first = form->findChild<QLineEdit*>(QLatin1String(FirstField));
    auto* last = form->findChild<QLineEdit*>(QLatin1String(LastField));
    if (first == nullptr || last == nullptr) {
        std::fprintf(stderr, "window_latency_bench: the digit fields are missing\n");
        return 1;
    }

    // Both run on the UI thread, which is also where the samples are read after the loop.
    QObject::connect(first, &QLineEdit::textChanged, [&](const QString& text) {
        const auto now = Clock::now().time_since_epoch().count();
        if (text.toInt() == expected.load()) {
            taken.firstField.push_back(static_cast<double>(now - sentAt.load()) / 1000.0);
        }
    });
    QObject::connect(last, &QLineEdit::textChanged, [&](const QString& text) {
        const auto now = Clock::now();
        if (text.toInt() == expected.load()) {
            handedOver = false;
            probe.arrived(now);
        }
    });
    const korvand::bench::FloorArrival toUiThread = [&app](Probe& floorProbe, Clock::time_point) {
        QMetaObject::invokeMethod(
            &app, [&floorProbe] { floorProbe.arrived(); }, Qt::QueuedConnection);
    };

    std::string failure;
    // The measuring runs beside the event loop, which the window needs to take readings.
    std::thread driver([&] {
        try {
            const int perRound = samples / rounds;
            int sent = 0;
            for (int round = 0; round < rounds; ++round) {
                const auto f = korvand::bench::MeasureFloor(perRound, gap);
                taken.floor.insert(taken.floor.end(), f.begin(), f.end());
                const auto q = korvand::bench::MeasureFloor(perRound, gap, toUiThread);
                taken.qtFloor.insert(taken.qtFloor.end(), q.begin(), q.end());
                const auto o = probe.run(
                    perRound,
                    [&](int) {
                        // The fields start at "2"; from 3 on every reading differs from the last.
                        const auto digit = static_cast<std::uint8_t>((3 + sent++) % 10);
                        expected.store(digit);
                        sentAt.store(Clock::now().time_since_epoch().count());
                        sim.sendRaw(korvand::bench::ReadingBytes(
                            {digit, digit, digit, digit, digit, digit, digit, digit}));
                    },
                    gap);
                taken.fields.insert(taken.fields.end(), o.begin(), o.end());
            }
        } catch (const std::exception& error) {
            failure = error.what();
        }
        QMetaObject::invokeMethod(
            &app, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
    });
    QApplication::exec();
    driver.join();
    form.reset();

    if (!failure.empty()) {
        std::fprintf(stderr, "window_latency_bench: %s\n", failure.c_str());
        return 1;
    }
    const double floorMedian = Percentile(taken.floor, 0.5);
    PrintRow("reading latency to the fields, median", Percentile(taken.fields, 0.5), floorMedian,
             "us");
    PrintRow("reading latency to the fields, 99th percentile", Percentile(taken.fields, 0.99),
             Percentile(taken.floor, 0.99), "us");
    PrintRow("reading latency to the first field, median", Percentile(taken.firstField, 0.5),
             floorMedian, "us");
    PrintRow("reading latency to the UI thread, median", Percentile(taken.uiThread, 0.5),
             Percentile(taken.qtFloor, 0.5), "us");
    PrintRow("Qt hand-over floor, median", Percentile(taken.qtFloor, 0.5), floorMedian, "us");
    PrintRow("reading latency to the fields vs Qt hand-over floor, median",
             Percentile(taken.fields, 0.5), Percentile(taken.qtFloor, 0.5), "us");
    return 0;
}
