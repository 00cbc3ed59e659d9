/*
 * Runs the receive worker on its own thread against a fake port and checks what it hands over and
 * how it ends. Bytes given to the port's receive are read by the worker, decoded and passed to a
 * collector, where the test thread waits for them. The tests synchronise on collected readings, on
 * the number of recorded waitForInput calls or on Finished. Ports, collectors and callbacks are
 * used from the worker's thread, so they have to outlive it. Several stops run under a deadline,
 * with a second action that frees the worker if it hangs.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Unit3.h"
#include "fake_port.h"
#include "frames.h"
#include "reading_collector.h"

namespace korvand {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using testing::Collector;
using testing::FakePort;
using testing::ReadingBytes;
using testing::ReturnsInTime;
using testing::TestDeadline;
using testing::WaitUntil;

Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The digits need not be decimal: C holds 15 and 10, which have to come through unchanged. Three
// distinct readings make a lost, repeated or swapped one visible.
const ReadingDigits A{0, 1, 2, 3, 0, 4, 5, 6};
const ReadingDigits B{9, 8, 7, 6, 5, 4, 3, 2};
const ReadingDigits C{1, 0, 0, 0, 15, 10, 0, 1};

class WorkerTest : public ::testing::Test {
protected:
    // Constructing the worker starts it, so a fault that is to hit its first calls has to be set
    // on the port before this.
    void Start() {
        worker = std::make_unique<TCom1Thread>(port, collector.handOver(),
                                               [this](const std::string&) { ++linesLost; });
    }

    // Some tests have stopped the worker already, so Stop has to accept a second call; tests that
    // use their own port leave worker empty and skip this.
    void TearDown() override {
        if (worker) {
            EXPECT_TRUE(StopWorker());
        }
    }

    bool StopWorker() {
        return ReturnsInTime([&] { worker->Stop(); }, [&] { port.wakeWaiter(); });
    }

    std::size_t Count(const std::string& call) const {
        const auto calls = port.calls();
        return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), call));
    }

    // Waits until the worker has finished with everything received so far and waits again.
    bool WaitIdleAfter(std::size_t waits) {
        // The count must be taken before the event being waited for; 0 asks for the first wait to
        // have begun.
        return WaitUntil([&] { return Count("waitForInput") > waits; });
    }

    FakePort port;
    Collector collector;
    std::atomic<int> linesLost{0};
    std::unique_ptr<TCom1Thread> worker;  // last: stopped before the port goes away
};

TEST_F(WorkerTest, WatchesForInputAfterPreparingItsWait) {
    Start();
    ASSERT_TRUE(WaitIdleAfter(0));
    const auto calls = port.calls();
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls[0], "prepareWaiter");
    EXPECT_EQ(calls[1], "watchInput");
    EXPECT_EQ(calls[2], "waitForInput");
    EXPECT_TRUE(port.watchingInput());
    EXPECT_FALSE(worker->Finished());
}

TEST_F(WorkerTest, ShowsAReadingThatArrivesInOnePiece) {
    Start();
    port.receive(ReadingBytes(A));
    ASSERT_TRUE(collector.waitFor(1));
    EXPECT_EQ(collector.readings(), std::vector<ReadingDigits>{A});
}

TEST_F(WorkerTest, AWakeUpWithoutNewBytesShowsNothingAgain) {
    Start();
    port.receive(ReadingBytes(A));
    ASSERT_TRUE(collector.waitFor(1));
    // A wake-up with no bytes must not decode what is left from the last read, and three rounds
    // give a stale buffer three chances to show.
    for (std::size_t i = 0; i < 3; ++i) {
        const std::size_t waits = Count("waitForInput");
        port.wakeWaiter();
        ASSERT_TRUE(WaitIdleAfter(waits));
    }
    // A later reading marks the point by which any repeat would have been handed over.
    port.receive(ReadingBytes(B));
    ASSERT_TRUE(collector.waitFor(2));
    ASSERT_TRUE(StopWorker());
    EXPECT_EQ(collector.readings(), (std::vector<ReadingDigits>{A, B}));
}

TEST_F(WorkerTest, ShowsAReadingSplitAtEveryByteExactlyOnce) {
    const Bytes frame = ReadingBytes(A);
    for (std::size_t cut = 1; cut < frame.size(); ++cut) {
        SCOPED_TRACE("cut after byte " + std::to_string(cut));
        // A fresh port and worker for each cut keep leftovers of one split out of the next. The
        // worker is declared last, so it goes first even when an ASSERT leaves the test early.
        FakePort splitPort;
        Collector seen;
        TCom1Thread splitWorker(splitPort, seen.handOver());
        const auto waits = [&] {
            const auto calls = splitPort.calls();
            return std::count(calls.begin(), calls.end(), "waitForInput");
        };
        splitPort.receive(Bytes(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(cut)));
        // The first piece is read and the worker waits again before the rest arrives.
        ASSERT_TRUE(WaitUntil([&] { return waits() >= 2; }));
        splitPort.receive(Bytes(frame.begin() + static_cast<std::ptrdiff_t>(cut), frame.end()));
        // B closes the sequence: a second A from the split frame would be collected ahead of it
        // and take its place.
        splitPort.receive(ReadingBytes(B));
        ASSERT_TRUE(seen.waitFor(2));
        splitWorker.Stop();
        EXPECT_EQ(seen.readings(), (std::vector<ReadingDigits>{A, B}));
    }
}

TEST_F(WorkerTest, SkipsGarbageBeforeAndBetweenReadings) {
    const Bytes frameA = ReadingBytes(A);
    const Bytes frameB = ReadingBytes(B);
    // Five of the frame's eight bytes: a decoder that simply took the next three as the rest would
    // swallow the start of the reading behind it.
    const Bytes truncatedB(frameB.begin(), frameB.begin() + 5);
    const struct {
        const char* name;
        Bytes garbage;
    } cases[] = {
        {"noise without sync bytes", {0x00, 0xFF, 0x12, 0x02, 0x04}},
        {"stray sync bytes", {FrameSync, FrameSync, 0x02, FrameSync}},
        {"a truncated reading", truncatedB},
        {"the tail of a reading", Bytes(frameA.begin() + 3, frameA.end())},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakePort garbagePort;
        Collector seen;
        TCom1Thread garbageWorker(garbagePort, seen.handOver());
        garbagePort.receive(
            Join({c.garbage, ReadingBytes(A), c.garbage, ReadingBytes(B), ReadingBytes(C)}));
        ASSERT_TRUE(seen.waitFor(3));
        garbageWorker.Stop();
        EXPECT_EQ(seen.readings(), (std::vector<ReadingDigits>{A, B, C}));
    }
}

TEST_F(WorkerTest, DropsACorruptedReadingAndFindsTheNext) {
    const struct {
        const char* name;
        // Position in the eight-byte frame; flip is non-zero in each row, so the XOR below is sure
        // to change that byte.
        std::size_t index;
        std::uint8_t flip;
    } cases[] = {
        {"checksum", 7, 0x01},
        {"command byte", 1, 0x10},
        {"length byte", 2, 0x01},
        {"a digit", 4, 0x80},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakePort corruptPort;
        Collector seen;
        TCom1Thread corruptWorker(corruptPort, seen.handOver());
        Bytes bad = ReadingBytes(A);
        bad[c.index] ^= c.flip;
        // B shares a delivery with the damaged frame, so dropping the frame must not take B's
        // bytes along; C arrives in a delivery of its own.
        corruptPort.receive(Join({bad, ReadingBytes(B)}));
        corruptPort.receive(ReadingBytes(C));
        ASSERT_TRUE(seen.waitFor(2));
        corruptWorker.Stop();
        EXPECT_EQ(seen.readings(), (std::vector<ReadingDigits>{B, C}));
    }
}

TEST_F(WorkerTest, ReadsAtMostSixteenBytesACycleWithoutLoss) {
    std::vector<ReadingDigits> sent;
    Bytes stream;
    for (std::uint8_t i = 0; i < 10; ++i) {
        sent.push_back({i, 0, 0, 1, 0, 0, i, 2});
        const Bytes frame = ReadingBytes(sent.back());
        stream.insert(stream.end(), frame.begin(), frame.end());
    }
    Start();
    port.receive(stream);
    ASSERT_TRUE(collector.waitFor(sent.size()));
    ASSERT_TRUE(StopWorker());
    EXPECT_EQ(collector.readings(), sent);
    // 80 bytes in reads of at most 16 take at least five reads.
    EXPECT_GE(Count("read"), stream.size() / FrameBufferSize);
}

TEST_F(WorkerTest, ShowsReadingsWhenSelectingEventsFails) {
    // Set before Start because the worker calls watchInput from its own thread at the beginning.
    // This failure does not end the worker, unlike that of prepareWaiter in the next test.
    port.failOn("watchInput");
    Start();
    port.receive(ReadingBytes(A));
    ASSERT_TRUE(collector.waitFor(1));
    EXPECT_EQ(collector.readings(), std::vector<ReadingDigits>{A});
}

// A worker that ends by itself, whatever the cause, is told as a lost line with its reason, so
// the panel never waits for readings from a worker that is gone.
TEST_F(WorkerTest, EndingByItselfForAnyReasonIsToldAsALostLine) {
    struct Case {
        const char* name;
        std::function<void(FakePort&)> fault;
        // Null means the collector's hand-over; the throwing ones are reached because each case
        // receives one reading.
        std::function<void(const ReadingDigits&)> handOver;
        const char* reasonStart;
    };
    const Case cases[] = {
        {"the read event cannot be created", [](FakePort& p) { p.failOn("prepareWaiter"); },
         nullptr, "Error creating read event: "},
        {"the hand-over throws", [](FakePort&) {},
         [](const ReadingDigits&) { throw std::runtime_error("hand-over failed"); },
         "receive worker failed: hand-over failed"},
        {"the hand-over throws a non-exception", [](FakePort&) {},
         [](const ReadingDigits&) { throw 42; }, "receive worker failed"},
        {"the wait fails", [](FakePort& p) { p.failOn("waitForInput"); }, nullptr,
         "wait failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakePort faulty;
        c.fault(faulty);
        Collector seen;
        std::mutex mutex;
        std::vector<std::string> reasons;
        TCom1Thread ending(faulty, c.handOver ? c.handOver : seen.handOver(),
                           [&](const std::string& reason) {
                               const std::lock_guard lock(mutex);
                               reasons.push_back(reason);
                           });
        faulty.receive(ReadingBytes(A));
        // Finished and the report are separate events, so both are waited for, whichever comes
        // first.
        ASSERT_TRUE(WaitUntil([&] {
            const std::lock_guard lock(mutex);
            return ending.Finished() && !reasons.empty();
        }));
        // Stopping before the count is taken leaves no thread that could still add a second
        // reason.
        ending.Stop();
        const std::lock_guard lock(mutex);
        ASSERT_EQ(reasons.size(), 1u);
        EXPECT_EQ(reasons[0].rfind(c.reasonStart, 0), 0u) << reasons[0];
    }
}

TEST_F(WorkerTest, EndsAndReportsTheLineLostOnceWhenTheWaitFailsOrHangsUp) {
    const struct {
        const char* name;
        // The wait that does not end normally. For 3, two readings answer waits 1 and 2, and the
        // test then expects three waits and two readings; for 1 no reading is sent.
        int nth;
        bool hangUp;  // else the wait fails
    } cases[] = {
        {"wait 1 fails", 1, false},     {"wait 2 fails", 2, false},     {"wait 3 fails", 3, false},
        {"hang-up in wait 1", 1, true}, {"hang-up in wait 3", 3, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakePort failingPort;
        Collector seen;
        std::atomic<int> lost{0};
        // Needs no lock: it is written before lost is raised, and the test reads it after seeing
        // lost above 0.
        std::thread::id lostOn;
        if (!c.hangUp) {
            failingPort.failFrom("waitForInput", c.nth);
        }
        TCom1Thread failingWorker(failingPort, seen.handOver(), [&](const std::string&) {
            lostOn = std::this_thread::get_id();
            ++lost;
        });
        // Each wait before the lost one is answered by one reading.
        for (int i = 1; i < c.nth; ++i) {
            failingPort.receive(ReadingBytes(A));
            ASSERT_TRUE(seen.waitFor(static_cast<std::size_t>(i)));
        }
        if (c.hangUp) {
            failingPort.hangUp();
        }
        ASSERT_TRUE(WaitUntil([&] { return failingWorker.Finished() && lost.load() > 0; }));
        const auto calls = failingPort.calls();
        // It stops waiting at the first failure instead of trying again.
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "waitForInput"), c.nth);
        EXPECT_EQ(seen.readings().size(), static_cast<std::size_t>(c.nth - 1));
        EXPECT_NE(lostOn, std::this_thread::get_id()) << "reported on the worker thread";
        failingWorker.Stop();
        EXPECT_EQ(lost.load(), 1);
    }
}

// A port whose wake gets lost, so that the stop request is seen only after the line is gone.
class UnwakeablePort : public FakePort {
public:
    void wakeWaiter() override {}
};

TEST_F(WorkerTest, ALineLostAfterAStopRequestIsNotReported) {
    UnwakeablePort quietPort;
    std::atomic<int> lost{0};
    TCom1Thread stopping(quietPort, collector.handOver(), [&](const std::string&) { ++lost; });
    // The worker must be in its wait first; otherwise it could see the stop request and end
    // without meeting the hang-up.
    ASSERT_TRUE(WaitUntil([&] {
        const auto calls = quietPort.calls();
        return std::count(calls.begin(), calls.end(), "waitForInput") > 0;
    }));
    stopping.Terminate();
    // With the wake lost, the hang-up is what ends the wait, and the earlier stop request has to
    // keep it from being reported.
    quietPort.hangUp();
    ASSERT_TRUE(WaitUntil([&] { return stopping.Finished(); }));
    stopping.Stop();
    EXPECT_EQ(lost.load(), 0);
}

TEST_F(WorkerTest, StopWhileWaitingReturnsPromptly) {
    Start();
    ASSERT_TRUE(WaitIdleAfter(0));
    EXPECT_FALSE(worker->Finished());
    EXPECT_TRUE(ReturnsInTime([&] { worker->Stop(); }, [&] { port.wakeWaiter(); }));
    EXPECT_TRUE(worker->Finished());
    // Nothing waits on the port after the stop.
    const std::size_t waits = Count("waitForInput");
    // Destroying the stopped worker below must neither wait nor read again, although a reading now
    // lies ready on the port.
    port.receive(ReadingBytes(A));
    worker.reset();
    EXPECT_EQ(Count("waitForInput"), waits);
    EXPECT_TRUE(collector.readings().empty());
    EXPECT_EQ(linesLost.load(), 0) << "a stop is no lost line";
}

TEST_F(WorkerTest, StopRightAfterStartReturnsPromptly) {
    // Repeated so that the stop lands both before and after the first wait has begun.
    for (int round = 0; round < 50; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        FakePort quietPort;
        TCom1Thread quietWorker(quietPort, [](const ReadingDigits&) {});
        quietWorker.Terminate();
        ASSERT_TRUE(ReturnsInTime([&] { quietWorker.Stop(); }, [&] { quietPort.wakeWaiter(); }));
        EXPECT_TRUE(quietWorker.Finished());
    }
}

TEST_F(WorkerTest, TerminateDoesNotWaitForTheThread) {
    std::promise<void> entered;
    std::promise<void> release;
    auto released = release.get_future().share();
    worker = std::make_unique<TCom1Thread>(port, [&](const ReadingDigits&) {
        entered.set_value();
        released.wait();
    });
    port.receive(ReadingBytes(A));
    // The worker is now busy in the hand-over and cannot end before it is released.
    ASSERT_EQ(entered.get_future().wait_for(TestDeadline), std::future_status::ready);
    EXPECT_TRUE(ReturnsInTime([&] { worker->Terminate(); }, [&] { release.set_value(); }));
    EXPECT_FALSE(worker->Finished());
    // A promise can be set just once, and the release action above has already done so if
    // Terminate hung.
    if (released.wait_for(0s) != std::future_status::ready) release.set_value();
    // The hand-over refers to locals of this test, so its thread has to end before they go.
    EXPECT_TRUE(WaitUntil([&] { return worker->Finished(); }));
}

TEST_F(WorkerTest, DestroyingAWorkerOnAQuietLineReturnsPromptly) {
    Start();
    ASSERT_TRUE(WaitIdleAfter(0));
    // No Stop or Terminate comes first: the destructor has to end the waiting thread itself.
    EXPECT_TRUE(ReturnsInTime([&] { worker.reset(); }, [&] { port.wakeWaiter(); }));
}

}  // namespace
}  // namespace korvand
