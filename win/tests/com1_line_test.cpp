// The Win32 port on "com1" with the device behind it. Each suite expects the device in one mode,
// set up by scripts/wine_lane.sh (which runs one suite per device):
//   Com1Line       a normal device, its frame log named by KORVAND_SIM_LOG
//   Com1SplitLine  a device that writes each reading in two pieces
//   Com1Quiet      a device that never answers
//   Com1Vanishing  a device that hangs up the line after a while
//   Com1Missing    no "com1" at all

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Unit3.h"
#include "frames.h"
#include "line_support.h"
#include "port.h"
#include "port_error.h"
#include "sending.h"

namespace korvand {
namespace {

using namespace std::chrono_literals;
using testing::Bytes;
using testing::Collector;
using testing::CountingPort;
using testing::Deadline;

// The device's answer to set-points 120 and 30 with its default model (0.1 V and 0.1 A a step
// into 10 ohms): 012.0 V, 001.2 A.
constexpr std::uint8_t Voltage = 120;
constexpr std::uint8_t Current = 30;
const ReadingDigits Expected{0, 1, 2, 0, 0, 0, 1, 2};

// The frames on the line, byte for byte, as the device documents them.
const Bytes SetVoltage120{0x33, 0x03, 0x01, 0x78, 0xDA};
const Bytes SetCurrent30{0x33, 0x04, 0x01, 0x1E, 0x18};
const Bytes Poll{0x33, 0x02, 0x00, 0xAB};

// The panel's start-up on an open port, worker included, with the device's set-points sent.
class Com1 : public ::testing::Test {
protected:
    void SetUp() override {
        OpenResult opened = OpenPort(DefaultPortName);
        ASSERT_NE(opened.port, nullptr) << opened.error;
        m_port = std::move(opened.port);
        counting = std::make_unique<CountingPort>(*m_port);
    }

    void TearDown() override {
        if (worker) {
            EXPECT_TRUE(
                testing::ReturnsInTime([&] { worker.reset(); }, [&] { counting->wakeWait(); }));
        }
    }

    void StartUp() {
        worker = std::make_unique<TCom1Thread>(*counting, collector.handOver());
        // Wine reads 38400 back after SetCommState(28800) succeeded, so the result is all that
        // is checked here; the line's parameters are read back in OpensAndSetsUp.
        ASSERT_TRUE(SetupPort(*counting));
        ASSERT_TRUE(PurgePort(*counting));
        ASSERT_NO_THROW(SelectLineEvents(*counting));
        SendFrame(*counting, SetVoltageFrame(Voltage));
        std::this_thread::sleep_for(20ms);  // the panel's own pause after a start-up frame
        SendFrame(*counting, SetCurrentFrame(Current));
        std::this_thread::sleep_for(20ms);
    }

    // One poll tick: poll, set current, set voltage, back to back.
    void Tick() {
        SendFrame(*counting, PollFrame());
        SendFrame(*counting, SetCurrentFrame(Current));
        SendFrame(*counting, SetVoltageFrame(Voltage));
    }

    // Ticks every 200 ms until count readings have come or the deadline passes.
    bool TickUntilReadings(std::size_t count) {
        const auto end = std::chrono::steady_clock::now() + Deadline;
        while (std::chrono::steady_clock::now() < end) {
            Tick();
            if (collector.waitFor(count, 200ms)) {
                return true;
            }
        }
        return false;
    }

    Collector collector;
    std::unique_ptr<Port> m_port;
    std::unique_ptr<CountingPort> counting;
    std::unique_ptr<TCom1Thread> worker;  // last: stopped before the ports go away
};

using Com1Line = Com1;
using Com1SplitLine = Com1;
using Com1Quiet = Com1;
using Com1Vanishing = Com1;

TEST_F(Com1Line, OpensAndSetsUp) {
    ASSERT_TRUE(SetupPort(*m_port));

    LineSettings line;
    ASSERT_TRUE(m_port->getLineSettings(line));
    // Not the baud rate: Wine reports 38400 for 28800 (it knows only the standard rates).
    EXPECT_EQ(line.dataBits, 8);
    EXPECT_EQ(line.parity, Parity::None);
    EXPECT_EQ(line.stopBits, StopBits::One);
    EXPECT_EQ(line.flags, static_cast<std::uint32_t>(LineBinary));

    Timeouts timeouts;
    ASSERT_TRUE(m_port->getTimeouts(timeouts));
    EXPECT_EQ(timeouts.readInterval, ReadTimeouts.readInterval);
    EXPECT_EQ(timeouts.readTotalMultiplier, ReadTimeouts.readTotalMultiplier);
    EXPECT_EQ(timeouts.readTotalConstant, ReadTimeouts.readTotalConstant);

    EXPECT_TRUE(PurgePort(*m_port));
    EXPECT_NO_THROW(SelectLineEvents(*m_port));
}

TEST_F(Com1Line, FramesReachTheLineByteExactAndInOrder) {
    const std::string logPath = testing::DeviceLogPath();
    ASSERT_FALSE(logPath.empty()) << "KORVAND_SIM_LOG is not set: run scripts/wine_lane.sh";
    const std::size_t before = testing::ReadDeviceLog(logPath).received.size();

    StartUp();
    constexpr int Ticks = 3;
    for (int i = 0; i < Ticks; ++i) {
        Tick();
        std::this_thread::sleep_for(200ms);  // the poll period
    }

    std::vector<Bytes> expected{SetVoltage120, SetCurrent30};
    for (int i = 0; i < Ticks; ++i) {
        expected.insert(expected.end(), {Poll, SetCurrent30, SetVoltage120});
    }
    testing::DeviceLog log = testing::ReadDeviceLog(logPath);
    const auto end = std::chrono::steady_clock::now() + Deadline;
    while (log.received.size() < before + expected.size() &&
           std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(50ms);
        log = testing::ReadDeviceLog(logPath);
    }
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

TEST_F(Com1Quiet, StopWhileWaitingReturnsPromptly) {
    StartUp();
    Tick();
    // The worker is in a wait that nothing on this line will end.
    ASSERT_TRUE(counting->waitForWaitsStarted(1));

    EXPECT_TRUE(testing::ReturnsInTime([&] { worker->Stop(); }, [&] { counting->wakeWait(); }));
    EXPECT_TRUE(worker->Finished());
    EXPECT_TRUE(collector.readings().empty());
}

TEST_F(Com1Quiet, StopRightAfterStartReturnsPromptly) {
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        TCom1Thread quick(*counting, collector.handOver());
        EXPECT_TRUE(testing::ReturnsInTime([&] { quick.Stop(); }, [&] { counting->wakeWait(); }));
    }
}

TEST_F(Com1Vanishing, TheWorkerEndsWhenTheDeviceHangsUp) {
    StartUp();
    ASSERT_TRUE(TickUntilReadings(1));

    // Keep ticking as the panel would until the device is gone; the sends then fail.
    const auto end = std::chrono::steady_clock::now() + 2 * Deadline;
    bool sendFailed = false;
    while (!worker->Finished() && std::chrono::steady_clock::now() < end) {
        try {
            if (!sendFailed) {
                Tick();
            }
        } catch (const WriteError&) {
            sendFailed = true;
        }
        std::this_thread::sleep_for(200ms);
    }
    const auto statuses = counting->statuses();
    const auto count = [&statuses](WaitStatus status) {
        return std::count(statuses.begin(), statuses.end(), status);
    };
    ASSERT_TRUE(worker->Finished())
        << "the worker still waits after the hang-up; waits: " << statuses.size() << " ("
        << count(WaitStatus::Event) << " events, " << count(WaitStatus::Woken) << " woken)";
    ASSERT_FALSE(statuses.empty());
    EXPECT_TRUE(statuses.back() == WaitStatus::HungUp || statuses.back() == WaitStatus::Failed);
    // The worker gave up at once instead of waiting on a dead line: it waited only about as
    // often as there were readings and ticks, not thousands of times.
    EXPECT_LT(statuses.size(), 400u);
}

TEST(Com1Missing, OpeningFailsWithTheSystemsReason) {
    const OpenResult opened = OpenPort(DefaultPortName);
    EXPECT_EQ(opened.port, nullptr);
    EXPECT_EQ(opened.error, testing::SystemText(ERROR_FILE_NOT_FOUND));
}

}  // namespace
}  // namespace korvand
