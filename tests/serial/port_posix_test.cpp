// The Linux port against a real pseudo-terminal. Only <asm/termbits.h> may describe the line here:
// it cannot share a file with <termios.h>.

#include <asm/termbits.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "frames.h"
#include "line_print.h"
#include "port.h"
#include "port_error.h"
#include "pty_pair.h"
#include "sending.h"
#include "termios2_linux.h"
#include "unique_fd.h"

namespace korvand {
namespace {

using testing::IsBlockedInPoll;
using testing::PtyPair;
using testing::TestDeadline;
using testing::WaitUntil;
using Bytes = std::vector<std::uint8_t>;

// Waits until the thread whose id is published in tid sleeps inside poll(); false if its work
// (result) ended instead, or it never got there.
template <typename T>
bool SleepsInPoll(const std::atomic<pid_t>& tid, const std::future<T>& result) {
    const auto deadline = std::chrono::steady_clock::now() + TestDeadline;
    while (std::chrono::steady_clock::now() < deadline) {
        // This wait is also the pause between two looks at the thread. A ready result means the
        // work ended without being seen asleep, which the callers treat as a failure.
        if (result.wait_for(std::chrono::milliseconds(10)) == std::future_status::ready) {
            return false;
        }
        // Zero means that the thread has not published its id yet, so there is nothing to look up
        // and the loop goes round again.
        const pid_t id = tid.load();
        if (id != 0 && IsBlockedInPoll(id)) {
            return true;
        }
    }
    return false;
}

// waitForInput in a thread of its own, so that a wait that never ends fails the test instead of
// hanging it.
class Waiter {
public:
    Waiter(Port& port, PtyPair& pty)
        : m_port(port), m_pty(pty), m_result(std::async(std::launch::async, [this] {
              // Stored before the wait begins, because blockedInPoll can only watch the thread
              // once it knows its kernel id.
              m_tid.store(::gettid());
              return m_port.waitForInput().status;
          })) {}

    // A future from std::async blocks in its destructor until its thread ends, so a wait still
    // running has to be released first. After result() has taken the value the future is no longer
    // valid and nothing is left to do.
    ~Waiter() {
        if (m_result.valid() &&
            m_result.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            release();
        }
    }

    // The running thread holds this object's address, so the object must stay where it is.
    // Deleting the copies also rules out moves.
    Waiter(const Waiter&) = delete;
    Waiter& operator=(const Waiter&) = delete;

    /// The wait's outcome, or nullopt when it had not ended by the deadline.
    std::optional<WaitStatus> result() {
        // May deliver a value once, since get() empties the future; blockedInPoll must therefore
        // be called before it. After a time-out the line has been hung up, and the pseudo-terminal
        // is of no further use to the test.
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
        // The wake comes first as the gentler means, but the master is closed straight after it
        // without checking whether the wake was enough. Both calls come from the test's thread
        // while the other one may still be inside waitForInput.
        m_port.wakeWaiter();
        m_pty.closeMaster();
        if (m_result.wait_for(TestDeadline) != std::future_status::ready) {
            std::fputs("waitForInput ignores both a wake and a hang-up\n", stderr);
            // Returning would not help: the destructor of m_result would then block on the same
            // thread.
            std::abort();
        }
    }

    Port& m_port;
    PtyPair& m_pty;
    // Declared before m_result so that it exists when the constructor starts the thread that
    // stores into it.
    std::atomic<pid_t> m_tid{0};
    // Must stay the last member. It is then initialised last, after what the thread uses, and
    // destroyed first, which joins the thread while the other members still exist.
    std::future<WaitStatus> m_result;
};

// The Waiter is destroyed before this returns, so no second thread is using the port when the
// caller goes on. An outcome of nullopt means that the deadline passed.
std::optional<WaitStatus> WaitWithin(Port& port, PtyPair& pty) {
    Waiter waiter(port, pty);
    return waiter.result();
}

// Builds the expected line bytes without the frame functions under test. The checksum covers the
// four bytes before it, FrameSync included, which makes five bytes in all.
Bytes SetPointBytes(std::uint8_t command, std::uint8_t value) {
    Bytes bytes{FrameSync, command, 0x01, value};
    bytes.push_back(Crc8(bytes.data(), bytes.size()));
    return bytes;
}

// Written out in full, checksum included, so the poll frame is compared with fixed bytes and not
// with the result of Crc8.
const Bytes PollBytes{0x33, 0x02, 0x00, 0xAB};

const std::error_code Ok{};

// The descriptors this process holds, from /proc.
std::size_t OpenDescriptors() {
    // The iterator itself holds a descriptor on the directory while it counts, so the number is
    // one higher than outside this function. That is harmless as long as two results of this
    // function are compared.
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}

// A regular file that is removed again when the test ends.
class TempFile {
public:
    TempFile() {
        // mkstemp writes the chosen name over the Xs, so the path must be a writable array and may
        // be copied only after the call.
        char path[] = "/tmp/korvand-port-XXXXXX";
        UniqueFd fd(::mkstemp(path));
        if (!fd) {
            throw std::system_error(errno, std::system_category(), "mkstemp");
        }
        m_path = path;
    }
    // The descriptor was closed when the constructor ended; the name is what keeps the file, so
    // removing it is enough.
    ~TempFile() { ::unlink(m_path.c_str()); }
    // With a copy, the first of the two to be destroyed would remove the file that the other still
    // names.
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

// ---------------------------------------------------------------------------------------------

TEST(PosixPortNameTest, MapsComNamesAndTakesOthersAsPaths) {
    // The number counts from one and the device from zero, so com10 is ttyS9. Names that do not
    // fit come back unchanged: com0, a leading zero, a sign, trailing letters and a number too
    // large to hold.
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

TEST(PosixPortOpenTest, EachRefusalKeepsTheSystemsReasonAndSaysWhatItMeans) {
    PtyPair pty;
    // Stays open for the whole test, so the last case meets a port that is really taken.
    const OpenResult holder = OpenPort(pty.slavePath());
    ASSERT_NE(holder.port, nullptr) << holder.error.message();
    const TempFile file;
    const struct {
        const char* name;
        std::string path;
        std::errc reason;
        OpenFailure failure;
    } cases[] = {
        {"missing device", "/dev/korvand-no-such-port", std::errc::no_such_file_or_directory,
         OpenFailure::NoSuchPort},
        {"missing directory", "/dev/korvand-no-such-dir/ttyS0",
         std::errc::no_such_file_or_directory, OpenFailure::NoSuchPort},
        {"regular file", file.path(), std::errc::inappropriate_io_control_operation,
         OpenFailure::NotSerialPort},
        {"character device that is no tty", "/dev/null",
         std::errc::inappropriate_io_control_operation, OpenFailure::NotSerialPort},
        // TIOCEXCL refuses everyone but root; root is stopped by the lock.
        {"held by another program", pty.slavePath(),
         ::geteuid() == 0 ? std::errc::operation_would_block : std::errc::device_or_resource_busy,
         OpenFailure::InUse},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const OpenResult result = OpenPort(c.path);
        EXPECT_EQ(result.port, nullptr);
        // Comparing with std::errc goes through the category's mapping to portable conditions, so
        // it holds for a system errno without naming the number.
        EXPECT_TRUE(result.error == c.reason) << result.error.message();
        const OpenError error(c.path, result.error);
        EXPECT_EQ(error.portName(), c.path);
        // Value and category must both come through unchanged, since the advice and the
        // classification are derived from this code.
        EXPECT_EQ(error.code(), result.error);
        EXPECT_EQ(error.failure(), c.failure);
        EXPECT_NE(std::string(error.what()).find(c.path), std::string::npos) << error.what();
    }
}

TEST(PosixPortOpenTest, ReasonsAreClassifiedForTheOperatorAndHintedWhereTheyPuzzle) {
    const struct {
        int error;
        OpenFailure failure;
        const char* hint;  // ours, so the same in every language
    } cases[] = {
        {EACCES, OpenFailure::PermissionDenied, nullptr},
        {EPERM, OpenFailure::PermissionDenied, nullptr},
        {ENOENT, OpenFailure::NoSuchPort, nullptr},
        {ENODEV, OpenFailure::NoSuchPort, nullptr},
        {ENXIO, OpenFailure::NoSuchPort, nullptr},
        {EBUSY, OpenFailure::InUse, "(port is in use by another program)"},
        {EWOULDBLOCK, OpenFailure::InUse, "(port is in use by another program)"},
        {ENOTTY, OpenFailure::NotSerialPort, "(not a serial port)"},
        {EIO, OpenFailure::Other, nullptr},
    };
    for (const auto& c : cases) {
        const std::error_code error(c.error, std::system_category());
        SCOPED_TRACE(error.message());
        EXPECT_EQ(ClassifyOpenFailure(error), c.failure);
        const std::string text = SystemErrorText(error);
        // rfind from position 0 accepts a match only at the start. A hint may follow the system's
        // text but may not replace or precede it.
        EXPECT_EQ(text.rfind(error.message(), 0), 0u) << "the system's own text comes first";
        if (c.hint != nullptr) {
            EXPECT_NE(text.find(c.hint), std::string::npos) << text;
        } else {
            // Without a hint the text must be exactly the system's message, so nothing may be
            // added for errors that explain themselves.
            EXPECT_EQ(text, error.message());
        }
    }
}

TEST(PosixPortOpenTest, RetriedOpensLeaveNothingOpenAndSayNothing) {
    PtyPair pty;
    const TempFile file;
    // Taken after the pseudo-terminal and the file exist, so their own descriptors are in both
    // counts and cancel out.
    const std::size_t before = OpenDescriptors();
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    // As a panel retrying once a second would, for each way an open can end.
    for (int round = 0; round < 50; ++round) {
        EXPECT_EQ(OpenPort("/dev/korvand-no-such-port").port, nullptr);
        EXPECT_EQ(OpenPort(file.path()).port, nullptr);
        // Destroyed at the end of each round, which has to free the port: if anything were left
        // over, the first open of the next round would be refused. A leak of one descriptor a
        // round would add 50 to the count.
        OpenResult first = OpenPort(pty.slavePath());
        ASSERT_NE(first.port, nullptr);
        EXPECT_EQ(OpenPort(pty.slavePath()).port, nullptr);
    }
    // Both captures end before the checks below, so that messages of failing checks reach the
    // console.
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(OpenDescriptors(), before);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "");
    int exclusive = 0;
    // Exclusive mode belongs to the terminal and not to one descriptor. It is read through the
    // pair's own descriptor, which stays open after the ports are gone.
    ASSERT_EQ(::ioctl(pty.keeper(), TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0);
}

TEST(PosixPortOpenTest, SecondOpenerIsRefusedUntilTheFirstIsGone) {
    PtyPair pty;
    OpenResult first = OpenPort(pty.slavePath());
    ASSERT_NE(first.port, nullptr) << first.error.message();
    EXPECT_EQ(first.error, Ok);

    int exclusive = 0;
    ASSERT_EQ(::ioctl(pty.keeper(), TIOCGEXCL, &exclusive), 0);
    EXPECT_NE(exclusive, 0) << "non-root openers are not kept out";

    const OpenResult second = OpenPort(pty.slavePath());
    EXPECT_EQ(second.port, nullptr);
    // Checks the class and not the errno, because root and other users are refused by different
    // means with different errors.
    EXPECT_EQ(ClassifyOpenFailure(second.error), OpenFailure::InUse) << second.error.message();

    // Destroying the port is what releases it. The flag read next must go back to 0, and the third
    // open shows that the lock is gone as well.
    first.port.reset();
    ASSERT_EQ(::ioctl(pty.keeper(), TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0) << "exclusive mode outlived the port";

    const OpenResult third = OpenPort(pty.slavePath());
    EXPECT_NE(third.port, nullptr) << third.error.message();
}

// ---------------------------------------------------------------------------------------------

class PosixPortLineTest : public ::testing::Test {
protected:
    // Derived fixtures call this as a plain function. A failed assertion leaves only this
    // function, so they check m_port again before they use it.
    void SetUp() override {
        OpenResult opened = OpenPort(m_pty.slavePath());
        ASSERT_NE(opened.port, nullptr) << opened.error.message();
        m_port = std::move(opened.port);
    }

    // Asks the kernel directly, past the port under test, so that an error made alike in the
    // port's reading and writing cannot cancel out.
    termios2 kernelLine() {
        termios2 line{};
        EXPECT_EQ(::ioctl(m_pty.keeper(), TCGETS2, &line), 0);
        return line;
    }

    // Declared before m_port and so destroyed after it: the port closes while its terminal still
    // exists.
    PtyPair m_pty;
    std::unique_ptr<Port> m_port;
};

TEST_F(PosixPortLineTest, SetupMakesTheLineRaw28800_8N1AndKeepsTheRest) {
    // A control character the product does not touch must survive the set-up.
    NativeLineState before;
    ASSERT_TRUE(ReadNativeLine(m_pty.keeper(), before));
    // The usual start character is 0x11, so a set-up that filled in defaults instead of changing
    // the present state would show here.
    before.controlChars[VSTART] = 0x21;
    ASSERT_TRUE(WriteNativeLine(m_pty.keeper(), before));

    // Filled with ones so that the zeros expected next prove that the call wrote them.
    Timeouts timeouts{1, 1, 1, 1, 1};
    ASSERT_EQ(m_port->readTimeouts(timeouts), Ok);
    EXPECT_EQ(timeouts.readInterval, 0u);
    EXPECT_EQ(timeouts.readTotalConstant, 0u);

    ASSERT_TRUE(SetupPort(*m_port));

    const termios2 line = kernelLine();
    EXPECT_EQ(line.c_ispeed, 28800u);
    EXPECT_EQ(line.c_ospeed, 28800u);
    // BOTHER says that the speed is the plain number in c_ispeed and c_ospeed. It is needed
    // because Linux has no speed constant for 28800.
    EXPECT_EQ(line.c_cflag & CBAUD, static_cast<tcflag_t>(BOTHER));
    EXPECT_EQ(line.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(line.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    // CLOCAL makes the line ignore the modem's carrier signal, and CREAD turns the receiver on.
    EXPECT_EQ(line.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
    EXPECT_EQ(line.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(line.c_oflag & OPOST, 0u);
    // Each of these flags would alter, drop or act on received bytes. With ICRNL a 0x0D would
    // arrive as 0x0A, and with IXON the bytes 0x11 and 0x13 would be swallowed as flow control.
    EXPECT_EQ(line.c_iflag &
                  (IXON | IXOFF | IXANY | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT | PARMRK | INPCK),
              0u);
    // With VMIN 0 a read returns without data once VTIME has run out, so it cannot block for ever.
    // VTIME counts tenths of a second.
    EXPECT_EQ(line.c_cc[VMIN], 0);
    EXPECT_EQ(line.c_cc[VTIME], 1) << "a 50 ms interval rounds up to one tenth";
    EXPECT_EQ(line.c_cc[VSTART], 0x21);

    LineSettings settings;
    ASSERT_EQ(m_port->readLineSettings(settings), Ok);
    EXPECT_EQ(settings.baudRate, 28800u);
    EXPECT_EQ(settings.dataBits, 8);
    EXPECT_EQ(settings.parity, Parity::None);
    EXPECT_EQ(settings.stopBits, StopBits::One);
    EXPECT_EQ(settings.flags, static_cast<std::uint32_t>(LineBinary));

    ASSERT_EQ(m_port->readTimeouts(timeouts), Ok);
    // The interval comes back as 50 and not as the 100 ms that VTIME 1 stands for, so the port
    // must keep the values it was given and not work them out from the line.
    EXPECT_EQ(timeouts.readInterval, 50u);
    EXPECT_EQ(timeouts.readTotalMultiplier, 1u);
    EXPECT_EQ(timeouts.readTotalConstant, 50u);
    EXPECT_EQ(timeouts.writeTotalMultiplier, 0u) << "write time-outs are kept as they were";
    EXPECT_EQ(timeouts.writeTotalConstant, 0u);
}

struct LineCase {
    const char* name;
    // Given by position in the tables: speed, data bits, parity, stop bits and flags.
    LineSettings settings;
};

TEST_F(PosixPortLineTest, EverySettingSurvivesTheTranslationBothWays) {
    // Starts from the cooked state a fresh tty has, so that every raw bit must really be cleared.
    NativeLineState fresh;
    ASSERT_TRUE(ReadNativeLine(m_pty.keeper(), fresh));
    // A precondition of the test: if the line were raw already, a raw bit that was never cleared
    // would go unnoticed.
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
        // A new copy for each case, so no bit set by an earlier case can make a later one pass.
        NativeLineState state = fresh;
        ASSERT_TRUE(ApplyLineSettings(state, c.settings));
        EXPECT_EQ(state.inputSpeed, c.settings.baudRate);
        EXPECT_EQ(NativeToLineSettings(state), c.settings);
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
    // The line is not reset between cases. A flag that is set but never cleared therefore shows up
    // in the next case, as when "xon/xoff" follows "rts/cts".
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LineSettings ignored;
        ASSERT_EQ(m_port->readLineSettings(ignored), Ok);
        ASSERT_EQ(m_port->applyLineSettings(c.settings), Ok);
        LineSettings read;
        ASSERT_EQ(m_port->readLineSettings(read), Ok);
        EXPECT_EQ(read, c.settings);
        EXPECT_EQ(kernelLine().c_ispeed, c.settings.baudRate);
    }
}

TEST_F(PosixPortLineTest, ImpossibleSettingsAreRefusedAndChangeNothing) {
    // Gives the line known values first, so that a refused setting which still got through would
    // change the speed or the size checked below.
    ASSERT_TRUE(SetupPort(*m_port));
    const LineCase cases[] = {
        {"no speed", {0, 8, Parity::None, StopBits::One, LineBinary}},
        {"4 data bits", {28800, 4, Parity::None, StopBits::One, LineBinary}},
        {"9 data bits", {28800, 9, Parity::None, StopBits::One, LineBinary}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::error_code error = m_port->applyLineSettings(c.settings);
        EXPECT_TRUE(error == std::errc::invalid_argument) << error.message();
        const termios2 line = kernelLine();
        EXPECT_EQ(line.c_ospeed, 28800u);
        EXPECT_EQ(line.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    }
}

TEST_F(PosixPortLineTest, PurgeDiscardsQueuedInput) {
    // Raw mode is needed here. In a terminal's usual line mode the bytes 3 and 4 act as interrupt
    // and end of file, and input without a line end is not yet readable.
    ASSERT_TRUE(SetupPort(*m_port));
    const Bytes sent{1, 2, 3, 4, 5, 6};
    ASSERT_TRUE(m_pty.writeMaster(sent));
    // Bytes written to the master may take a moment to reach the other side, so the count is
    // awaited first. Otherwise the purge could run on an empty queue and prove nothing.
    ASSERT_TRUE(WaitUntil([&] { return m_port->clearErrorsAndCountInput().count >= sent.size(); }));
    ASSERT_EQ(m_port->clearErrorsAndCountInput().count, sent.size());
    EXPECT_TRUE(PurgePort(*m_port));
    EXPECT_EQ(m_port->clearErrorsAndCountInput().count, 0u);
}

// ---------------------------------------------------------------------------------------------

class PosixPortSendTest : public PosixPortLineTest {
protected:
    void SetUp() override {
        PosixPortLineTest::SetUp();
        // The base set-up may have failed without ending this function, and the next line would
        // then dereference a null pointer.
        ASSERT_NE(m_port, nullptr);
        ASSERT_TRUE(SetupPort(*m_port));
    }

    // Writes distinct bytes until the pseudo-terminal's queue is full (nobody reads the master)
    // and a write is left pending; returns every byte written, in order.
    Bytes fillLine() {
        Bytes written;
        Bytes chunk(1024);
        WriteStatus status = WriteStatus::Done;
        // Bounded to 4096 chunks, or 4 MiB, so that a line which never fills fails the check below
        // instead of looping for ever.
        for (std::size_t round = 0; round < 4096 && status == WriteStatus::Done; ++round) {
            for (std::size_t i = 0; i < chunk.size(); ++i) {
                // 251 does not divide the chunk size, and the start moves by 7 each round, so lost
                // or swapped chunks show. Round 0 ends with 1023 % 251 = 19 and round 1 starts
                // with 7.
                chunk[i] = static_cast<std::uint8_t>((round * 7 + i) % 251);
            }
            status = m_port->write(chunk.data(), chunk.size()).status;
            // The chunk that is left pending counts as written in full, because the port has taken
            // it over and must still deliver its rest.
            written.insert(written.end(), chunk.begin(), chunk.end());
        }
        EXPECT_EQ(status, WriteStatus::Pending) << "the line never filled";
        return written;
    }

    // Whether work on another thread ends by the deadline; one that does not is released by a
    // hang-up of the line, so that the test ends.
    template <typename T>
    bool finishes(std::future<T>& work) {
        if (work.wait_for(TestDeadline) == std::future_status::ready) {
            return true;
        }
        // The hang-up makes a write stuck in the other thread fail, so the wait after it can end.
        // The future is ready on both ways out, but after false the line is dead.
        m_pty.closeMaster();
        work.wait();
        return false;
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
        // Reads exactly the frame and the poll, nine bytes for a set command. A stray byte between
        // them would push the poll out of place.
        EXPECT_EQ(m_pty.readMaster(expected.size()), expected);
    }
    EXPECT_EQ(PollBytes.size(), 4u);
}

TEST_F(PosixPortSendTest, FramesOfOneTickArriveInOrderAndLeaveTheCallersBuffersAlone) {
    using Send = void (*)(Port&, std::span<const RequestFrame>);
    const struct {
        const char* name;
        Send send;
    } ways[] = {
        {"one send each",
         [](Port& port, std::span<const RequestFrame> frames) {
             for (const RequestFrame& frame : frames) SendFrame(port, frame);
         }},
        {"joined",
         [](Port& port, std::span<const RequestFrame> frames) { SendFrames(port, frames); }},
    };
    // The tty takes a stream: joined frames leave exactly as frames written apart.
    EXPECT_TRUE(m_port->joinsFrames());
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        const RequestFrame frames[] = {PollFrame(), SetCurrentFrame(77), SetVoltageFrame(200)};
        // Taken before sending, since afterwards there would be nothing to compare the caller's
        // buffers with.
        const RequestFrame copies[] = {frames[0], frames[1], frames[2]};
        way.send(*m_port, std::span<const RequestFrame>(frames));
        // Both ways must give the same 18 bytes: a poll of 4, two set commands of 5 each and the
        // closing poll of 4.
        Bytes expected = PollBytes;
        for (const Bytes& part :
             {SetPointBytes(CmdSetCurrent, 77), SetPointBytes(CmdSetVoltage, 200)}) {
            expected.insert(expected.end(), part.begin(), part.end());
        }
        // A poll after the tick shows that nothing extra went out.
        SendFrame(*m_port, PollFrame());
        expected.insert(expected.end(), PollBytes.begin(), PollBytes.end());
        EXPECT_EQ(m_pty.readMaster(expected.size()), expected);
        for (std::size_t i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(frames[i].buffer, copies[i].buffer);
        }
    }
}

TEST_F(PosixPortSendTest, PendingWriteIsFinishedInOrderBeforeTheNextFrame) {
    Bytes expected = fillLine();
    // A write while one is pending queues behind it.
    Bytes chunk(1024, 0x5A);
    EXPECT_EQ(m_port->write(chunk.data(), chunk.size()).status, WriteStatus::Pending);
    expected.insert(expected.end(), chunk.begin(), chunk.end());
    // The port must have kept its own copy of the unsent rest.
    std::fill(chunk.begin(), chunk.end(), std::uint8_t{0xEE});

    // The UI thread waits in SendFrame until the device side drains the queue.
    std::atomic<pid_t> senderTid{0};
    auto sender = std::async(std::launch::async, [this, &senderTid] {
        // Published before the first send, because that send is the one that has to be seen
        // asleep.
        senderTid.store(::gettid());
        SendFrame(*m_port, PollFrame());
        SendFrame(*m_port, SetVoltageFrame(42));
        // A send may itself leave its frame pending, so the thread finishes only after the last
        // bytes have been taken.
        return m_port->finishPendingWrite(WriteCompletionLimit);
    });
    expected.insert(expected.end(), PollBytes.begin(), PollBytes.end());
    const Bytes voltage = SetPointBytes(CmdSetVoltage, 42);
    expected.insert(expected.end(), voltage.begin(), voltage.end());

    // Has to come before the master is read: reading makes room in the queue and would let the
    // sender go on.
    EXPECT_TRUE(SleepsInPoll(senderTid, sender)) << "the next frame did not wait for the rest";

    const Bytes got = m_pty.readMaster(expected.size());
    EXPECT_TRUE(finishes(sender)) << "the sender never finished";
    EXPECT_EQ(sender.get(), Ok);
    // The lengths are compared first, and the contents then as a plain bool, so that a failure
    // does not print thousands of bytes.
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected) << "bytes lost, reordered or overwritten";
}

TEST_F(PosixPortSendTest, AWriteNobodyTakesFailsInsteadOfBlockingAndTheLineRecovers) {
    Bytes expected = fillLine();
    // Nobody reads: each send gives up on the stuck write and sends nothing of its own.
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        // The exception is turned into a return value, so the test's thread can tell a send that
        // passed from one that failed and can look at the error.
        auto sender = std::async(std::launch::async, [this]() -> std::optional<WriteError> {
            try {
                SendFrame(*m_port, PollFrame());
            } catch (const WriteError& error) {
                return error;
            }
            return std::nullopt;
        });
        ASSERT_TRUE(finishes(sender)) << "the send waits for ever";
        const std::optional<WriteError> error = sender.get();
        ASSERT_TRUE(error.has_value()) << "a stuck write passed for sent";
        EXPECT_STREQ(error->what(), "Error writing port");
        // A time-out, not a broken line: the pending bytes stay with the port, which the second
        // attempt and the recovery below rely on.
        EXPECT_TRUE(error->code() == std::errc::timed_out) << error->code().message();
    }

    // Once the device reads again, the rest goes first and the next frame follows.
    auto sender = std::async(std::launch::async, [this] { SendFrame(*m_port, PollFrame()); });
    // One poll only. The two sends that gave up must have left nothing behind, neither on the line
    // nor in the pending rest.
    expected.insert(expected.end(), PollBytes.begin(), PollBytes.end());
    const Bytes got = m_pty.readMaster(expected.size());
    ASSERT_TRUE(finishes(sender));
    // get() rethrows what the thread threw, so an error of this last send shows here.
    EXPECT_NO_THROW(sender.get());
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected) << "bytes lost, reordered or overwritten";
}

// ---------------------------------------------------------------------------------------------

class PosixPortWaitTest : public PosixPortSendTest {
protected:
    void SetUp() override {
        PosixPortSendTest::SetUp();
        // Checked again for the same reason as in the base fixture: a failure there does not stop
        // this function.
        ASSERT_NE(m_port, nullptr);
        ASSERT_EQ(m_port->prepareWaiter(), Ok);
        SelectLineEvents(*m_port);
    }
};

TEST_F(PosixPortWaitTest, InputWakesTheWaitAndIsRead) {
    // One read of at most a buffer: counted first, as the worker did, or taken as queued.
    using Read = CountResult (*)(Port&, std::uint8_t*, std::size_t);
    const struct {
        const char* name;
        Read read;
    } ways[] = {
        {"count, then read",
         [](Port& port, std::uint8_t* bytes, std::size_t max) {
             // The read asks for no more than is queued, so it has no reason to wait for further
             // bytes. With an empty queue it asks for 0.
             const std::size_t queued = port.clearErrorsAndCountInput().count;
             const CountResult n = port.read(bytes, std::min(queued, max));
             EXPECT_LE(n.count, queued);
             return n;
         }},
        {"read what is queued", [](Port& port, std::uint8_t* bytes,
                                   std::size_t max) { return port.readQueued(bytes, max); }},
    };
    // More than one buffer: a read takes at most its limit, and the rest stays queued.
    const Bytes reading{0x33, 0x05, 0x01, 0x23, 0x45, 0x60, 0x78, 0x9A, 0x33, 0x05,
                        0x01, 0x23, 0x45, 0x60, 0x78, 0x9A, 0x01, 0x02, 0x03, 0x04};
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        ASSERT_TRUE(m_pty.writeMaster(reading));
        // The wait only reports that input is there and takes none of it, so the full reading must
        // still come out of the loop below.
        EXPECT_EQ(WaitWithin(*m_port, m_pty), WaitStatus::Input);

        Bytes got;
        const auto deadline = std::chrono::steady_clock::now() + TestDeadline;
        // The bytes may become readable in several pieces, so one read need not return a full
        // buffer. The deadline ends the loop if some never come.
        while (got.size() < reading.size() && std::chrono::steady_clock::now() < deadline) {
            std::uint8_t buffer[FrameBufferSize] = {};
            const CountResult n = way.read(*m_port, buffer, sizeof buffer);
            EXPECT_EQ(n.error, Ok);
            EXPECT_LE(n.count, sizeof buffer);
            got.insert(got.end(), buffer, buffer + n.count);
            if (n.count == 0) std::this_thread::yield();
        }
        EXPECT_EQ(got, reading);
        std::uint8_t spare[4];
        const CountResult none = way.read(*m_port, spare, sizeof spare);
        // Also leaves the queue empty for the second way, which uses the same port.
        EXPECT_EQ(none.count, 0u) << "an empty queue must not block or invent";
        EXPECT_EQ(none.error, Ok) << "an empty queue is no failure";
    }
}

TEST_F(PosixPortWaitTest, WakeDuringTheWaitEndsIt) {
    Waiter waiter(*m_port, m_pty);
    // Without this the wake could come before the wait had begun, and the test would cover a
    // remembered wake instead of an interrupted sleep.
    ASSERT_TRUE(waiter.blockedInPoll());
    std::thread([this] { m_port->wakeWaiter(); }).join();
    EXPECT_EQ(waiter.result(), WaitStatus::Woken);
}

TEST_F(PosixPortWaitTest, WakeBeforeTheWaitIsRememberedOnce) {
    // Two wakes before one wait are one wake-up.
    m_port->wakeWaiter();
    m_port->wakeWaiter();
    // This wait has to use up both wakes. If each were counted, the second would end the next wait
    // as Woken although input is there.
    EXPECT_EQ(WaitWithin(*m_port, m_pty), WaitStatus::Woken);
    // The consumed wake must not end a later wait: that one ends with input.
    ASSERT_TRUE(m_pty.writeMaster({0x33}));
    EXPECT_EQ(WaitWithin(*m_port, m_pty), WaitStatus::Input);
}

TEST(PosixPortFreshWaitTest, WakeBeforeTheWaiterIsPreparedIsRemembered) {
    PtyPair pty;
    OpenResult opened = OpenPort(pty.slavePath());
    ASSERT_NE(opened.port, nullptr) << opened.error.message();
    Port& port = *opened.port;
    port.wakeWaiter();
    // Preparing the waiter must not discard a wake that came earlier, or a stop requested during
    // start-up would be lost.
    ASSERT_EQ(port.prepareWaiter(), Ok);
    EXPECT_EQ(WaitWithin(port, pty), WaitStatus::Woken);
}

TEST_F(PosixPortWaitTest, VanishedDeviceHangsUpEveryWaitAndFailsWrites) {
    m_pty.closeMaster();
    // A hang-up is a lasting state and not an event used up by one wait, unlike a wake, so
    // repeated waits must report it too.
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(WaitWithin(*m_port, m_pty), WaitStatus::HungUp);
    }
    const FrameBuffer bytes{0x33, 0x02, 0x00, 0xAB};
    const WriteResult written = m_port->write(bytes.data(), 4);
    EXPECT_EQ(written.status, WriteStatus::Failed);
    EXPECT_NE(written.error, Ok);
    try {
        SendFrame(*m_port, PollFrame());
        // Reached only if the send returned normally, which would mean that a frame passed for
        // sent on a dead line.
        ADD_FAILURE() << "no error on a vanished device";
    } catch (const WriteError& error) {
        EXPECT_STREQ(error.what(), "Error writing port");
        EXPECT_NE(error.code(), Ok) << "the system's reason is kept";
    }
    std::uint8_t spare[4];
    // Reading must deliver no bytes after the hang-up. Only the count is checked, so an error may
    // come with it or not.
    EXPECT_EQ(m_port->read(spare, sizeof spare).count, 0u);
}

}  // namespace
}  // namespace korvand
