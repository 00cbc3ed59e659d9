/*
 * Runs real DeviceSimulator objects and talks to them through the slave end of their line, as the
 * panel would. Most tests send frames, read the raw bytes that come back and compare them with
 * ModelReading or with the device's own records. The device works on its own thread, so a test
 * waits for a frame, reading, hang-up or return to be counted before it looks at those records.
 * Later tests cover injected faults, the log, the symbolic link to the line, and devices that
 * vanish and come back on a new line.
 */
#include "device_simulator.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "slave_line.h"

namespace korvand::sim {
namespace {

using namespace std::chrono_literals;
using korvand::testing::TestDeadline;
using korvand::testing::WaitUntil;
using testing::SlaveLine;
using testing::TemporaryFolder;
using Frame = std::vector<std::uint8_t>;

/// A device with the given options and the panel's end of its line.
struct Bench {
    // The device member has to be declared before line: members are initialised in that order, and
    // line opens the path that the device provides. On destruction the line closes first.
    explicit Bench(SimOptions options = {})
        : device(std::make_unique<DeviceSimulator>(options)), line(device->slavePath()) {}

    /// Sends a poll and returns the reading bytes that answer it.
    Frame poll(std::size_t expected = ReadingFrameSize) {
        // ASSERT macros cannot be used in a function that returns a value, so a failed send is
        // only recorded and callers check the size of what they get.
        EXPECT_TRUE(line.send(PollFrame()));
        return line.readBytes(expected);
    }

    std::unique_ptr<DeviceSimulator> device;
    SlaveLine line;
};

ReadingDigits Decoded(const Frame& bytes) {
    EXPECT_EQ(bytes.size(), ReadingFrameSize);
    // ExamineReading8 gets a bare pointer and no length, so a short frame must not reach it. The
    // zero digits returned instead equal a genuine reading of 0 V and 0 A; it is the failed
    // expectation above that marks the test.
    if (bytes.size() != ReadingFrameSize) {
        return {};
    }
    const auto digits = ExamineReading8(bytes.data());
    EXPECT_TRUE(digits.has_value());
    return digits.value_or(ReadingDigits{});
}

/// True when the slave sees the line hung up: POLLHUP, or a read that ends with 0 or EIO.
bool SeesHangUp(int fd) {
    return WaitUntil([fd] {
        pollfd fds{fd, POLLIN, 0};
        if (::poll(&fds, 1, 100) <= 0) {
            return false;
        }
        if ((fds.revents & POLLHUP) != 0) {
            return true;
        }
        // A byte still waiting is read and dropped, and the next round looks again. Unread input
        // therefore does not hide the hang-up, but it is lost to the caller.
        std::uint8_t byte = 0;
        const ssize_t got = ::read(fd, &byte, 1);
        return got == 0 || (got < 0 && errno == EIO);
    });
}

TEST(DeviceSimulator, AnswersAPollWithOneReadingInOnePiece) {
    Bench bench;
    ASSERT_TRUE(bench.line.send(PollFrame()));
    // readChunk is used instead of readBytes because readBytes would gather a reading that came in
    // several pieces and hide the split.
    const Frame chunk = bench.line.readChunk();
    ASSERT_EQ(chunk.size(), ReadingFrameSize) << "the reading must arrive in one piece";
    EXPECT_EQ(Decoded(chunk), ModelReading(SimOptions{}, 0, 0));

    // Whatever else the device would have said to that poll is out before it takes the next frame.
    ASSERT_TRUE(bench.line.send(SetVoltageFrame(1)));
    ASSERT_TRUE(bench.device->waitForFrames(2, TestDeadline));
    EXPECT_EQ(bench.device->readingsSent(), 1u);
    EXPECT_TRUE(bench.line.nothingWaiting());
}

TEST(DeviceSimulator, ReadingsFollowTheSetPoints) {
    SimOptions options;
    options.voltsPerStep = 0.2;
    options.ampsPerStep = 0.05;
    options.loadOhms = 4.7;
    Bench bench(options);
    // All pairs but {0, 255} are held by the current limit: 120 steps are 24 V, which would drive
    // about 5.1 A through 4.7 ohms, against a limit of 30 x 0.05 = 1.5 A.
    const std::pair<int, int> setPoints[] = {{120, 30}, {200, 10}, {0, 255}, {255, 0}, {100, 60}};
    std::vector<ReadingDigits> expected;
    for (const auto& [voltage, current] : setPoints) {
        SCOPED_TRACE(std::to_string(voltage) + " / " + std::to_string(current));
        ASSERT_TRUE(bench.line.send(SetVoltageFrame(static_cast<std::uint8_t>(voltage))));
        ASSERT_TRUE(bench.line.send(SetCurrentFrame(static_cast<std::uint8_t>(current))));
        expected.push_back(ModelReading(options, voltage, current));
        // The device takes frames in order, so once the reading is here both set-points have been
        // applied and can be checked without another wait.
        EXPECT_EQ(Decoded(bench.poll()), expected.back());
        EXPECT_EQ(bench.device->voltageSetPoint(), voltage);
        EXPECT_EQ(bench.device->currentSetPoint(), current);
    }
    // The device records a reading just after the line took it, so the panel may be first.
    ASSERT_TRUE(bench.device->waitForReadings(expected.size(), TestDeadline));
    EXPECT_EQ(bench.device->readings(), expected);
}

/// A load in place of the resistor: it keeps what it was asked and answers with a voltage that
/// rises with each reading, as a charging battery's would, and half the current limit.
class RisingLoad final : public LoadModel {
public:
    struct Asked {
        SupplyLimits limits;
        std::chrono::steady_clock::time_point at;
    };

    Measurement measure(const SupplyLimits& limits,
                        std::chrono::steady_clock::time_point at) override {
        // The device asks for measurements while the test thread may be calling asked(), so both
        // take the mutex, and asked() returns a copy.
        const std::lock_guard lock(m_mutex);
        m_asked.push_back({limits, at});
        // The request was stored just before, so the size is already 1 for the first reading,
        // which gives 1.5 V.
        return {1.5 * static_cast<double>(m_asked.size()), limits.amps / 2};
    }

    std::vector<Asked> asked() const {
        const std::lock_guard lock(m_mutex);
        return m_asked;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Asked> m_asked;
};

TEST(DeviceSimulator, APluggedInLoadDecidesTheReadings) {
    const auto load = std::make_shared<RisingLoad>();
    SimOptions options;
    options.voltsPerStep = 0.2;
    options.ampsPerStep = 0.05;
    options.load = load;
    Bench bench(options);
    // The first two pairs are equal on purpose: the voltage must still go from 1.5 V to 3.0 V,
    // which only the load can cause. The third expects 4.5 V and 8 / 4 = 2 tenths of an ampere.
    const std::pair<int, int> setPoints[] = {{100, 40}, {100, 40}, {50, 8}};
    for (std::size_t n = 0; n < std::size(setPoints); ++n) {
        SCOPED_TRACE("reading " + std::to_string(n + 1));
        const auto [voltage, current] = setPoints[n];
        ASSERT_TRUE(bench.line.send(SetVoltageFrame(static_cast<std::uint8_t>(voltage))));
        ASSERT_TRUE(bench.line.send(SetCurrentFrame(static_cast<std::uint8_t>(current))));
        // 1.5 V more each time; half of current x 0.05 A, in tenths: current / 4.
        EXPECT_EQ(Decoded(bench.poll()),
                  TenthsReading(15 * static_cast<long long>(n + 1), current / 4));
    }

    const auto asked = load->asked();
    ASSERT_EQ(asked.size(), std::size(setPoints)) << "once per reading";
    // readingTimes() is filled just after a reading goes out, so having received the bytes is not
    // enough to index it.
    ASSERT_TRUE(bench.device->waitForReadings(asked.size(), TestDeadline));
    const auto sentAt = bench.device->readingTimes();
    for (std::size_t n = 0; n < asked.size(); ++n) {
        SCOPED_TRACE("reading " + std::to_string(n + 1));
        EXPECT_DOUBLE_EQ(asked[n].limits.volts, setPoints[n].first * 0.2);
        EXPECT_DOUBLE_EQ(asked[n].limits.amps, setPoints[n].second * 0.05);
        // Together with the check below, this places each measurement between the previous reading
        // and its own, so a value measured ahead of time would fail.
        EXPECT_LE(asked[n].at, sentAt[n]);
        if (n > 0) {
            EXPECT_LE(sentAt[n - 1], asked[n].at);
        }
    }
}

TEST(DeviceSimulator, RecordsEveryFrameByteExactInOrder) {
    Bench bench;
    Frame broken = EncodeRequest(SetVoltageFrame(9));
    // Flipping one bit of the last byte spoils only the checksum; the rest is still a proper
    // request to set the voltage to 9.
    broken.back() ^= 0x80;
    const std::vector<Frame> sent = {EncodeRequest(SetCurrentFrame(0x33)),
                                     EncodeRequest(SetVoltageFrame(7)), EncodeRequest(PollFrame()),
                                     EncodeRequest(SetCurrentFrame(255))};
    // Written in pieces that cut through frames, with a broken frame and noise among them.
    Frame stream = {0x00, 0x11};
    stream.insert(stream.end(), sent[0].begin(), sent[0].end());
    stream.insert(stream.end(), broken.begin(), broken.end());
    for (std::size_t i = 1; i < sent.size(); ++i) {
        stream.insert(stream.end(), sent[i].begin(), sent[i].end());
    }
    // The stream is 2 + 5 + 5 + 5 + 4 + 5 = 26 bytes, so eight writes carry three bytes and the
    // ninth carries two; std::min keeps the last one inside the stream.
    for (std::size_t at = 0; at < stream.size(); at += 3) {
        const auto end = stream.begin() + static_cast<long>(std::min(at + 3, stream.size()));
        ASSERT_TRUE(bench.line.write(Frame(stream.begin() + static_cast<long>(at), end)));
    }
    // The broken frame lies before the last three good ones, so it has been judged by the time all
    // four are counted.
    ASSERT_TRUE(bench.device->waitForFrames(sent.size(), TestDeadline));
    const auto frames = bench.device->frames();
    ASSERT_EQ(frames.size(), sent.size());
    for (std::size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(frames[i].bytes, sent[i]) << "frame " << i;
        if (i > 0) {
            EXPECT_LE(frames[i - 1].at, frames[i].at);
        }
    }
    EXPECT_EQ(bench.device->badFrames(), 1u);
    EXPECT_EQ(bench.device->voltageSetPoint(), 7);
    EXPECT_EQ(bench.device->currentSetPoint(), 255);
}

TEST(DeviceSimulator, WaitForFramesGivesUpAtTheDeadline) {
    Bench bench;
    // Nothing was sent, so the wait must run out and return false. The same call succeeds after a
    // poll, which shows that the timeout leaves the device working.
    EXPECT_FALSE(bench.device->waitForFrames(1, 50ms));
    ASSERT_TRUE(bench.line.send(PollFrame()));
    EXPECT_TRUE(bench.device->waitForFrames(1, TestDeadline));
    EXPECT_TRUE(bench.device->waitForReadings(1, TestDeadline));
}

TEST(DeviceSimulator, SplitReadingArrivesInTwoPieces) {
    SimOptions options;
    // Long enough that the test reads the first piece alone even on a busy machine.
    options.splitReadings = 500ms;
    Bench bench(options);
    ASSERT_TRUE(bench.line.send(SetVoltageFrame(120)));
    ASSERT_TRUE(bench.line.send(PollFrame()));
    const Frame head = bench.line.readChunk();
    ASSERT_EQ(head.size(), 3u);
    // A reading counts as sent only when its last byte is out, so with three of eight bytes on the
    // line the count is still 0.
    EXPECT_EQ(bench.device->readingsSent(), 0u);
    const Frame tail = bench.line.readBytes(5);
    ASSERT_EQ(tail.size(), 5u);
    Frame whole = head;
    whole.insert(whole.end(), tail.begin(), tail.end());
    EXPECT_EQ(Decoded(whole), ModelReading(options, 120, 0));
    EXPECT_TRUE(bench.device->waitForReadings(1, TestDeadline));
}

TEST(DeviceSimulator, SplitReadingsDoNotHoldUpRequests) {
    SimOptions options;
    options.splitReadings = 600ms;
    Bench bench(options);
    ASSERT_TRUE(bench.line.send(PollFrame()));
    ASSERT_TRUE(bench.line.send(PollFrame()));
    ASSERT_TRUE(bench.line.send(SetCurrentFrame(5)));
    // The frames behind a poll are taken while its reading is still half written.
    ASSERT_TRUE(bench.device->waitForFrames(3, TestDeadline));
    // Frames are counted as they arrive and readings as they are completed. This check has to run
    // within the 600 ms pause of the first reading.
    EXPECT_EQ(bench.device->readingsSent(), 0u);
    // Two polls are open at once, and their readings must follow each other whole: if the halves
    // were interleaved, neither group of eight bytes would decode.
    const Frame both = bench.line.readBytes(2 * ReadingFrameSize);
    ASSERT_EQ(both.size(), 2 * ReadingFrameSize);
    EXPECT_EQ(Decoded(Frame(both.begin(), both.begin() + 8)), ModelReading(options, 0, 0));
    EXPECT_EQ(Decoded(Frame(both.begin() + 8, both.end())), ModelReading(options, 0, 0));
}

TEST(DeviceSimulator, CorruptsEveryKthReadingChecksumOnly) {
    // With 1 every reading is corrupt; with 3 only readings 3 and 6 of the six are, which also
    // shows that the count starts at 1 and does not stop after the first hit.
    for (const unsigned every : {1u, 3u}) {
        SCOPED_TRACE("every " + std::to_string(every));
        SimOptions options;
        options.corruptEvery = every;
        Bench bench(options);
        ASSERT_TRUE(bench.line.send(SetVoltageFrame(55)));
        const auto good = EncodeReading(ModelReading(options, 55, 0));
        for (unsigned n = 1; n <= 6; ++n) {
            SCOPED_TRACE("reading " + std::to_string(n));
            const Frame reading = bench.poll();
            ASSERT_EQ(reading.size(), ReadingFrameSize);
            const bool corrupt = n % every == 0;
            EXPECT_EQ(ExamineReading8(reading.data()).has_value(), !corrupt);
            // The seven bytes before the checksum must match the good frame even in a corrupt
            // reading, so only the checksum can give the fault away.
            EXPECT_TRUE(std::equal(good.begin(), good.begin() + 7, reading.begin()));
            EXPECT_EQ(reading[7] != good[7], corrupt);
        }
    }
}

TEST(DeviceSimulator, GarbagePrecedesEveryReadingAndNeverLooksLikeOne) {
    SimOptions options;
    options.garbageBytes = 40;
    Bench bench(options);
    for (int n = 0; n < 5; ++n) {
        SCOPED_TRACE("reading " + std::to_string(n));
        const Frame bytes = bench.poll(options.garbageBytes + ReadingFrameSize);
        ASSERT_EQ(bytes.size(), options.garbageBytes + ReadingFrameSize);
        const auto reading = bytes.begin() + static_cast<long>(options.garbageBytes);
        // std::find returns its end position when the sync byte is absent, so equality means that
        // none of the 40 garbage bytes could be taken for the start of a frame.
        EXPECT_EQ(std::find(bytes.begin(), reading, FrameSync), reading);
        EXPECT_EQ(Decoded(Frame(reading, bytes.end())), ModelReading(options, 0, 0));
    }
}

TEST(DeviceSimulator, SilentDeviceRecordsRequestsButNeverAnswers) {
    // The same exchange with a talking device is the control that shows the check can fail.
    for (const bool silent : {false, true}) {
        SCOPED_TRACE(silent ? "silent" : "talking");
        SimOptions options;
        options.silent = silent;
        Bench bench(options);
        // One write, so the device sees both frames at once: a talking device has still
        // answered the poll by the time it records the set-point.
        Frame both = EncodeRequest(PollFrame());
        const Frame setPoint = EncodeRequest(SetVoltageFrame(3));
        both.insert(both.end(), setPoint.begin(), setPoint.end());
        ASSERT_TRUE(bench.line.write(both));
        ASSERT_TRUE(bench.device->waitForFrames(2, TestDeadline));
        EXPECT_EQ(bench.device->voltageSetPoint(), 3);
        EXPECT_EQ(bench.device->readingsSent(), silent ? 0u : 1u);
        if (!silent) {
            // The size has to be asserted before element 0 is used on the next line.
            ASSERT_EQ(bench.device->readingTimes().size(), 1u);
            EXPECT_LE(bench.device->readingTimes()[0], bench.device->frames()[1].at);
        }
        // The silent case has to sit out its whole timeout, so it gets a short one; the talking
        // case returns as soon as the reading arrives and can afford the long deadline.
        EXPECT_EQ(bench.line.readChunk(silent ? 200ms : TestDeadline).size(),
                  silent ? 0u : ReadingFrameSize);
    }
}

TEST(DeviceSimulator, VanishHangsUpTheLine) {
    Bench bench;
    ASSERT_EQ(bench.poll().size(), ReadingFrameSize);
    EXPECT_FALSE(bench.device->vanished());
    bench.device->vanish();
    EXPECT_TRUE(bench.device->vanished());
    EXPECT_TRUE(SeesHangUp(bench.line.fd()));
    const Frame sync{FrameSync};
    // With the line gone there is nowhere to write, and sendRaw reports that by throwing instead
    // of dropping the bytes.
    EXPECT_THROW(bench.device->sendRaw(sync), std::system_error);
    bench.device->vanish();  // a second time changes nothing
}

TEST(DeviceSimulator, VanishesByItselfAfterTheGivenTime) {
    SimOptions options;
    options.vanishAfter = 300ms;
    // Declared before bench so that it outlives the device, whose callback refers to it. A promise
    // can be set only once, so this also relies on the device vanishing a single time.
    std::promise<void> told;
    options.onVanish = [&] { told.set_value(); };
    Bench bench(options);
    ASSERT_EQ(bench.poll().size(), ReadingFrameSize);
    EXPECT_TRUE(bench.device->waitForVanish(TestDeadline));
    EXPECT_TRUE(SeesHangUp(bench.line.fd()));
    // The callback may still be running when waitForVanish returns, so its effect is waited for
    // separately.
    EXPECT_EQ(told.get_future().wait_for(TestDeadline), std::future_status::ready);
}

TEST(DeviceSimulator, SendRawPutsBytesOnTheLineInOneWrite) {
    Bench bench;
    const Frame bytes = {0x33, 0x02, 0x04, 0x01, 0x23, 0x04, 0x56, 0xE0, 0x00, 0x33};
    bench.device->sendRaw(bytes);
    // The bytes must come out exactly as given, including the lone sync byte at the end, and are
    // not counted as a reading even though they begin like one.
    EXPECT_EQ(bench.line.readChunk(), bytes);
    EXPECT_EQ(bench.device->readingsSent(), 0u);
}

TEST(DeviceSimulator, LogsEveryFrameWithTimeAndHex) {
    std::ostringstream log;
    {
        SimOptions options;
        options.log = &log;
        Bench bench(options);
        ASSERT_TRUE(bench.line.send(SetVoltageFrame(120)));
        ASSERT_TRUE(bench.line.send(SetCurrentFrame(30)));
        // This is a poll whose checksum is 0xAC instead of 0xAB. It must be logged as bad and is
        // not counted among the three frames waited for below.
        ASSERT_TRUE(bench.line.write({0x33, 0x02, 0x00, 0xAC}));
        ASSERT_EQ(bench.poll().size(), ReadingFrameSize);
        ASSERT_TRUE(bench.device->waitForFrames(3, TestDeadline));
    }  // the device thread has ended: the log is complete and ours alone
    const std::string text = log.str();
    // 0x78 is 120 and 0x1E is 30. With the default steps and 10 ohms that is 12 V and 1.2 A, below
    // the 3 A limit, so the reading carries the digits 01 20 00 12.
    const std::vector<std::string> expected = {
        R"(rx  33 03 01 78 DA  set voltage 120)",
        R"(rx  33 04 01 1E 18  set current 30)",
        R"(bad 33 02 00 AC  bad checksum)",
        R"(rx  33 02 00 AB  poll)",
        R"(tx  33 02 04 01 20 00 12 18  reading 012.0 V 001.2 A)",
    };
    std::istringstream lines(text);
    std::string line;
    std::size_t next = 0;
    while (std::getline(lines, line) && next < expected.size()) {
        SCOPED_TRACE(line);
        // The pattern in front allows padding and then a time with three decimals. The expected
        // texts are used as patterns too; their only special character is the dot, which also
        // matches itself.
        ASSERT_TRUE(std::regex_match(line, std::regex(R"( *\d+\.\d{3} )" + expected[next])));
        ++next;
    }
    // The loop ends quietly when the log runs out early, so a missing line is caught only here.
    EXPECT_EQ(next, expected.size()) << text;
}

class LinkTest : public ::testing::Test {
protected:
    SimOptions withLink() const {
        SimOptions options;
        options.link = m_link.string();
        return options;
    }

    bool linkExists() const {
        // symlink_status looks at the link itself. A plain exists(m_link) would follow it and
        // report a link with a missing target as absent, which would let a leftover link pass
        // unnoticed.
        return std::filesystem::exists(std::filesystem::symlink_status(m_link));
    }

    // The order of these three matters, since each path is built from the member before it.
    TemporaryFolder m_folder;
    std::filesystem::path m_dir = m_folder.path();
    std::filesystem::path m_link = m_dir / "ttyKORVAND";
};

TEST_F(LinkTest, PointsAtTheLineWhileTheDeviceLives) {
    {
        DeviceSimulator device(withLink());
        ASSERT_TRUE(std::filesystem::is_symlink(m_link));
        EXPECT_EQ(std::filesystem::read_symlink(m_link), device.slavePath());
        SlaveLine line(m_link.string());
        ASSERT_TRUE(line.send(PollFrame()));
        EXPECT_EQ(line.readBytes(ReadingFrameSize).size(), ReadingFrameSize);
    }
    EXPECT_FALSE(linkExists());
}

TEST_F(LinkTest, ReplacesAnOldLink) {
    // The target does not exist, as with a link left behind by a device that is gone; the new
    // device must replace it all the same.
    std::filesystem::create_symlink("/nonexistent/tty", m_link);
    {
        DeviceSimulator device(withLink());
        EXPECT_EQ(std::filesystem::read_symlink(m_link), device.slavePath());
    }
    EXPECT_FALSE(linkExists());
}

TEST_F(LinkTest, RefusesToReplaceAnythingElse) {
    {
        // The inner scope closes the file, so its content is written out before the device meets
        // it.
        std::ofstream file(m_link);
        file << "precious";
    }
    EXPECT_THROW(DeviceSimulator{withLink()}, std::system_error);
    std::ifstream file(m_link);
    std::string content;
    file >> content;
    EXPECT_EQ(content, "precious");

    const auto directory = m_dir / "directory";
    std::filesystem::create_directory(directory);
    SimOptions options;
    options.link = directory.string();
    EXPECT_THROW(DeviceSimulator{options}, std::system_error);
    EXPECT_TRUE(std::filesystem::is_directory(directory));
}

/// The paths the device reports through onReturn, collected on the device thread.
class ReturnPaths {
public:
    void listen(SimOptions& options) {
        // The callback keeps a pointer to this object, so a ReturnPaths must be declared before
        // the device that reports to it and must not be moved.
        options.onReturn = [this](const std::string& path) {
            const std::lock_guard lock(m_mutex);
            m_paths.push_back(path);
        };
    }
    std::vector<std::string> paths() const {
        const std::lock_guard lock(m_mutex);
        return m_paths;
    }
    /// The device thread reports just after it counts a return, so this is waited for too.
    bool waitFor(std::size_t count) const {
        return WaitUntil([&] { return paths().size() >= count; });
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_paths;
};

// How the device comes back after a vanish: asked to, or by itself after a given time.
struct ReturnCase {
    const char* name;
    std::function<void(DeviceSimulator&)> vanishAndReturn;
};

// googletest finds this function by its name and prints the case through it; otherwise it would
// fall back on dumping the bytes of the struct.
void PrintTo(const ReturnCase& c, std::ostream* out) { *out << c.name; }

class ReturnTest : public LinkTest, public ::testing::WithParamInterface<ReturnCase> {};

TEST_P(ReturnTest, ComesBackOnANewLineWithItsSetPoints) {
    SimOptions options = withLink();
    ReturnPaths told;
    told.listen(options);
    DeviceSimulator device(options);
    const std::string first = device.slavePath();
    // This line stays open across the vanish, so the test can later check that the old line is
    // hung up and not revived.
    SlaveLine old(m_link.string());
    ASSERT_TRUE(old.send(SetVoltageFrame(120)));
    ASSERT_TRUE(old.send(SetCurrentFrame(30)));
    ASSERT_TRUE(old.send(PollFrame()));
    ASSERT_EQ(old.readBytes(ReadingFrameSize).size(), ReadingFrameSize);

    GetParam().vanishAndReturn(device);
    ASSERT_TRUE(device.waitForReturns(1, TestDeadline));
    EXPECT_EQ(device.hangUps(), 1u);
    EXPECT_EQ(device.returns(), 1u);
    EXPECT_FALSE(device.vanished());
    const std::string second = device.slavePath();
    EXPECT_NE(second, first);
    EXPECT_EQ(std::filesystem::read_symlink(m_link), second);
    // The device must report the return exactly once, and with the path of the new line, not the
    // one that was lost.
    EXPECT_TRUE(told.waitFor(1));
    EXPECT_EQ(told.paths(), std::vector<std::string>{second});
    // The old line stays hung up; the new one is the same device, set-points and all.
    EXPECT_TRUE(SeesHangUp(old.fd()));
    SlaveLine line(m_link.string());
    ASSERT_TRUE(line.send(PollFrame()));
    // The set-points were sent only on the old line, so 12 V and 1.2 A here prove that they
    // survived the return.
    EXPECT_EQ(Decoded(line.readBytes(ReadingFrameSize)), ModelReading(options, 120, 30));
    EXPECT_EQ(device.voltageSetPoint(), 120);
    EXPECT_EQ(device.currentSetPoint(), 30);
    // The count carries on across lines: one reading went out on the old line and one on the new.
    // Waiting for it also makes sure the reading is finished before raw bytes follow.
    ASSERT_TRUE(device.waitForReadings(2, TestDeadline));
    const std::vector<std::uint8_t> raw{0x00, 0x33};
    device.sendRaw(raw);
    EXPECT_EQ(line.readChunk(), raw);

    // Asking a device that is there to come back changes nothing.
    device.reappear();
    EXPECT_EQ(device.returns(), 1u);
    EXPECT_EQ(device.slavePath(), second);
}

INSTANTIATE_TEST_SUITE_P(Returns, ReturnTest,
                         ::testing::Values(ReturnCase{"asked",
                                                      [](DeviceSimulator& device) {
                                                          device.vanish();
                                                          EXPECT_TRUE(device.vanished());
                                                          EXPECT_EQ(device.returns(), 0u);
                                                          device.reappear();
                                                      }},
                                           ReturnCase{"by_itself",
                                                      [](DeviceSimulator& device) {
                                                          device.vanishFor(100ms);
                                                          // The hang-up is already counted when vanishFor
                                                          // returns, while the return follows on its own
                                                          // later, which is why the test waits for it.
                                                          EXPECT_EQ(device.hangUps(), 1u);
                                                      }}),
                         [](const ::testing::TestParamInfo<ReturnCase>& param) {
                             // googletest accepts only letters, digits and underscores in these
                             // names, and they must differ from each other.
                             return std::string(param.param.name);
                         });

TEST_F(LinkTest, IsGoneWhileTheDeviceIsAway) {
    DeviceSimulator device(withLink());
    device.vanish();
    EXPECT_FALSE(linkExists());
    // Opening the name fails, instead of reaching whatever line has the old number now.
    EXPECT_THROW(SlaveLine{m_link.string()}, std::system_error);
    const Frame sync{FrameSync};
    EXPECT_THROW(device.sendRaw(sync), std::system_error);
    device.reappear();
    EXPECT_EQ(std::filesystem::read_symlink(m_link), device.slavePath());
}

TEST_F(LinkTest, TimedVanishesRepeatUntilAskedToStay) {
    SimOptions options = withLink();
    // The device is away for 50 ms of each 200 ms cycle, which keeps to the rule that vanishEvery
    // must be longer than vanishFor.
    options.vanishAfter = 50ms;
    options.vanishFor = 50ms;
    options.vanishEvery = 200ms;
    ReturnPaths told;
    told.listen(options);
    DeviceSimulator device(options);
    const std::string first = device.slavePath();
    ASSERT_TRUE(told.waitFor(3));
    const std::vector<std::string> paths = told.paths();
    EXPECT_NE(paths[0], first);
    // Only neighbouring paths are compared, so a line may get a path that was in use more than one
    // return ago.
    for (std::size_t i = 1; i < paths.size(); ++i) {
        EXPECT_NE(paths[i], paths[i - 1]) << "return " << i;
    }
    // Asked to vanish, it stays away: the timed cycle is over.
    device.vanish();
    // Read after vanish(), so it includes that hang-up if the device was there. Three returns have
    // been seen, and each needed a hang-up first, hence at least 3.
    const std::size_t hangUps = device.hangUps();
    EXPECT_GE(hangUps, 3u);
    device.reappear();
    SlaveLine line(m_link.string());
    ASSERT_TRUE(line.send(PollFrame()));
    EXPECT_EQ(line.readBytes(ReadingFrameSize).size(), ReadingFrameSize);
    // 500 ms is longer than two cycles of 200 ms, so a timer that was still running would have
    // caused another hang-up by now.
    EXPECT_FALSE(device.waitForHangUps(hangUps + 1, 500ms));
}

TEST(DeviceSimulator, RefusesVanishTimingsThatDoNotFit) {
    struct Case {
        const char* name;
        std::optional<std::chrono::milliseconds> after, away, every;
    };
    // vanishEvery needs a vanishFor and must be strictly longer than it: 2 s against 2 s is
    // refused as well. Negative times are refused even when given alone.
    const Case cases[] = {
        {"every without a return", 1s, std::nullopt, 2s},
        {"every as long as away", std::nullopt, 2s, 2s},
        {"every shorter than away", std::nullopt, 3s, 2s},
        {"negative away", 1s, -1ms, std::nullopt},
        {"negative after", -1ms, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimOptions options;
        options.vanishAfter = c.after;
        options.vanishFor = c.away;
        options.vanishEvery = c.every;
        // The constructor itself must throw, so a device with such timings never comes into being.
        EXPECT_THROW(DeviceSimulator{options}, std::invalid_argument);
    }
}

}  // namespace
}  // namespace korvand::sim
