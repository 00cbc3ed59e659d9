// The Linux port against a real pseudo-terminal. Only <asm/termbits.h> may describe the line here:
// it cannot share a file with <termios.h>.

#include <asm/termbits.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <optional>
#include <thread>
#include <vector>

#include "frames.h"
#include "port.h"
#include "port_error.h"
#include "pty_pair.h"
#include "sending.h"
#include "termios2_linux.h"

namespace korvand {
namespace {

using testing::IsBlockedInPoll;
using testing::PtyPair;
using testing::TestDeadline;
using Bytes = std::vector<std::uint8_t>;

// Waits until the thread whose id is published in tid sleeps inside poll(); false if its work
// (result) ended instead, or it never got there.
template <typename T>
bool SleepsInPoll(const std::atomic<pid_t>& tid, const std::future<T>& result) {
    const auto deadline = std::chrono::steady_clock::now() + TestDeadline;
    while (std::chrono::steady_clock::now() < deadline) {
        if (result.wait_for(std::chrono::milliseconds(10)) == std::future_status::ready) {
            return false;
        }
        const pid_t id = tid.load();
        if (id != 0 && IsBlockedInPoll(id)) {
            return true;
        }
    }
    return false;
}

// waitLineEvent in a thread of its own, so that a wait that never ends fails the test instead of
// hanging it.
class Waiter {
public:
    Waiter(Port& port, PtyPair& pty)
        : m_port(port), m_pty(pty), m_result(std::async(std::launch::async, [this] {
              m_tid.store(::gettid());
              return m_port.waitLineEvent();
          })) {}

    ~Waiter() {
        if (m_result.valid() &&
            m_result.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            release();
        }
    }

    Waiter(const Waiter&) = delete;
    Waiter& operator=(const Waiter&) = delete;

    /// The wait's outcome, or nullopt when it had not ended by the deadline.
    std::optional<WaitStatus> result() {
        if (m_result.wait_for(TestDeadline) != std::future_status::ready) {
            release();
            return std::nullopt;
        }
        return m_result.get();
    }

    /// Waits until the waiting thread sleeps inside poll(); false if the wait ended instead.
    bool blockedInPoll() { return SleepsInPoll(m_tid, m_result); }

private:
    // Ends a stuck wait by every means there is: a wake, then a hang-up of the line. A wait that
    // survives both would hang the whole run, so the run ends loudly instead.
    void release() {
        m_port.wakeWait();
        m_pty.closeMaster();
        if (m_result.wait_for(TestDeadline) != std::future_status::ready) {
            std::fputs("waitLineEvent ignores both a wake and a hang-up\n", stderr);
            std::abort();
        }
    }

    Port& m_port;
    PtyPair& m_pty;
    std::atomic<pid_t> m_tid{0};
    std::future<WaitStatus> m_result;
};

std::optional<WaitStatus> WaitWithin(Port& port, PtyPair& pty) {
    Waiter waiter(port, pty);
    return waiter.result();
}

Bytes SetPointBytes(std::uint8_t command, std::uint8_t value) {
    Bytes bytes{FrameSync, command, 0x01, value};
    bytes.push_back(Crc8(bytes.data(), bytes.size()));
    return bytes;
}

const Bytes PollBytes{0x33, 0x02, 0x00, 0xAB};

// ---------------------------------------------------------------------------------------------

TEST(PosixPortNameTest, MapsComNamesAndTakesOthersAsPaths) {
    const struct {
        const char* name;
        const char* path;
    } cases[] = {
        {"com1", "/dev/ttyS0"},
        {"COM3", "/dev/ttyS2"},
        {"Com2", "/dev/ttyS1"},
        {"com10", "/dev/ttyS9"},
        {"/dev/pts/3", "/dev/pts/3"},
        {"/dev/ttyUSB0", "/dev/ttyUSB0"},
        {"com0", "com0"},
        {"comx", "comx"},
        {"com", "com"},
        {"com1x", "com1x"},
        {"com-1", "com-1"},
        {"com01", "com01"},
        {"com99999999999999999999", "com99999999999999999999"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PortDevicePath(c.name), c.path);
    }
}

TEST(PosixPortOpenTest, MissingDeviceFailsWithTheSystemsReason) {
    const OpenResult result = OpenPort("/dev/korvand-no-such-port");
    EXPECT_EQ(result.port, nullptr);
    EXPECT_EQ(result.error, "No such file or directory");
}

TEST(PosixPortOpenTest, RegularFileIsNoPort) {
    char path[] = "/tmp/korvand-port-XXXXXX";
    const int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    ::close(fd);
    const OpenResult result = OpenPort(path);
    ::unlink(path);
    EXPECT_EQ(result.port, nullptr);
    EXPECT_NE(result.error.find("not a serial port"), std::string::npos) << result.error;
}

TEST(PosixPortOpenTest, SecondOpenerIsRefusedUntilTheFirstIsGone) {
    PtyPair pty;
    OpenResult first = OpenPort(pty.slavePath());
    ASSERT_NE(first.port, nullptr) << first.error;
    EXPECT_TRUE(first.error.empty());

    int exclusive = 0;
    ASSERT_EQ(::ioctl(pty.keeper(), TIOCGEXCL, &exclusive), 0);
    EXPECT_NE(exclusive, 0) << "non-root openers are not kept out";

    const OpenResult second = OpenPort(pty.slavePath());
    EXPECT_EQ(second.port, nullptr);
    EXPECT_NE(second.error.find("in use by another program"), std::string::npos) << second.error;

    first.port.reset();
    ASSERT_EQ(::ioctl(pty.keeper(), TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0) << "exclusive mode outlived the port";

    const OpenResult third = OpenPort(pty.slavePath());
    EXPECT_NE(third.port, nullptr) << third.error;
}

// ---------------------------------------------------------------------------------------------

class PosixPortLineTest : public ::testing::Test {
protected:
    void SetUp() override {
        OpenResult opened = OpenPort(m_pty.slavePath());
        ASSERT_NE(opened.port, nullptr) << opened.error;
        m_port = std::move(opened.port);
    }

    termios2 kernelLine() {
        termios2 line{};
        EXPECT_EQ(::ioctl(m_pty.keeper(), TCGETS2, &line), 0);
        return line;
    }

    PtyPair m_pty;
    std::unique_ptr<Port> m_port;
};

TEST_F(PosixPortLineTest, SetupMakesTheLineRaw28800_8N1AndKeepsTheRest) {
    // A control character the product does not touch must survive the set-up.
    NativeLineState before;
    ASSERT_TRUE(ReadNativeLine(m_pty.keeper(), before));
    before.controlChars[VSTART] = 0x21;
    ASSERT_TRUE(WriteNativeLine(m_pty.keeper(), before));

    Timeouts timeouts{1, 1, 1, 1, 1};
    ASSERT_TRUE(m_port->getTimeouts(timeouts));
    EXPECT_EQ(timeouts.readInterval, 0u);
    EXPECT_EQ(timeouts.readTotalConstant, 0u);

    ASSERT_TRUE(SetupPort(*m_port));

    const termios2 line = kernelLine();
    EXPECT_EQ(line.c_ispeed, 28800u);
    EXPECT_EQ(line.c_ospeed, 28800u);
    EXPECT_EQ(line.c_cflag & CBAUD, static_cast<tcflag_t>(BOTHER));
    EXPECT_EQ(line.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(line.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(line.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
    EXPECT_EQ(line.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(line.c_oflag & OPOST, 0u);
    EXPECT_EQ(line.c_iflag &
                  (IXON | IXOFF | IXANY | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT | PARMRK | INPCK),
              0u);
    EXPECT_EQ(line.c_cc[VMIN], 0);
    EXPECT_EQ(line.c_cc[VTIME], 1) << "a 50 ms interval rounds up to one tenth";
    EXPECT_EQ(line.c_cc[VSTART], 0x21);

    LineSettings settings;
    ASSERT_TRUE(m_port->getLineSettings(settings));
    EXPECT_EQ(settings.baudRate, 28800u);
    EXPECT_EQ(settings.dataBits, 8);
    EXPECT_EQ(settings.parity, Parity::None);
    EXPECT_EQ(settings.stopBits, StopBits::One);
    EXPECT_EQ(settings.flags, static_cast<std::uint32_t>(LineBinary));

    ASSERT_TRUE(m_port->getTimeouts(timeouts));
    EXPECT_EQ(timeouts.readInterval, 50u);
    EXPECT_EQ(timeouts.readTotalMultiplier, 1u);
    EXPECT_EQ(timeouts.readTotalConstant, 50u);
    EXPECT_EQ(timeouts.writeTotalMultiplier, 0u) << "write time-outs are kept as they were";
    EXPECT_EQ(timeouts.writeTotalConstant, 0u);
}

struct LineCase {
    const char* name;
    LineSettings settings;
};

void ExpectSameLine(const LineSettings& read, const LineSettings& wanted) {
    EXPECT_EQ(read.baudRate, wanted.baudRate);
    EXPECT_EQ(read.dataBits, wanted.dataBits);
    EXPECT_EQ(read.parity, wanted.parity);
    EXPECT_EQ(read.stopBits, wanted.stopBits);
    EXPECT_EQ(read.flags, wanted.flags);
}

TEST_F(PosixPortLineTest, EverySettingSurvivesTheTranslationBothWays) {
    // Starts from the cooked state a fresh tty has, so that every raw bit must really be cleared.
    NativeLineState fresh;
    ASSERT_TRUE(ReadNativeLine(m_pty.keeper(), fresh));
    ASSERT_EQ(NativeToLineSettings(fresh).flags & LineBinary, 0u) << "a fresh tty is not raw";
    const LineCase cases[] = {
        {"7E1 parity check", {9600, 7, Parity::Even, StopBits::One, LineBinary | LineParityCheck}},
        {"8O2", {115200, 8, Parity::Odd, StopBits::Two, LineBinary}},
        {"5N1.5", {300, 5, Parity::None, StopBits::OneAndHalf, LineBinary}},
        {"6 mark", {1200, 6, Parity::Mark, StopBits::One, LineBinary}},
        {"8 space", {28800, 8, Parity::Space, StopBits::One, LineBinary}},
        {"rts/cts",
         {28800, 8, Parity::None, StopBits::One, LineBinary | LineCtsOutFlow | LineRtsControl}},
        {"xon/xoff", {28800, 8, Parity::None, StopBits::One, LineBinary | LineOutX | LineInX}},
        {"error marks", {28800, 8, Parity::None, StopBits::One, LineBinary | LineErrorChar}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NativeLineState state = fresh;
        ASSERT_TRUE(ApplyLineSettings(state, c.settings));
        EXPECT_EQ(state.inputSpeed, c.settings.baudRate);
        ExpectSameLine(NativeToLineSettings(state), c.settings);
    }
}

// A pseudo-terminal forces CS8 and no parity, so only the rest can go through the driver.
TEST_F(PosixPortLineTest, SettingsRoundTripThroughTheDriver) {
    const LineCase cases[] = {
        {"8N2", {115200, 8, Parity::None, StopBits::Two, LineBinary}},
        {"parity check", {9600, 8, Parity::None, StopBits::One, LineBinary | LineParityCheck}},
        {"rts/cts",
         {28800, 8, Parity::None, StopBits::One, LineBinary | LineCtsOutFlow | LineRtsControl}},
        {"xon/xoff", {28800, 8, Parity::None, StopBits::One, LineBinary | LineOutX | LineInX}},
        {"error marks", {28800, 8, Parity::None, StopBits::One, LineBinary | LineErrorChar}},
        {"odd speed", {12345, 8, Parity::None, StopBits::One, LineBinary}},
        {"product", {28800, 8, Parity::None, StopBits::One, LineBinary}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LineSettings ignored;
        ASSERT_TRUE(m_port->getLineSettings(ignored));
        ASSERT_TRUE(m_port->setLineSettings(c.settings));
        LineSettings read;
        ASSERT_TRUE(m_port->getLineSettings(read));
        ExpectSameLine(read, c.settings);
        EXPECT_EQ(kernelLine().c_ispeed, c.settings.baudRate);
    }
}

TEST_F(PosixPortLineTest, ImpossibleSettingsAreRefusedAndChangeNothing) {
    ASSERT_TRUE(SetupPort(*m_port));
    const LineCase cases[] = {
        {"no speed", {0, 8, Parity::None, StopBits::One, LineBinary}},
        {"4 data bits", {28800, 4, Parity::None, StopBits::One, LineBinary}},
        {"9 data bits", {28800, 9, Parity::None, StopBits::One, LineBinary}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(m_port->setLineSettings(c.settings));
        const termios2 line = kernelLine();
        EXPECT_EQ(line.c_ospeed, 28800u);
        EXPECT_EQ(line.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    }
}

TEST_F(PosixPortLineTest, PurgeDiscardsQueuedInput) {
    ASSERT_TRUE(SetupPort(*m_port));
    const Bytes sent{1, 2, 3, 4, 5, 6};
    ASSERT_TRUE(m_pty.writeMaster(sent));
    const auto deadline = std::chrono::steady_clock::now() + TestDeadline;
    while (m_port->clearErrorsAndQueued() < sent.size() &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    ASSERT_EQ(m_port->clearErrorsAndQueued(), sent.size());
    EXPECT_TRUE(PurgePort(*m_port));
    EXPECT_EQ(m_port->clearErrorsAndQueued(), 0u);
}

// ---------------------------------------------------------------------------------------------

class PosixPortSendTest : public PosixPortLineTest {
protected:
    void SetUp() override {
        PosixPortLineTest::SetUp();
        ASSERT_NE(m_port, nullptr);
        ASSERT_TRUE(SetupPort(*m_port));
    }
};

TEST_F(PosixPortSendTest, EachFrameArrivesByteExact) {
    const struct {
        const char* name;
        RequestFrame frame;
        Bytes line;
    } cases[] = {
        {"poll", PollFrame(), PollBytes},
        {"set voltage 0", SetVoltageFrame(0), SetPointBytes(CmdSetVoltage, 0)},
        {"set voltage 255", SetVoltageFrame(255), SetPointBytes(CmdSetVoltage, 255)},
        {"set current 10", SetCurrentFrame(10), SetPointBytes(CmdSetCurrent, 10)},
        {"set current 13", SetCurrentFrame(13), SetPointBytes(CmdSetCurrent, 13)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A poll after the frame shows that nothing extra went out between them.
        SendFrame(*m_port, c.frame);
        SendFrame(*m_port, PollFrame());
        Bytes expected = c.line;
        expected.insert(expected.end(), PollBytes.begin(), PollBytes.end());
        EXPECT_EQ(m_pty.readMaster(expected.size()), expected);
    }
    EXPECT_EQ(PollBytes.size(), 4u);
}

TEST_F(PosixPortSendTest, FramesOfOneTickArriveInOrderAndLeaveTheCallersBuffersAlone) {
    const RequestFrame frames[] = {PollFrame(), SetCurrentFrame(77), SetVoltageFrame(200)};
    const RequestFrame copies[] = {frames[0], frames[1], frames[2]};
    for (const RequestFrame& frame : frames) {
        SendFrame(*m_port, frame);
    }
    Bytes expected = PollBytes;
    for (const Bytes& part :
         {SetPointBytes(CmdSetCurrent, 77), SetPointBytes(CmdSetVoltage, 200)}) {
        expected.insert(expected.end(), part.begin(), part.end());
    }
    EXPECT_EQ(m_pty.readMaster(expected.size()), expected);
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(frames[i].buffer, copies[i].buffer);
    }
}

TEST_F(PosixPortSendTest, PendingWriteIsFinishedInOrderBeforeTheNextFrame) {
    // Nobody reads the master, so the pty's queue fills and a write is left pending.
    Bytes expected;
    Bytes chunk(1024);
    WriteStatus status = WriteStatus::Done;
    for (std::size_t round = 0; round < 4096 && status == WriteStatus::Done; ++round) {
        for (std::size_t i = 0; i < chunk.size(); ++i) {
            chunk[i] = static_cast<std::uint8_t>((round * 7 + i) % 251);
        }
        status = m_port->write(chunk.data(), chunk.size());
        expected.insert(expected.end(), chunk.begin(), chunk.end());
    }
    ASSERT_EQ(status, WriteStatus::Pending);
    // A write while one is pending queues behind it.
    std::fill(chunk.begin(), chunk.end(), std::uint8_t{0x5A});
    EXPECT_EQ(m_port->write(chunk.data(), chunk.size()), WriteStatus::Pending);
    expected.insert(expected.end(), chunk.begin(), chunk.end());
    // The port must have kept its own copy of the unsent rest.
    std::fill(chunk.begin(), chunk.end(), std::uint8_t{0xEE});

    // The UI thread blocks in SendFrame until the device side drains the queue.
    std::atomic<pid_t> senderTid{0};
    auto sender = std::async(std::launch::async, [this, &senderTid] {
        senderTid.store(::gettid());
        SendFrame(*m_port, PollFrame());
        SendFrame(*m_port, SetVoltageFrame(42));
        m_port->waitPendingWrite();
    });
    expected.insert(expected.end(), PollBytes.begin(), PollBytes.end());
    const Bytes voltage = SetPointBytes(CmdSetVoltage, 42);
    expected.insert(expected.end(), voltage.begin(), voltage.end());

    EXPECT_TRUE(SleepsInPoll(senderTid, sender)) << "the next frame did not wait for the rest";

    const Bytes got = m_pty.readMaster(expected.size());
    const bool finished = sender.wait_for(TestDeadline) == std::future_status::ready;
    if (!finished) {
        // A hang-up releases a sender stuck in its wait, so that the test can end.
        m_pty.closeMaster();
    }
    EXPECT_TRUE(finished) << "the sender never finished";
    EXPECT_NO_THROW(sender.get());
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected) << "bytes lost, reordered or overwritten";
}

// ---------------------------------------------------------------------------------------------

class PosixPortWaitTest : public PosixPortSendTest {
protected:
    void SetUp() override {
        PosixPortSendTest::SetUp();
        ASSERT_NE(m_port, nullptr);
        ASSERT_TRUE(m_port->createReadEvent());
        SelectLineEvents(*m_port);
    }
};

TEST_F(PosixPortWaitTest, InputWakesTheWaitAndIsRead) {
    const Bytes reading{0x33, 0x05, 0x01, 0x23, 0x45, 0x60, 0x78, 0x9A};
    ASSERT_TRUE(m_pty.writeMaster(reading));
    EXPECT_EQ(WaitWithin(*m_port, m_pty), WaitStatus::Event);

    Bytes got;
    const auto deadline = std::chrono::steady_clock::now() + TestDeadline;
    while (got.size() < reading.size() && std::chrono::steady_clock::now() < deadline) {
        const std::size_t queued = m_port->clearErrorsAndQueued();
        if (queued == 0) {
            std::this_thread::yield();
            continue;
        }
        std::uint8_t buffer[FrameBufferSize] = {};
        const std::size_t n = m_port->read(buffer, std::min(queued, sizeof buffer));
        EXPECT_LE(n, queued);
        got.insert(got.end(), buffer, buffer + n);
    }
    EXPECT_EQ(got, reading);
    std::uint8_t spare[4];
    EXPECT_EQ(m_port->read(spare, sizeof spare), 0u) << "an empty queue must not block or invent";
}

TEST_F(PosixPortWaitTest, WakeDuringTheWaitEndsIt) {
    Waiter waiter(*m_port, m_pty);
    ASSERT_TRUE(waiter.blockedInPoll());
    std::thread([this] { m_port->wakeWait(); }).join();
    EXPECT_EQ(waiter.result(), WaitStatus::Woken);
}

TEST_F(PosixPortWaitTest, WakeBeforeTheWaitIsRememberedOnce) {
    m_port->wakeWait();
    EXPECT_EQ(WaitWithin(*m_port, m_pty), WaitStatus::Woken);
    // The consumed wake must not end a later wait: that one ends with input.
    ASSERT_TRUE(m_pty.writeMaster({0x33}));
    EXPECT_EQ(WaitWithin(*m_port, m_pty), WaitStatus::Event);
}

TEST(PosixPortFreshWaitTest, WakeBeforeTheReadEventExistsIsRemembered) {
    PtyPair pty;
    OpenResult opened = OpenPort(pty.slavePath());
    ASSERT_NE(opened.port, nullptr) << opened.error;
    Port& port = *opened.port;
    EXPECT_EQ(port.waitLineEvent(), WaitStatus::Failed) << "no read event yet";
    port.wakeWait();
    ASSERT_TRUE(port.createReadEvent());
    EXPECT_EQ(WaitWithin(port, pty), WaitStatus::Woken);
}

TEST_F(PosixPortWaitTest, UnselectedInputDoesNotEndTheWait) {
    ASSERT_TRUE(m_port->setEventMask(0));
    ASSERT_TRUE(m_pty.writeMaster({0x33, 0x02}));
    const auto deadline = std::chrono::steady_clock::now() + TestDeadline;
    while (m_port->clearErrorsAndQueued() == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    ASSERT_GT(m_port->clearErrorsAndQueued(), 0u);

    Waiter waiter(*m_port, m_pty);
    EXPECT_TRUE(waiter.blockedInPoll()) << "the wait ended on input nobody selected";
    m_port->wakeWait();
    EXPECT_EQ(waiter.result(), WaitStatus::Woken);
}

TEST_F(PosixPortWaitTest, VanishedDeviceHangsUpEveryWaitAndFailsWrites) {
    m_pty.closeMaster();
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(WaitWithin(*m_port, m_pty), WaitStatus::HungUp);
    }
    const FrameBuffer bytes{0x33, 0x02, 0x00, 0xAB};
    EXPECT_EQ(m_port->write(bytes.data(), 4), WriteStatus::Failed);
    try {
        SendFrame(*m_port, PollFrame());
        ADD_FAILURE() << "no error on a vanished device";
    } catch (const WriteError& error) {
        EXPECT_STREQ(error.what(), "Error writing port");
    }
    std::uint8_t spare[4];
    EXPECT_EQ(m_port->read(spare, sizeof spare), 0u);
}

}  // namespace
}  // namespace korvand
