// The Win32 port on "com1" with the device behind it, driven by the real panel. Each suite
// expects the device in one mode, set up by scripts/wine_lane.sh (which runs one suite per
// device):
//   Com1Line       a normal device, its frame log named by KORVAND_SIM_LOG
//   Com1SplitLine  a device that writes each reading in two pieces
//   Com1Quiet      a device that never answers
//   Com1Vanishing  a device that hangs up the line after a while
//   Com1Deaf       a device that never reads: the line's buffer fills and stays full
//   Com1Returning  a normal device whose cable the test pulls and plugs back in (KORVAND_SIM_CABLE)
//   Com1Missing    no "com1" at all

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Unit3.h"
#include "counting_port.h"
#include "device_log.h"
#include "frames.h"
#include "headless_loop.h"
#include "panel.h"
#include "port.h"
#include "port_error.h"
#include "reading_collector.h"
#include "sending.h"
#include "slider.h"
#include "wait.h"

namespace korvand {
namespace {

using namespace std::chrono_literals;
using testing::Bytes;
using testing::Collector;
using testing::CountingPort;
using testing::TestDeadline;

// The device's answer to set-points 120 and 30 with its default model (0.1 V and 0.1 A a step
// into 10 ohms): 012.0 V, 001.2 A.
constexpr int Voltage = 120;
constexpr int Current = 30;
const ReadingDigits Expected{0, 1, 2, 0, 0, 0, 1, 2};

// The frames on the line, byte for byte, as the device documents them.
const Bytes SetVoltage120{0x33, 0x03, 0x01, 0x78, 0xDA};
const Bytes SetCurrent30{0x33, 0x04, 0x01, 0x1E, 0x18};
const Bytes Poll{0x33, 0x02, 0x00, 0xAB};
const Bytes SetVoltage0 = EncodeRequest(SetVoltageFrame(0));
const Bytes SetCurrent0 = EncodeRequest(SetCurrentFrame(0));
// What the device reads with both set-points at 0.
const ReadingDigits Zero{0, 0, 0, 0, 0, 0, 0, 0};

// The real panel on "com1", its port wrapped to see what the receive worker does, the readings
// collected where the window would show them, and the window's timers and error box played by
// the test's thread.
class Com1 : public ::testing::Test {
protected:
    void TearDown() override {
        if (panel) {
            EXPECT_TRUE(
                testing::ReturnsInTime([&] { panel.reset(); }, [&] { counting->wakeWaiter(); }));
        }
    }

    // The panel's start-up with the sliders at the device's set-points.
    void StartUp() {
        voltage.setPosition(Voltage);
        tok.setPosition(Current);
        PanelEnvironment environment;
        environment.portName = DefaultPortName;
        environment.openPort = [this](const std::string& name) {
            OpenResult opened = OpenPort(name);
            opens.push_back(opened.error);
            if (opened.port) {
                auto wrapped = std::make_unique<CountingPort>(std::move(opened.port));
                counting = wrapped.get();
                opened.port = std::move(wrapped);
            }
            return opened;
        };
        environment.postToUi = ui.poster();
        panel = std::make_unique<Panel>(voltage, tok, view, std::move(environment));
        panel->subscribe(shown);
        loop = std::make_unique<testing::HeadlessLoop>(*panel, view, ui);
        ASSERT_NO_THROW(panel->FormCreate());
    }

    // Poll ticks every 200 ms until count readings have been shown or the deadline passes.
    bool TickUntilReadings(std::size_t count) {
        return loop->runUntil([&] { return collector.readings().size() >= count; });
    }

    // The latest reading shown is digits.
    bool LastShownIs(const ReadingDigits& digits) const {
        const auto readings = collector.readings();
        return !readings.empty() && readings.back() == digits;
    }

    PlainSlider voltage;
    PlainSlider tok;
    testing::HeadlessView view;
    testing::UiQueue ui;
    Collector collector;
    testing::ReadingsShown shown{collector.handOver()};
    std::vector<std::error_code> opens;  // each attempt to open the port, in order
    CountingPort* counting = nullptr;    // the port last opened, owned by the panel
    std::unique_ptr<Panel> panel;        // ends its worker before the rest goes
    std::unique_ptr<testing::HeadlessLoop> loop;
};

using Com1Line = Com1;
using Com1SplitLine = Com1;
using Com1Quiet = Com1;
using Com1Vanishing = Com1;
using Com1Deaf = Com1;
using Com1Returning = Com1;

const std::error_code Ok{};

TEST(Com1LinePort, OpensAndSetsUp) {
    OpenResult opened = OpenPort(DefaultPortName);
    ASSERT_NE(opened.port, nullptr) << SystemErrorText(opened.error);
    Port& port = *opened.port;
    ASSERT_TRUE(SetupPort(port));

    LineSettings line;
    ASSERT_EQ(port.readLineSettings(line), Ok);
    // Not the baud rate: Wine reports 38400 for 28800 (it knows only the standard rates).
    EXPECT_EQ(line.dataBits, 8);
    EXPECT_EQ(line.parity, Parity::None);
    EXPECT_EQ(line.stopBits, StopBits::One);
    EXPECT_EQ(line.flags, static_cast<std::uint32_t>(LineBinary));

    Timeouts timeouts;
    ASSERT_EQ(port.readTimeouts(timeouts), Ok);
    EXPECT_EQ(timeouts.readInterval, ReadTimeouts.readInterval);
    EXPECT_EQ(timeouts.readTotalMultiplier, ReadTimeouts.readTotalMultiplier);
    EXPECT_EQ(timeouts.readTotalConstant, ReadTimeouts.readTotalConstant);

    EXPECT_TRUE(PurgePort(port));
    EXPECT_NO_THROW(SelectLineEvents(port));
}

TEST_F(Com1Line, FramesReachTheLineByteExactAndInOrder) {
    const std::string logPath = testing::DeviceLogPath();
    ASSERT_FALSE(logPath.empty()) << "KORVAND_SIM_LOG is not set: run scripts/wine_lane.sh";
    const std::size_t before = testing::ReadDeviceLog(logPath).received.size();

    StartUp();
    constexpr int Ticks = 3;
    for (int i = 0; i < Ticks; ++i) {
        panel->Timer1Timer();
        std::this_thread::sleep_for(Panel::PollPeriod);
    }

    std::vector<Bytes> expected{SetVoltage120, SetCurrent30};
    for (int i = 0; i < Ticks; ++i) {
        expected.insert(expected.end(), {Poll, SetCurrent30, SetVoltage120});
    }
    testing::DeviceLog log;
    EXPECT_TRUE(testing::WaitUntil([&] {
        log = testing::ReadDeviceLog(logPath);
        return log.received.size() >= before + expected.size();
    }));
    ASSERT_GE(log.received.size(), before);
    const std::vector<Bytes> got(log.received.begin() + static_cast<std::ptrdiff_t>(before),
                                 log.received.end());
    EXPECT_EQ(got, expected);
    EXPECT_EQ(log.rejected, 0u);
}

TEST_F(Com1Line, ReadingsArriveInOnePiece) {
    StartUp();
    ASSERT_TRUE(TickUntilReadings(3));
    for (const ReadingDigits& digits : collector.readings()) {
        EXPECT_EQ(digits, Expected);
    }
    // Each reading was read whole: some read brought all eight bytes at once.
    const auto reads = counting->reads();
    EXPECT_TRUE(std::any_of(reads.begin(), reads.end(), [](std::size_t n) { return n >= 8; }));
}

TEST_F(Com1SplitLine, ReadingsArriveInSeveralPieces) {
    StartUp();
    ASSERT_TRUE(TickUntilReadings(3));
    for (const ReadingDigits& digits : collector.readings()) {
        EXPECT_EQ(digits, Expected);
    }
    // The device's pause between the pieces outlasts the read time-outs, so the header came
    // in a read of its own: the readings above were put together from pieces.
    const auto reads = counting->reads();
    EXPECT_TRUE(std::any_of(reads.begin(), reads.end(),
                            [](std::size_t n) { return n > 0 && n < ReadingFrameSize; }));
}

TEST_F(Com1Quiet, ExitWhileTheWorkerWaitsEndsItPromptly) {
    StartUp();
    panel->Timer1Timer();
    // The worker is in a wait that nothing on this line will end.
    ASSERT_TRUE(counting->waitForWaitsStarted(1));

    panel->Button7Click();
    EXPECT_TRUE(testing::WaitUntil([&] { return !panel->receiving(); }));
    EXPECT_TRUE(collector.readings().empty());
}

TEST_F(Com1Quiet, ClosingRightAfterStartUpReturnsPromptly) {
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        StartUp();
        EXPECT_TRUE(
            testing::ReturnsInTime([&] { panel.reset(); }, [&] { counting->wakeWaiter(); }));
    }
}

TEST(Com1QuietPort, StopRightAfterTheWorkerStartsReturnsPromptly) {
    OpenResult opened = OpenPort(DefaultPortName);
    ASSERT_NE(opened.port, nullptr) << SystemErrorText(opened.error);
    Port& port = *opened.port;
    // Repeated so that the stop lands both before and after the first wait has begun.
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        TCom1Thread quick(port, [](const ReadingDigits&) {});
        EXPECT_TRUE(testing::ReturnsInTime([&] { quick.Stop(); }, [&] { port.wakeWaiter(); }));
    }
}

TEST_F(Com1Vanishing, TheWorkerEndsWhenTheDeviceHangsUp) {
    StartUp();
    ASSERT_TRUE(TickUntilReadings(1));

    // The worker sees the hang-up by itself. Nothing here lets the panel act on it (no tick,
    // no posted work run), so the port it watched is still there to be asked.
    static_cast<void>(testing::WaitUntil([&] { return !panel->receiving(); }, 2 * TestDeadline));
    const auto statuses = counting->statuses();
    const auto count = [&statuses](WaitStatus status) {
        return std::count(statuses.begin(), statuses.end(), status);
    };
    ASSERT_FALSE(panel->receiving())
        << "the worker still waits after the hang-up; waits: " << statuses.size() << " ("
        << count(WaitStatus::Input) << " with input, " << count(WaitStatus::Woken) << " woken)";
    ASSERT_FALSE(statuses.empty());
    EXPECT_TRUE(statuses.back() == WaitStatus::HungUp || statuses.back() == WaitStatus::Failed);
    // The worker gave up at once instead of waiting on a dead line: it waited only about as
    // often as there were readings and ticks, not thousands of times.
    EXPECT_LT(statuses.size(), 400u);
}

TEST_F(Com1Deaf, AWriteThatCannotCompleteFailsAsErrorWritingPortInsteadOfFreezing) {
    StartUp();
    // Ticks as fast as they go until the line's buffer is full and a send gives up.
    auto ticking = std::async(std::launch::async, [this]() -> std::optional<WriteError> {
        for (int tick = 0; tick < 1000000; ++tick) {
            try {
                panel->Timer1Timer();
            } catch (const WriteError& error) {
                return error;
            }
        }
        return std::nullopt;
    });
    if (ticking.wait_for(6 * TestDeadline) != std::future_status::ready) {
        // Nothing can end a send stuck for ever; the run ends loudly instead of hanging.
        std::fputs("a send on a line nobody reads never returned\n", stderr);
        std::abort();
    }
    const std::optional<WriteError> error = ticking.get();
    ASSERT_TRUE(error.has_value()) << "the line never filled";
    EXPECT_STREQ(error->what(), "Error writing port");
    EXPECT_EQ(error->code(), std::error_code(ERROR_TIMEOUT, std::system_category()))
        << SystemErrorText(error->code());
    EXPECT_FALSE(panel->pollTimerRunning());
}

// While the device's cable is out, Wine's com1 is gone (the device takes its link away, as an
// unplugged adapter's COM port goes); plugged back in, com1 names the device's new line.
TEST_F(Com1Returning, LossIsReportedOnceRetriedQuietlyAndTheReturnSwitchesTheOutputOff) {
    const std::string logPath = testing::DeviceLogPath();
    ASSERT_FALSE(logPath.empty()) << "KORVAND_SIM_LOG is not set: run scripts/wine_lane.sh";

    // The output on at the device's set-points, as the operator would have it.
    StartUp();
    loop->act([&] { panel->Button5Click(); });
    loop->act([&] { voltage.setPosition(Voltage); });
    loop->act([&] { tok.setPosition(Current); });
    ASSERT_TRUE(loop->runUntil([&] { return LastShownIs(Expected); }));
    ASSERT_EQ(panel->OutputOn(), 1);
    ASSERT_TRUE(loop->boxes().empty());

    // The loss: one box, the poll stopped, the display stale.
    ASSERT_TRUE(testing::ToggleCable("pull")) << "KORVAND_SIM_CABLE is not set";
    ASSERT_TRUE(loop->runUntil([&] { return view.losses() > 0; }));
    EXPECT_EQ(loop->boxes(), std::vector<std::string>{"Error writing port"});
    EXPECT_FALSE(panel->pollTimerRunning());
    EXPECT_FALSE(view.pollTimerOn());
    EXPECT_TRUE(panel->displayIsStale());
    const std::size_t opensAtLoss = opens.size();

    // While away, the operator's "+" and a tick that was already queued send nothing and raise
    // no box; the panel retries quietly, and finds no com1.
    loop->act([&] { panel->Button1Click(); });
    loop->act([&] { panel->Timer1Timer(); });
    EXPECT_EQ(voltage.position(), Voltage + 1);
    constexpr std::size_t Retries = 2;
    ASSERT_TRUE(loop->runUntil([&] { return opens.size() >= opensAtLoss + Retries; }));
    EXPECT_EQ(loop->boxes().size(), 1u);
    EXPECT_EQ(view.losses(), 1);
    EXPECT_FALSE(panel->linkUp());
    for (std::size_t i = opensAtLoss; i < opens.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(ClassifyOpenFailure(opens[i]), OpenFailure::NoSuchPort)
            << SystemErrorText(opens[i]);
    }

    // Plugged back in: the panel reopens com1 at its next retry.
    ASSERT_TRUE(testing::ToggleCable("plug in"));
    ASSERT_TRUE(loop->runUntil([&] { return view.returns() > 0; }))
        << loop->retries() << " retries";
    EXPECT_EQ(opens.back(), std::error_code{});
    EXPECT_EQ(view.losses(), 1);
    EXPECT_EQ(loop->boxes().size(), 1u);

    // Back with the output off; the switch remembers the set-points of the loss.
    EXPECT_TRUE(panel->linkUp());
    EXPECT_TRUE(view.pollTimerOn());
    EXPECT_EQ(panel->OutputOn(), 0);
    EXPECT_EQ(panel->indicator(), IndicatorColour::Red);
    EXPECT_EQ(voltage.position(), 0);
    EXPECT_EQ(tok.position(), 0);
    EXPECT_EQ(panel->SavedVoltage(), Voltage);
    EXPECT_EQ(panel->SavedCurrent(), Current);

    // Readings again, those of a device at zero.
    ASSERT_TRUE(loop->runUntil([&] { return LastShownIs(Zero); }));
    EXPECT_FALSE(panel->displayIsStale());

    // On the new line the zeros came first, then only poll ticks at zero: nothing of what the
    // operator did while the device was away.
    testing::DeviceLog log;
    ASSERT_TRUE(testing::WaitUntil([&] {
        log = testing::ReadDeviceLog(logPath);
        return log.returns.size() == 1 && log.received.size() >= log.returns[0] + 2;
    }));
    ASSERT_EQ(log.hangUps.size(), 1u);
    EXPECT_EQ(log.hangUps[0], log.returns[0]);
    const std::vector<Bytes> got(log.received.begin() + static_cast<std::ptrdiff_t>(log.returns[0]),
                                 log.received.end());
    std::vector<Bytes> expected{SetVoltage0, SetCurrent0};
    while (expected.size() < got.size()) {
        expected.insert(expected.end(), {Poll, SetCurrent0, SetVoltage0});
    }
    expected.resize(got.size());
    EXPECT_EQ(got, expected);
    EXPECT_EQ(log.rejected, 0u);

    // The operator switches the output on: the remembered set-points go out, and the device
    // reads as before the loss.
    loop->act([&] { panel->Button5Click(); });
    EXPECT_EQ(panel->OutputOn(), 1);
    EXPECT_TRUE(loop->runUntil([&] { return LastShownIs(Expected); }));
    EXPECT_EQ(loop->boxes().size(), 1u);
}

TEST(Com1Missing, OpeningFailsWithTheSystemsReason) {
    const OpenResult opened = OpenPort(DefaultPortName);
    EXPECT_EQ(opened.port, nullptr);
    EXPECT_EQ(opened.error, std::error_code(ERROR_FILE_NOT_FOUND, std::system_category()));
    EXPECT_EQ(ClassifyOpenFailure(opened.error), OpenFailure::NoSuchPort);
}

TEST(Com1Missing, ThePanelsStartUpEndsWithAnOpenError) {
    PlainSlider voltage;
    PlainSlider tok;
    testing::HeadlessView view;
    Panel panel(voltage, tok, view);
    try {
        panel.FormCreate();
        ADD_FAILURE() << "start-up did not throw";
    } catch (const OpenError& error) {
        EXPECT_EQ(error.portName(), DefaultPortName);
        EXPECT_EQ(error.failure(), OpenFailure::NoSuchPort);
        // FormatMessage's text, whatever the language: not the fall-back that names the number.
        EXPECT_NE(error.reason().rfind("system error", 0), 0u) << error.reason();
    }
    EXPECT_FALSE(panel.receiving());
}

}  // namespace
}  // namespace korvand
