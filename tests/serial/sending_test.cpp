/*
 * Checks how a serial port is set up, purged, told to watch for input and sent frames, with a fake
 * port in place of a device. The tests call a free function and then compare the fake's recorded
 * calls, written bytes and settings, or the error thrown. Failures are injected by call name and
 * occurrence before the function under test runs. SendFrames is run on two kinds of port, one that
 * takes several frames in one write and one that gets them one by one.
 */
#include "sending.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <system_error>
#include <vector>

#include "fake_port.h"
#include "frames.h"
#include "line_print.h"
#include "port_error.h"

namespace korvand {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Calls = std::vector<std::string>;
using testing::FakePort;

// The driver's state before set-up, as FakePort reports it.
const LineSettings DriverLine{9600, 7, Parity::Even, StopBits::Two,
                              LineParityCheck | LineOutX | LineInX};
// The five values all differ, so a comparison shows which ones set-up kept: 4 and 5 reappear in
// DeviceTimeouts, while 1, 2, 3 become 50, 1, 50.
const Timeouts DriverTimeouts{1, 2, 3, 4, 5};

const Calls SetupCalls{"readLineSettings", "applyLineSettings", "readTimeouts", "applyTimeouts",
                       "applyLineSettings"};
const LineSettings DeviceLine{28800, 8, Parity::None, StopBits::One, LineBinary};
// The read time-outs the device needs; the write time-outs stay as the driver had them.
const Timeouts DeviceTimeouts{50, 1, 50, 4, 5};

TEST(SetupPortTest, AppliesTheDeviceLineAndReadTimeoutsInOrder) {
    FakePort port;
    EXPECT_TRUE(SetupPort(port));
    EXPECT_EQ(port.calls(), SetupCalls);
    EXPECT_EQ(port.lineSettings(), DeviceLine);
    EXPECT_EQ(port.timeouts(), DeviceTimeouts);
}

TEST(SetupPortTest, TheFirstFailingStepSkipsTheRest) {
    struct Case {
        const char* call;
        int nth;
        // Counts the failing call too: a failure in readTimeouts, the third entry of SetupCalls,
        // gives 3.
        std::size_t callsMade;
        LineSettings line;
        Timeouts timeouts;
    };
    // Nothing is rolled back: when readTimeouts fails, the line already has the device's settings
    // while the time-outs are still the driver's. An apply call that fails changes nothing itself,
    // so the first applyLineSettings row still expects DriverLine.
    const Case cases[] = {
        {"readLineSettings", 1, 1, DriverLine, DriverTimeouts},
        {"applyLineSettings", 1, 2, DriverLine, DriverTimeouts},
        {"readTimeouts", 1, 3, DeviceLine, DriverTimeouts},
        {"applyTimeouts", 1, 4, DeviceLine, DriverTimeouts},
        {"applyLineSettings", 2, 5, DeviceLine, DeviceTimeouts},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.call << " #" << c.nth);
        FakePort port;
        port.failOn(c.call, c.nth);
        EXPECT_FALSE(SetupPort(port));
        EXPECT_EQ(port.calls(),
                  Calls(SetupCalls.begin(), SetupCalls.begin() + static_cast<long>(c.callsMade)));
        EXPECT_EQ(port.lineSettings(), c.line);
        EXPECT_EQ(port.timeouts(), c.timeouts);
    }
}

// PurgePort reports failure through its return value, not by throwing, and the single recorded
// call in the failing case rules out a retry.
TEST(PurgePortTest, PurgesOnceAndReportsTheResult) {
    for (const bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "failing" : "working");
        FakePort port;
        if (fails) {
            port.failOn("purge");
        }
        EXPECT_EQ(PurgePort(port), !fails);
        EXPECT_EQ(port.calls(), Calls{"purge"});
    }
}

TEST(SelectLineEventsTest, WatchesForInput) {
    FakePort port;
    SelectLineEvents(port);
    EXPECT_TRUE(port.watchingInput());
    EXPECT_EQ(port.calls(), Calls{"watchInput"});
}

// WriteError is caught first because the PortError handler would take it as well, and the wrong
// error type would then pass unnoticed.
TEST(SelectLineEventsTest, FailureIsErrorSettingPortMaskWithTheSystemsReason) {
    FakePort port;
    port.failOn("watchInput");
    try {
        SelectLineEvents(port);
        ADD_FAILURE() << "no error";
    } catch (const WriteError&) {
        ADD_FAILURE() << "a write error";
    } catch (const PortError& e) {
        EXPECT_EQ(std::string(e.what()), "Error setting port mask");
        EXPECT_EQ(e.code(), FakePort::injectedError());
    }
}

TEST(SendFrameTest, WritesTheFrameWithItsChecksumAfterTheLastFilledByte) {
    // The exact bytes are pinned by the protocol tests; here they must reach the port unchanged.
    struct Case {
        const char* name;
        RequestFrame frame;
    };
    const Case cases[] = {
        {"poll", PollFrame()},
        {"set voltage 0", SetVoltageFrame(0)},
        {"set voltage 255", SetVoltageFrame(255)},
        {"set current 0", SetCurrentFrame(0)},
        {"set current 128", SetCurrentFrame(128)},
    };
    for (const bool pending : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << c.name << (pending ? ", pending" : ", done"));
            FakePort port;
            // A pending write counts as sent.
            port.answerWritesPending(pending);
            // Junk after the filled bytes: the checksum must replace it in the copy only.
            FrameBuffer buffer = c.frame.buffer;
            // n is the index of the last filled byte, not a count, so the junk begins at n + 1,
            // which is where the checksum has to go.
            for (std::size_t i = c.frame.n + 1; i < buffer.size(); ++i) {
                buffer[i] = 0xEE;
            }
            const FrameBuffer before = buffer;

            EXPECT_NO_THROW(SendFrame(port, buffer, c.frame.n));
            // The expected bytes come from the frame without junk, so the check fails if an 0xEE
            // goes out, if the checksum lands elsewhere or if a pending write is repeated.
            EXPECT_EQ(port.writes(), std::vector<Bytes>{EncodeRequest(c.frame)});
            EXPECT_EQ(buffer, before);
            // The previous write is waited for before anything else.
            EXPECT_EQ(port.calls(), (Calls{"finishPendingWrite", "prepareWriter", "write"}));
        }
    }
}

TEST(SendFrameTest, FramesGoOutInTheOrderSent) {
    FakePort port;
    SendFrame(port, PollFrame());
    SendFrame(port, SetCurrentFrame(0));
    SendFrame(port, SetVoltageFrame(255));
    EXPECT_EQ(port.writes(),
              (std::vector<Bytes>{EncodeRequest(PollFrame()), EncodeRequest(SetCurrentFrame(0)),
                                  EncodeRequest(SetVoltageFrame(255))}));
}

TEST(SendFrameTest, WaitsForThePreviousWriteForOneSecondAtMost) {
    FakePort port;
    SendFrame(port, PollFrame());
    EXPECT_EQ(port.pendingWriteLimit(), std::chrono::milliseconds(1000));
}

TEST(SendFrameTest, FailuresCarryTheProductsMessagesAndTheSystemsReason) {
    struct Case {
        const char* call;
        std::string message;
        bool writeError;
        Calls calls;
        std::error_code reason;
    };
    const Case cases[] = {
        // A previous write that never completes must not hold the UI thread for ever.
        {"finishPendingWrite",
         "Error writing port",
         true,
         {"finishPendingWrite"},
         std::make_error_code(std::errc::timed_out)},
        {"prepareWriter",
         "Error creating write event",
         false,
         {"finishPendingWrite", "prepareWriter"},
         FakePort::injectedError()},
        {"write",
         "Error writing port",
         true,
         {"finishPendingWrite", "prepareWriter", "write"},
         FakePort::injectedError()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        FakePort port;
        port.failOn(c.call);
        // Both handlers check the same text and code, so this flag is what tells the types apart:
        // it catches a plain PortError where a WriteError was due, and the reverse.
        bool wasWriteError = false;
        try {
            SendFrame(port, SetVoltageFrame(7));
            ADD_FAILURE() << "no error";
        } catch (const WriteError& e) {
            wasWriteError = true;
            EXPECT_EQ(std::string(e.what()), c.message);
            EXPECT_EQ(e.code(), c.reason);
        } catch (const PortError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
            EXPECT_EQ(e.code(), c.reason);
        }
        EXPECT_EQ(wasWriteError, c.writeError);
        EXPECT_EQ(port.calls(), c.calls);
        EXPECT_TRUE(port.writes().empty());

        // The port is still usable: the next frame goes out.
        SendFrame(port, PollFrame());
        // The injected failure hits just the first call of that name, so the second SendFrame
        // passes. One entry here also shows that the failed voltage frame was neither kept nor
        // sent later.
        EXPECT_EQ(port.writes(), std::vector<Bytes>{EncodeRequest(PollFrame())});
    }
}

// A port whose write() takes several frames at once, as the POSIX port's does.
class JoiningPort : public FakePort {
public:
    // Only this answer differs from the fake; recording and injected failures stay the same, so
    // both ways of sending can be checked alike.
    bool joinsFrames() const noexcept override { return true; }
};

// Encodes each frame by itself before appending it, so every frame keeps its own checksum inside
// the joined block.
Bytes Joined(std::initializer_list<RequestFrame> frames) {
    Bytes all;
    for (const RequestFrame& frame : frames) {
        const Bytes bytes = EncodeRequest(frame);
        all.insert(all.end(), bytes.begin(), bytes.end());
    }
    return all;
}

const Calls SendCalls{"finishPendingWrite", "prepareWriter", "write"};

// Three frames share one SendCalls sequence: the wait for the previous write and the writer's
// preparation happen once for the whole block.
TEST(SendFramesTest, APortThatJoinsFramesGetsOneWriteOfTheSameBytes) {
    JoiningPort port;
    const RequestFrame tick[] = {PollFrame(), SetCurrentFrame(30), SetVoltageFrame(120)};
    SendFrames(port, tick);
    EXPECT_EQ(port.writes(),
              std::vector<Bytes>{Joined({PollFrame(), SetCurrentFrame(30), SetVoltageFrame(120)})});
    EXPECT_EQ(port.calls(), SendCalls);
    EXPECT_EQ(port.pendingWriteLimit(), WriteCompletionLimit);
}

TEST(SendFramesTest, AnyOtherPortGetsOneSendPerFrame) {
    FakePort port;
    const RequestFrame tick[] = {PollFrame(), SetCurrentFrame(30), SetVoltageFrame(120)};
    SendFrames(port, tick);
    EXPECT_EQ(port.writes(),
              (std::vector<Bytes>{EncodeRequest(PollFrame()), EncodeRequest(SetCurrentFrame(30)),
                                  EncodeRequest(SetVoltageFrame(120))}));
    // Nine calls are expected, as each frame goes through the full sequence and so waits for the
    // frame before it.
    Calls thrice;
    for (int i = 0; i < 3; ++i) thrice.insert(thrice.end(), SendCalls.begin(), SendCalls.end());
    EXPECT_EQ(port.calls(), thrice);
}

TEST(SendFramesTest, NoFramesSendNothing) {
    JoiningPort joining;
    FakePort plain;
    // The casts give both list elements the type Port*; with two different pointer types the
    // list's element type could not be deduced. The empty call lists below show that sending
    // nothing does not even wait for an earlier write.
    for (Port* port : {static_cast<Port*>(&joining), static_cast<Port*>(&plain)}) {
        EXPECT_NO_THROW(SendFrames(*port, {}));
    }
    EXPECT_TRUE(joining.calls().empty());
    EXPECT_TRUE(plain.calls().empty());
}

TEST(SendFramesTest, AFailureThrowsAsSendFrameDoesAndSendsNothingAfterIt) {
    struct Case {
        const char* name;
        bool joins;
        const char* call;
        int nth;
        std::string message;
        // What the port took before the failure. Joined frames stand or fall together, so it is
        // empty; sent apart, a failure at write 2 leaves the poll frame, and one at prepareWriter
        // 3 leaves the first two frames.
        std::vector<Bytes> written;
    };
    const Case cases[] = {
        {"joined, stuck earlier write", true, "finishPendingWrite", 1, "Error writing port", {}},
        {"joined, no write event", true, "prepareWriter", 1, "Error creating write event", {}},
        {"joined, write", true, "write", 1, "Error writing port", {}},
        {"apart, first write", false, "write", 1, "Error writing port", {}},
        {"apart, second write",
         false,
         "write",
         2,
         "Error writing port",
         {EncodeRequest(PollFrame())}},
        {"apart, third frame's write event",
         false,
         "prepareWriter",
         3,
         "Error creating write event",
         {EncodeRequest(PollFrame()), EncodeRequest(SetCurrentFrame(1))}},
    };
    const RequestFrame tick[] = {PollFrame(), SetCurrentFrame(1), SetVoltageFrame(2)};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JoiningPort joining;
        FakePort plain;
        // The conditional gives a reference to the chosen object, not a copy, so a JoiningPort
        // keeps its own joinsFrames behind the FakePort type.
        FakePort& port = c.joins ? joining : plain;
        port.failOn(c.call, c.nth);
        try {
            SendFrames(port, tick);
            ADD_FAILURE() << "no error";
        } catch (const PortError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
            EXPECT_EQ(dynamic_cast<const WriteError*>(&e) != nullptr,
                      c.message == "Error writing port");
        }
        EXPECT_EQ(port.writes(), c.written);
    }
}

}  // namespace
}  // namespace korvand
