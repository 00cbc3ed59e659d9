// Trip latency: from the last byte of the first over-limit reading the device writes to the
// set-voltage-0 frame of the switch's "off" reaching the device, through an offscreen TForm1 with
// a current limit, on the simulator's pseudo-terminal. Each trip: the output on at 12 V and 1.5 A
// into the simulator's 10 ohm load (1.2 A measured) over a 1 A limit; the panel polls on its own
// 200 ms timer. The frame itself takes 1.7 ms on a 28800 baud line; the pseudo-terminal has no
// baud rate, so what is measured is the panel's own part. Prints "figure<TAB>ours<TAB>reference
// <TAB>unit" rows: the reference is the limit the figure must stay under.
//
//   korvand_trip_bench [TRIPS]    (default: $KORVAND_BENCH_TRIPS, else 100)

#include <QApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include "Unit1.h"
#include "bench_support.h"
#include "device_simulator.h"
#include "port_error.h"
#include "qt_ui_queue.h"

namespace {

using korvand::bench::Clock;

// Runs the event loop until done() or the deadline; false at the deadline.
template <typename Done>
bool Await(Done done, std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > deadline.count()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

bool IsSetVoltageZero(const korvand::sim::ReceivedFrame& frame) {
    return frame.bytes.size() == 5 && frame.bytes[1] == korvand::CmdSetVoltage &&
           frame.bytes[3] == 0;
}

}  // namespace

int main(int argc, char** argv) {
    const int trips =
        argc > 1 ? std::atoi(argv[1]) : korvand::bench::EnvInt("KORVAND_BENCH_TRIPS", 100);
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    int qtArgc = 1;
    QApplication app(qtArgc, argv);

    korvand::sim::SimOptions options;
    korvand::sim::DeviceSimulator sim(options);
    korvand::PanelEnvironment environment;
    environment.portName = sim.slavePath();
    korvand::QtUiQueue uiQueue([](const std::function<void()>& work) { work(); });
    environment.postToUi = [&uiQueue](std::function<void()> work) { uiQueue.post(std::move(work)); };
    std::unique_ptr<korvand::TForm1> form;
    try {
        form = std::make_unique<korvand::TForm1>(std::move(environment));
    } catch (const korvand::OpenError& error) {
        std::fprintf(stderr, "trip_bench: cannot open %s: %s\n", error.portName().c_str(),
                     error.reason().c_str());
        return 1;
    }
    form->show();
    korvand::Panel& panel = form->panel();
    panel.setLimit(korvand::LimitKind::Current, {true, 1.0});
    panel.execute(korvand::Command::SetVoltage(120), korvand::Origin::Operator);
    panel.execute(korvand::Command::SetCurrent(15), korvand::Origin::Operator);

    std::vector<double> latencies;
    for (int trip = 0; trip < trips; ++trip) {
        const std::size_t readingsBefore = sim.readingTimes().size();
        const std::size_t framesBefore = sim.frames().size();
        panel.execute(korvand::Command::OutputOn(), korvand::Origin::Operator);
        if (!Await([&] { return panel.OutputOn() == 0; })) {
            std::fprintf(stderr, "trip_bench: trip %d never came\n", trip + 1);
            return 1;
        }
        // The over-limit reading is the first one the device wrote with its current at 1.2 A
        // after the switch; the zeros arrive after it.
        std::vector<korvand::ReadingDigits> readings;
        std::vector<Clock::time_point> written;
        std::vector<korvand::sim::ReceivedFrame> frames;
        if (!Await([&] {
                frames = sim.frames();
                return std::any_of(frames.begin() + static_cast<std::ptrdiff_t>(framesBefore),
                                   frames.end(), IsSetVoltageZero);
            })) {
            std::fprintf(stderr, "trip_bench: the zeros of trip %d never reached the device\n",
                         trip + 1);
            return 1;
        }
        readings = sim.readings();
        written = sim.readingTimes();
        const auto zero = std::find_if(frames.begin() + static_cast<std::ptrdiff_t>(framesBefore),
                                       frames.end(), IsSetVoltageZero);
        std::optional<Clock::time_point> over;
        for (std::size_t i = readingsBefore; i < readings.size() && i < written.size(); ++i) {
            if (readings[i][6] * 10 + readings[i][7] > 10) {
                over = written[i];
                break;
            }
        }
        if (!over || zero->at < *over) {
            std::fprintf(stderr, "trip_bench: trip %d has no over-limit reading before its zeros\n",
                         trip + 1);
            return 1;
        }
        latencies.push_back(std::chrono::duration<double, std::micro>(zero->at - *over).count());
    }
    std::sort(latencies.begin(), latencies.end());
    korvand::bench::PrintRow("trip latency, median", korvand::bench::Percentile(latencies, 0.5) / 1000.0,
                             10.0, "ms", 2);
    korvand::bench::PrintRow("trip latency, slowest", latencies.back() / 1000.0, 50.0, "ms", 2);
    std::fprintf(stderr, "trip_bench: %zu trips\n", latencies.size());
    form.reset();
    return 0;
}
