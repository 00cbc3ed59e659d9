// A noisy or unreliable line: garbage, corrupted and split readings, a device that stops
// answering. Only what the device really sent ever reaches the display, each reading once.

#include <gtest/gtest.h>

#include <QSlider>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <random>
#include <set>
#include <system_error>
#include <thread>

#include "drill_support.h"
#include "window_support.h"

namespace korvand::drills {
namespace {

using namespace std::chrono_literals;
using testing::ErrorBoxWatcher;
using testing::WaitWithEvents;

// What a correct display may have shown: the start-up texts or a reading the device sent.
std::set<Display> AllowedDisplays(const std::vector<ReadingDigits>& readings) {
    std::set<Display> allowed{InitialDisplay()};
    for (const ReadingDigits& digits : readings) allowed.insert(Shows(digits));
    return allowed;
}

// The display passed through no state but allowed ones, and right after each reading it showed
// exactly that reading, in every field.
void ExpectOnlyAllowed(const ReadingsWatcher& watcher, const std::set<Display>& allowed) {
    for (const Display& display : watcher.displays()) {
        std::string text;
        for (const std::string& digit : display) text += digit;
        EXPECT_TRUE(allowed.count(display) != 0) << "the display showed " << text;
    }
    ASSERT_EQ(watcher.after().size(), watcher.readings().size());
    for (std::size_t i = 0; i < watcher.readings().size(); ++i) {
        EXPECT_EQ(watcher.after()[i], Shows(watcher.readings()[i])) << "after reading " << i;
    }
}

// True when some eight bytes of bytes read as a reading frame: the sync byte, then a checksum at
// offset 7 over as many bytes as the length byte at offset 2 claims (beyond the eight, zeros).
// Written out here rather than taken from the receiver, which is what the drills test.
bool HoldsReading(const std::vector<std::uint8_t>& bytes) {
    for (std::size_t at = 0; at + ReadingFrameSize <= bytes.size(); ++at) {
        if (bytes[at] != FrameSync) continue;
        FrameBuffer buffer{};
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), ReadingFrameSize,
                    buffer.begin());
        const std::size_t length = buffer[2];
        if (length + 3 <= buffer.size() && Crc8(buffer.data(), length + 3) == buffer[7]) {
            return true;
        }
    }
    return false;
}

using Bytes = std::vector<std::uint8_t>;

// Noise in pieces: a near miss (a whole reading whose checksum is wrong), then random bytes that
// are never the sync byte, so that near misses are the only places a reading could start. A
// piece the line takes only in part may stop inside its near miss, and it is then sent again
// whole: no piece can complete a stump of itself or of the piece before it.
class Noise {
public:
    explicit Noise(std::uint32_t seed) : m_random(seed) {}

    /// Fills piece (at least one reading long) to follow previous (empty: nothing before it);
    /// with nearMiss false, random bytes only.
    void fill(Bytes& piece, const Bytes& previous, bool nearMiss = true) {
        do {
            for (std::uint8_t& byte : piece) byte = anyButSync();
            if (nearMiss) {
                const Bytes miss = makeNearMiss();
                std::copy(miss.begin(), miss.end(), piece.begin());
            }
        } while (CompletesAStump(previous, piece) || CompletesAStump(piece, piece));
    }

    /// True when piece, arriving after any leading part of previous's near miss, completes a
    /// reading.
    static bool CompletesAStump(const Bytes& previous, const Bytes& piece) {
        for (std::size_t cut = 1; cut < ReadingFrameSize && cut <= previous.size(); ++cut) {
            Bytes line(previous.begin(), previous.begin() + static_cast<std::ptrdiff_t>(cut));
            line.insert(line.end(), piece.begin(), piece.end());
            if (HoldsReading(line)) return true;
        }
        return false;
    }

private:
    Bytes makeNearMiss() {
        const Bytes header = {FrameSync, CmdPoll, 0x04};
        for (;;) {
            Bytes miss = ReadingBytes(Numbered(m_anyNumber(m_random)));
            // The header that starts every later piece must not complete a stump of this one.
            if (CompletesAStump(miss, header)) continue;
            miss[7] = static_cast<std::uint8_t>(miss[7] ^ (1 + m_anyByte(m_random) % 255));
            if (std::count(miss.begin(), miss.end(), FrameSync) == 1) return miss;
        }
    }

    std::uint8_t anyButSync() {
        const int value = m_anyByte(m_random) % 255;
        return static_cast<std::uint8_t>(value >= FrameSync ? value + 1 : value);
    }

    std::mt19937 m_random;
    std::uniform_int_distribution<int> m_anyByte{0, 255};
    std::uniform_int_distribution<unsigned> m_anyNumber{0, 9999};
};

// True when after, arriving right behind before, completes a reading that starts inside before
// (at a sync byte past its first): what the receiver still holds of before would then swallow
// after's start.
bool CompletesATail(const Bytes& before, const Bytes& after) {
    for (std::size_t start = 1; start < before.size(); ++start) {
        if (before[start] != FrameSync) continue;
        Bytes candidate(before.begin() + static_cast<std::ptrdiff_t>(start), before.end());
        candidate.insert(candidate.end(), after.begin(), after.end());
        candidate.resize(ReadingFrameSize);
        if (HoldsReading(candidate)) return true;
    }
    return false;
}

// Pieces of noise made in advance and sent round and round, so that the flood itself allocates
// nothing that the memory figures would count.
std::vector<Bytes> NoiseRing(Noise& noise, std::size_t pieces, std::size_t size) {
    std::vector<Bytes> ring(pieces, Bytes(size));
    for (std::size_t i = 0; i < pieces; ++i) noise.fill(ring[i], i == 0 ? Bytes{} : ring[i - 1]);
    while (Noise::CompletesAStump(ring.back(), ring.front())) {
        noise.fill(ring.back(), ring[pieces - 2]);
    }
    return ring;
}

// Noise as fast as the line takes it, then readings: only the readings are shown, each once.
TEST_F(WindowDrill, AFloodOfNoiseNeverReachesTheDisplayAndLeavesMemoryFlat) {
    constexpr auto FloodTime = 3s;
    constexpr std::size_t Pieces = 1024;
    constexpr std::size_t Piece = 64;
    constexpr std::size_t MinimumFlood = 64 * 1024;
    constexpr std::size_t MemoryBound = 5 * 1024 * 1024;
    constexpr unsigned Readings = 5;

    Noise noise(20240611);
    const std::vector<Bytes> ring = NoiseRing(noise, Pieces, Piece);
    Bytes round;
    for (const Bytes& piece : ring) round.insert(round.end(), piece.begin(), piece.end());
    round.insert(round.end(), ring.front().begin(), ring.front().end());
    // The noise itself must hold no reading, or showing one would be right.
    ASSERT_FALSE(HoldsReading(round));

    // Silent, so that everything on the line comes from here, in order.
    sim::SimOptions options;
    options.silent = true;
    start(options, true);
    const std::size_t residentBefore = ResidentBytes();

    std::atomic<bool> flooding{true};
    std::size_t flooded = 0;
    std::size_t next = 0;
    std::thread flood([&] {
        const auto until = std::chrono::steady_clock::now() + FloodTime;
        while (std::chrono::steady_clock::now() < until) {
            try {
                m_device->sendRaw(ring[next]);
                flooded += Piece;
                next = (next + 1) % Pieces;
            } catch (const std::system_error&) {
                // The line is full: the worker reads no faster. The piece, refused or taken only
                // in part, goes again whole a moment later.
                std::this_thread::sleep_for(1ms);
            }
        }
        flooding.store(false);
    });
    const bool ended = WaitWithEvents([&] { return !flooding.load(); });
    flood.join();
    ASSERT_TRUE(ended);
    EXPECT_GE(flooded, MinimumFlood);
    ASSERT_TRUE(WaitWithEvents([&] { return m_line->queued() == 0; }));
    EXPECT_EQ(m_form->panel().readingsShown(), 0u);
    EXPECT_EQ(m_form->panel().display(), InitialDisplay());

    // The line is empty now, so this closing piece goes out whole and ends any stump left by
    // the piece tried last, which may have gone only in part. The pseudo-terminal may still
    // refuse it for a moment while the kernel moves the last of the flood along.
    Bytes closing(ReadingFrameSize);
    noise.fill(closing, ring[next], false);
    ASSERT_TRUE(WaitWithEvents([&] {
        try {
            m_device->sendRaw(closing);
            return true;
        } catch (const std::system_error& error) {
            if (error.code() != std::errc::resource_unavailable_try_again) throw;
            return false;
        }
    }));
    std::vector<ReadingDigits> sent;
    for (unsigned n = 1; n <= Readings; ++n) {
        SCOPED_TRACE(::testing::Message() << "reading " << n);
        sent.push_back(Numbered(n * 1234));
        m_device->sendRaw(ReadingBytes(sent.back()));
        EXPECT_TRUE(
            WaitWithEvents([&] { return m_form->panel().display() == Shows(sent.back()); }));
    }
    sent.push_back(Marker(0));
    ASSERT_TRUE(flushReadings(sent.back()));
    // Each reading once, in order, and nothing of the noise.
    EXPECT_EQ(m_shown->readings(), sent);
    EXPECT_EQ(m_form->panel().readingsShown(), sent.size());
    ExpectOnlyAllowed(*m_shown, AllowedDisplays(sent));
    const std::size_t residentAfter = ResidentBytes();
    EXPECT_LT(residentAfter, residentBefore + MemoryBound)
        << "resident " << residentBefore << " -> " << residentAfter << " bytes after " << flooded
        << " bytes of noise";
}

TEST_F(WindowDrill, EverySecondReadingCorruptedOnlyTheGoodOnesAreShownAndCounted) {
    constexpr std::size_t Readings = 12;
    sim::SimOptions options;
    options.corruptEvery = 2;
    start(options);
    // The voltage walks so that the readings differ and each good one shows something new.
    control<QSlider>("tok")->setSliderPosition(255);
    QTimer walk;
    QObject::connect(&walk, &QTimer::timeout, [this] {
        QSlider* voltage = control<QSlider>("voltage");
        voltage->setSliderPosition(voltage->value() + 7);
    });
    walk.start(150);
    ASSERT_TRUE(WaitWithEvents([&] { return m_device->readingsSent() >= Readings; }));
    walk.stop();
    m_form->close();  // stops the polls, so the line goes quiet
    // The device answers the polls still on their way; a marker after them shows when all of it
    // has been through the panel. The marker must not complete what is left of a corrupted
    // reading just before it.
    ASSERT_TRUE(WaitWithEvents([&] { return m_device->readingsSent() == pollsReceived(); }));
    const std::vector<ReadingDigits> sent = m_device->readings();
    std::vector<std::uint8_t> lastBytes = ReadingBytes(sent.back());
    if (sent.size() % 2 == 0) lastBytes[7] = static_cast<std::uint8_t>(~lastBytes[7]);
    unsigned k = 0;
    while (CompletesATail(lastBytes, ReadingBytes(Marker(k)))) ++k;
    ASSERT_TRUE(flushReadings(Marker(k)));

    std::vector<ReadingDigits> good;
    for (std::size_t i = 0; i < sent.size(); i += 2) good.push_back(sent[i]);
    good.push_back(Marker(k));
    EXPECT_EQ(m_shown->readings(), good);
    EXPECT_EQ(m_form->panel().readingsShown(), good.size());
    ExpectOnlyAllowed(*m_shown, AllowedDisplays(good));
}

TEST_F(WindowDrill, AReadingSplitAtAnyByteIsShownExactlyOnce) {
    sim::SimOptions options;
    options.silent = true;
    start(options, true);
    std::vector<ReadingDigits> sent;
    for (std::size_t cut = 1; cut < ReadingFrameSize; ++cut) {
        SCOPED_TRACE(::testing::Message() << "split after byte " << cut);
        const ReadingDigits digits = Numbered(static_cast<unsigned>(cut * 1111 + 5));
        const std::vector<std::uint8_t> bytes = ReadingBytes(digits);
        const auto middle = bytes.begin() + static_cast<std::ptrdiff_t>(cut);
        m_device->sendRaw({bytes.begin(), middle});
        // The worker takes the first piece before the rest is on the line.
        ASSERT_TRUE(WaitWithEvents([&] { return m_line->queued() == 0; }));
        m_device->sendRaw({middle, bytes.end()});
        sent.push_back(digits);
        EXPECT_TRUE(WaitWithEvents([&] {
            return m_form->panel().readingsShown() == sent.size() &&
                   m_form->panel().display() == Shows(digits);
        }));
    }
    sent.push_back(Marker(0));
    ASSERT_TRUE(flushReadings(sent.back()));
    EXPECT_EQ(m_shown->readings(), sent);
}

TEST_F(WindowDrill, ASilentDeviceLeavesTheLastDigitsOnTheDisplay) {
    ErrorBoxWatcher boxes;
    sim::SimOptions options;
    options.silent = true;
    start(options);
    const ReadingDigits last = Numbered(4321);
    m_device->sendRaw(ReadingBytes(last));
    ASSERT_TRUE(WaitWithEvents([&] { return m_form->panel().display() == Shows(last); }));

    // Five poll periods with no answer.
    const std::size_t polls = pollsReceived();
    ASSERT_TRUE(WaitWithEvents([&] { return pollsReceived() >= polls + 5; }));
    EXPECT_EQ(m_form->panel().display(), Shows(last));
    EXPECT_EQ(m_form->panel().readingsShown(), 1u);
    EXPECT_TRUE(timer()->isActive());
    EXPECT_TRUE(boxes.seen().empty());
}

}  // namespace
}  // namespace korvand::drills
