/*
 * Checks that a byte stream gives the same readings however it is cut into pieces. Digits are
 * encoded to wire bytes, joined with garbage or damaged readings, and fed to a ReadingAssembler,
 * which calls back for each reading it finds. Most of the checks go through FeedInPieces, which
 * starts with a fresh assembler; the others drive one by hand to look at the bytes it keeps
 * between calls. A reading is eight bytes on the wire, so at most seven can be waiting.
 */
#include "reading_assembler.h"

#include <gtest/gtest.h>

#include <vector>

namespace korvand {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Wire(const ReadingDigits& digits) {
    const auto frame = EncodeReading(digits);
    return Bytes(frame.begin(), frame.end());
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Feeds the stream cut into pieces of the given sizes (the last size repeats).
std::vector<ReadingDigits> FeedInPieces(const Bytes& stream, const std::vector<std::size_t>& cuts) {
    // One assembler takes all the pieces, so a reading cut in two can be completed. The cuts must
    // not be empty and must not hold a zero: a zero size would leave pos where it is and the loop
    // would not end. With {5, 1}, 16 bytes go in as one piece of 5 and eleven of 1.
    ReadingAssembler assembler;
    std::vector<ReadingDigits> out;
    std::size_t pos = 0;
    std::size_t i = 0;
    while (pos < stream.size()) {
        const std::size_t size =
            std::min(cuts[std::min(i++, cuts.size() - 1)], stream.size() - pos);
        assembler.feed(stream.data() + pos, size,
                       [&](const ReadingDigits& digits) { out.push_back(digits); });
        pos += size;
    }
    return out;
}

const ReadingDigits kFirstDigits{0, 1, 2, 3, 0, 4, 5, 6};
const ReadingDigits kSecondDigits{9, 9, 9, 8, 0, 0, 0, 7};
// The digits above must stay defined before these: constants in one file are initialised in the
// order they are written.
const Bytes kFirst = Wire(kFirstDigits);
const Bytes kSecond = Wire(kSecondDigits);
// A reading whose checksum is broken, and garbage that contains sync bytes.
const Bytes kCorrupt = [] {
    Bytes bytes = Wire({1, 2, 3, 4, 5, 6, 7, 8});
    // One flipped bit in the last of the eight bytes is enough, and the digits stay as they were.
    bytes[7] ^= 0x01;
    return bytes;
}();
const Bytes kGarbage{0x00, 0x33, 0xFF, 0x33, 0x33, 0x02, 0x10, 0x33};

TEST(ReadingAssembler, FindsReadingsInAnyStreamHoweverItIsCut) {
    struct Case {
        const char* name;
        Bytes stream;
        std::vector<ReadingDigits> expected;
    };
    const Case cases[] = {
        {"one reading", kFirst, {kFirstDigits}},
        {"two back to back", Concat({kFirst, kSecond}), {kFirstDigits, kSecondDigits}},
        {"garbage before and between",
         Concat({kGarbage, kFirst, kGarbage, kSecond}),
         {kFirstDigits, kSecondDigits}},
        {"a corrupted reading is dropped, the next one found",
         Concat({kCorrupt, kSecond}),
         {kSecondDigits}},
        {"a reading cut short by the next one",
         Concat({Bytes(kFirst.begin(), kFirst.begin() + 5), kSecond}),
         {kSecondDigits}},
        {"garbage only", Concat({kGarbage, kGarbage}), {}},
    };
    const std::vector<std::vector<std::size_t>> cuttings = {{1}, {2},  {3},    {7},
                                                            {8}, {16}, {5, 1}, {1000}};
    for (const auto& c : cases) {
        for (const auto& cuts : cuttings) {
            SCOPED_TRACE(::testing::Message() << c.name << ", first piece " << cuts.front());
            EXPECT_EQ(FeedInPieces(c.stream, cuts), c.expected);
        }
    }
}

TEST(ReadingAssembler, ShowsAReadingSplitAtEveryByteBoundaryExactlyOnce) {
    // The splits run from 1 to 7, so neither piece is empty. FeedInPieces trims the second size to
    // what is left.
    for (std::size_t split = 1; split < kFirst.size(); ++split) {
        SCOPED_TRACE(split);
        EXPECT_EQ(FeedInPieces(kFirst, {split, kFirst.size()}),
                  std::vector<ReadingDigits>{kFirstDigits});
    }
}

TEST(ReadingAssembler, KeepsAtMostSevenBytesBack) {
    ReadingAssembler assembler;
    int readings = 0;
    const auto count = [&](const ReadingDigits&) { ++readings; };
    // Seven bytes are one short of a reading, the most that can be waiting; the eighth completes
    // it and empties the buffer.
    assembler.feed(kFirst.data(), 7, count);
    EXPECT_EQ(assembler.pending(), 7u);
    EXPECT_EQ(readings, 0);
    assembler.feed(kFirst.data() + 7, 1, count);
    EXPECT_EQ(readings, 1);
    EXPECT_EQ(assembler.pending(), 0u);
    // Bytes without a sync byte are never kept.
    const Bytes noise(100, 0x55);
    assembler.feed(noise.data(), noise.size(), count);
    EXPECT_EQ(assembler.pending(), 0u);
    // A long run of sync bytes keeps only what could still start a reading.
    const Bytes syncs(100, FrameSync);
    assembler.feed(syncs.data(), syncs.size(), count);
    EXPECT_LE(assembler.pending(), 7u);
    EXPECT_EQ(readings, 1);
}

TEST(ReadingAssembler, FindsTheReadingAfterARunOfSyncBytes) {
    // Dropping eight bytes at a time would fail here: after 8 and 8 of the 20 sync bytes, the
    // third eight would take the first four bytes of the reading with it.
    const Bytes stream = Concat({Bytes(20, FrameSync), kSecond});
    EXPECT_EQ(FeedInPieces(stream, {3}), std::vector<ReadingDigits>{kSecondDigits});
}

TEST(ReadingAssembler, ResetForgetsAHalfReading) {
    ReadingAssembler assembler;
    std::vector<ReadingDigits> out;
    const auto sink = [&](const ReadingDigits& digits) { out.push_back(digits); };
    assembler.feed(kFirst.data(), 4, sink);
    assembler.reset();
    // Without the reset these four bytes would complete the first reading, and out would hold two.
    // Now they are garbage to be skipped before the second.
    assembler.feed(kFirst.data() + 4, 4, sink);
    assembler.feed(kSecond.data(), kSecond.size(), sink);
    EXPECT_EQ(out, std::vector<ReadingDigits>{kSecondDigits});
}

}  // namespace
}  // namespace korvand
