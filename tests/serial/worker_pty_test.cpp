// The receive worker on the real port, with the device simulator on the other end of a
// pseudo-terminal.

#include <gtest/gtest.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Unit3.h"
#include "counting_port.h"
#include "device_simulator.h"
#include "frames.h"
#include "port.h"
#include "reading_collector.h"
#include "sending.h"

namespace korvand {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using testing::Collector;
using testing::CountingPort;
using testing::Numbered;
using testing::ReadingBytes;
using testing::WaitUntil;
using Clock = std::chrono::steady_clock;

class WorkerPtyTest : public ::testing::Test {
protected:
    void SetUp() override {
        OpenResult opened = OpenPort(sim.slavePath());
        ASSERT_TRUE(opened.port) << opened.error.message();
        port = std::make_unique<CountingPort>(std::move(opened.port));
        // As at the program's start: the worker runs before the line is configured.
        worker = std::make_unique<TCom1Thread>(*port, collector.handOver(),
                                               [this](const std::string&) { ++linesLost; });
        ASSERT_TRUE(SetupPort(*port));
        ASSERT_TRUE(port->waitForWaitsStarted(1));
    }

    void TearDown() override {
        if (worker) {
            EXPECT_TRUE(StopWorker()) << "the worker did not stop";
        }
    }

    // Stops the worker; one that does not stop is released by hanging up the line, so that a
    // fault shows as a failure instead of a stuck test.
    bool StopWorker() {
        return testing::ReturnsInTime([&] { worker->Stop(); }, [&] { sim.vanish(); });
    }

    // Sends bytes and waits until the worker has taken them all off the line.
    void SendAndConsume(const Bytes& bytes) {
        const std::size_t target = m_sent += bytes.size();
        sim.sendRaw(bytes);
        ASSERT_TRUE(port->waitForBytesRead(target));
    }

    sim::DeviceSimulator sim;
    std::unique_ptr<CountingPort> port;
    Collector collector;
    std::atomic<int> linesLost{0};
    std::unique_ptr<TCom1Thread> worker;  // last: stopped before the port closes

private:
    std::size_t m_sent = 0;
};

TEST_F(WorkerPtyTest, ShowsAReadingInOnePiece) {
    sim.sendRaw(ReadingBytes(Numbered(123)));
    ASSERT_TRUE(collector.waitFor(1));
    EXPECT_EQ(collector.readings(), std::vector<ReadingDigits>{Numbered(123)});
}

TEST_F(WorkerPtyTest, ShowsAReadingInTwoPiecesOnce) {
    const Bytes frame = ReadingBytes(Numbered(45));
    SendAndConsume(Bytes(frame.begin(), frame.begin() + 3));
    SendAndConsume(Bytes(frame.begin() + 3, frame.end()));
    // A later reading marks the point by which a repeat would have been handed over.
    sim.sendRaw(ReadingBytes(Numbered(46)));
    ASSERT_TRUE(collector.waitFor(2));
    ASSERT_TRUE(StopWorker());
    EXPECT_EQ(collector.readings(), (std::vector<ReadingDigits>{Numbered(45), Numbered(46)}));
}

TEST_F(WorkerPtyTest, ShowsAReadingSplitAtEveryByteOnce) {
    std::vector<ReadingDigits> sent;
    for (std::size_t cut = 1; cut < ReadingFrameSize; ++cut) {
        SCOPED_TRACE("cut after byte " + std::to_string(cut));
        sent.push_back(Numbered(static_cast<unsigned>(cut)));
        const Bytes frame = ReadingBytes(sent.back());
        const auto middle = frame.begin() + static_cast<std::ptrdiff_t>(cut);
        SendAndConsume(Bytes(frame.begin(), middle));
        SendAndConsume(Bytes(middle, frame.end()));
        ASSERT_TRUE(collector.waitFor(sent.size()));
    }
    sent.push_back(Numbered(0));
    sim.sendRaw(ReadingBytes(sent.back()));
    ASSERT_TRUE(collector.waitFor(sent.size()));
    ASSERT_TRUE(StopWorker());
    EXPECT_EQ(collector.readings(), sent);
}

TEST_F(WorkerPtyTest, SkipsGarbageAndCorruptedReadings) {
    Bytes corrupted = ReadingBytes(Numbered(2));
    corrupted[7] ^= 0x40;
    Bytes stream{0x00, FrameSync, 0xFF, FrameSync, FrameSync, 0x02};
    for (const Bytes& part : {ReadingBytes(Numbered(1)), Bytes{0x11, 0x13, 0x0D, 0x0A, FrameSync},
                              corrupted, ReadingBytes(Numbered(3)), Bytes{0x7F, 0x03, 0x04}}) {
        stream.insert(stream.end(), part.begin(), part.end());
    }
    sim.sendRaw(stream);
    sim.sendRaw(ReadingBytes(Numbered(4)));
    ASSERT_TRUE(collector.waitFor(3));
    ASSERT_TRUE(StopWorker());
    EXPECT_EQ(collector.readings(),
              (std::vector<ReadingDigits>{Numbered(1), Numbered(3), Numbered(4)}));
}

TEST_F(WorkerPtyTest, DecodesAFloodOfReadingsWithNoneLostInOrder) {
    constexpr unsigned Count = 10000;
    constexpr unsigned PerWrite = 64;
    // Never more than this many readings on the line unread: the pseudo-terminal holds about
    // 4 KB and refuses the rest of a write.
    constexpr unsigned InFlight = 256;
    std::atomic<bool> senderFailed{false};
    std::thread sender([&] {
        try {
            for (unsigned first = 0; first < Count; first += PerWrite) {
                if (first >= InFlight && !collector.waitFor(first - InFlight, 60s)) {
                    senderFailed = true;
                    return;
                }
                Bytes chunk;
                for (unsigned n = first; n < first + PerWrite && n < Count; ++n) {
                    const Bytes frame = ReadingBytes(Numbered(n));
                    chunk.insert(chunk.end(), frame.begin(), frame.end());
                }
                sim.sendRaw(chunk);
            }
        } catch (...) {
            senderFailed = true;
        }
    });
    const bool all = collector.waitFor(Count, 120s);
    sender.join();
    ASSERT_FALSE(senderFailed);
    ASSERT_TRUE(all) << collector.readings().size() << " readings arrived";
    ASSERT_TRUE(StopWorker());
    const auto readings = collector.readings();
    ASSERT_EQ(readings.size(), Count);
    for (unsigned n = 0; n < Count; ++n) {
        ASSERT_EQ(readings[n], Numbered(n)) << "reading " << n;
    }
}

TEST_F(WorkerPtyTest, StopsOnAQuietLine) {
    EXPECT_FALSE(worker->Finished());
    EXPECT_TRUE(StopWorker());
    EXPECT_TRUE(worker->Finished());
    EXPECT_EQ(linesLost.load(), 0);
}

double ProcessCpuSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

TEST_F(WorkerPtyTest, EndsWithoutSpinningWhenTheDeviceVanishes) {
    sim.sendRaw(ReadingBytes(Numbered(7)));
    ASSERT_TRUE(collector.waitFor(1));
    sim.vanish();
    EXPECT_TRUE(WaitUntil([&] { return worker->Finished() && linesLost.load() > 0; }));
    EXPECT_EQ(port->statuses().back(), WaitStatus::HungUp);
    // Not a speed measure: a worker still polling the hung-up line would burn a whole core here.
    const double cpuBefore = ProcessCpuSeconds();
    const auto wallBefore = Clock::now();
    while (Clock::now() - wallBefore < 1s) {
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_LT(ProcessCpuSeconds() - cpuBefore, 0.5);
    EXPECT_EQ(collector.readings(), std::vector<ReadingDigits>{Numbered(7)});
    EXPECT_EQ(linesLost.load(), 1);
}

}  // namespace
}  // namespace korvand
