/*
 * Pins down the bytes of the serial frames in both directions and the CRC-8 that closes them.
 * Requests are built by the frame functions and finished with a checksum, and readings are encoded
 * and then decoded again by ExamineReading, with hand-written bytes as an independent anchor. A
 * frame is a sync byte 0x33, a command, a payload length, the payload and the checksum. The later
 * tests cover how the length byte moves the checksum range while the stored checksum stays in byte
 * 7.
 */
#include "frames.h"

#include <gtest/gtest.h>

#include <array>
#include <string_view>
#include <vector>

namespace korvand {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The bytes after the copied ones stay zero, and an empty list gives an all-zero buffer. The copy
// does not check the size, so the list must fit into the buffer.
FrameBuffer Buffer(const Bytes& bytes) {
    FrameBuffer buffer{};
    std::copy(bytes.begin(), bytes.end(), buffer.begin());
    return buffer;
}

// Takes the frame by value, so that finishing it leaves the caller's frame without a checksum.
Bytes Finished(RequestFrame frame) {
    const std::size_t length = FinishFrame(frame.buffer, frame.n);
    return Bytes(frame.buffer.begin(), frame.buffer.begin() + static_cast<std::ptrdiff_t>(length));
}

// The nine ASCII digits are the customary test message for CRCs; a different polynomial, bit order
// or initial value would show up here.
TEST(Crc8, MatchesTheStandardCheckValue) {
    constexpr std::string_view check = "123456789";
    EXPECT_EQ(Crc8(reinterpret_cast<const std::uint8_t*>(check.data()), check.size()), 0xA1);
}

// With length 0 the pointer must not be read, so null is allowed.
TEST(Crc8, OfNothingIsTheInitialValue) { EXPECT_EQ(Crc8(nullptr, 0), 0x00); }

TEST(Crc8, AppendingTheChecksumGivesZero) {
    // A reflected CRC with no final xor leaves zero over data plus its own checksum.
    Bytes data{0x33, 0x02, 0x04, 0x01, 0x23, 0x04, 0x56};
    data.push_back(Crc8(data.data(), data.size()));
    EXPECT_EQ(Crc8(data.data(), data.size()), 0x00);
}

// The third byte counts the payload: 0 for a poll, 1 for a set-point. The poll is therefore four
// bytes long with its checksum and the others five.
TEST(RequestFrames, AreByteExact) {
    struct Case {
        const char* name;
        RequestFrame frame;
        Bytes expected;
    };
    const Case cases[] = {
        {"poll", PollFrame(), {0x33, 0x02, 0x00, 0xAB}},
        {"set voltage 0", SetVoltageFrame(0), {0x33, 0x03, 0x01, 0x00, 0xE0}},
        {"set voltage 255", SetVoltageFrame(255), {0x33, 0x03, 0x01, 0xFF, 0xD5}},
        {"set current 0", SetCurrentFrame(0), {0x33, 0x04, 0x01, 0x00, 0x9A}},
        {"set current 128", SetCurrentFrame(128), {0x33, 0x04, 0x01, 0x80, 0x16}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The encoder and the panel's own finishing step must put the same bytes on the line.
        EXPECT_EQ(EncodeRequest(c.frame), c.expected);
        EXPECT_EQ(Finished(c.frame), c.expected);
    }
}

TEST(RequestFrames, EncodingIgnoresWhatFollowsTheFilledBytes) {
    RequestFrame frame = SetCurrentFrame(42);
    const Bytes clean = EncodeRequest(frame);
    // Fills the unused tail with a value that would alter the result if the encoder read it or
    // took its length from the buffer.
    for (std::size_t i = frame.n + 1; i < frame.buffer.size(); ++i) {
        frame.buffer[i] = 0xEE;
    }
    EXPECT_EQ(EncodeRequest(frame), clean);
    // The frame itself is left as it was: the checksum goes into a copy.
    EXPECT_EQ(frame.buffer[frame.n + 1], 0xEE);
}

TEST(RequestFrames, FinishingLeavesTheRestOfTheBufferAlone) {
    RequestFrame frame = SetVoltageFrame(7);
    frame.buffer[10] = 0x5A;
    // Three header bytes, one value and the checksum make five, so byte 5 is the first that must
    // stay untouched.
    EXPECT_EQ(FinishFrame(frame.buffer, frame.n), 5u);
    EXPECT_EQ(frame.buffer[5], 0x00);
    EXPECT_EQ(frame.buffer[10], 0x5A);
}

// Two digits share a byte, the first in the high nibble: 0,1,2,3 becomes 0x01, 0x23.
TEST(EncodeReading, LaysTheDigitsOutAsTheReceiverExpects) {
    struct Case {
        const char* name;
        ReadingDigits digits;
        std::uint8_t command;
        Bytes expected;
    };
    const Case cases[] = {
        {"the sample reading 012.3 V, 045.6 A",
         {0, 1, 2, 3, 0, 4, 5, 6},
         CmdPoll,
         {0x33, 0x02, 0x04, 0x01, 0x23, 0x04, 0x56, 0xE0}},
        {"all zero",
         {0, 0, 0, 0, 0, 0, 0, 0},
         CmdPoll,
         {0x33, 0x02, 0x04, 0x00, 0x00, 0x00, 0x00, 0x22}},
        {"012.0 V, 001.2 A",
         {0, 1, 2, 0, 0, 0, 1, 2},
         CmdPoll,
         {0x33, 0x02, 0x04, 0x01, 0x20, 0x00, 0x12, 0x18}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto frame = EncodeReading(c.digits, c.command);
        EXPECT_EQ(Bytes(frame.begin(), frame.end()), c.expected);
    }
}

// Without the mask, the upper bits of 0x21 would spill into the digit that shares its byte.
TEST(EncodeReading, KeepsOnlyTheLowNibbleOfEachDigit) {
    EXPECT_EQ(EncodeReading({0x10, 0x21, 2, 3, 0, 4, 5, 0xF6}),
              EncodeReading({0, 1, 2, 3, 0, 4, 5, 6}));
}

// Nibbles above nine are passed on unchanged, 0xAF as 10 and 15. The decoder checks the frame, not
// whether the digits make a number.
TEST(ExamineReading, DecodesWhatTheEncoderLaysOut) {
    // Hand-laid bytes anchor the decoder on its own; the encoder's frames must decode back.
    struct Case {
        const char* name;
        Bytes withoutChecksum;
        ReadingDigits digits;
    };
    const Case cases[] = {
        {"the sample reading",
         {0x33, 0x02, 0x04, 0x01, 0x23, 0x04, 0x56},
         {0, 1, 2, 3, 0, 4, 5, 6}},
        {"nibbles above nine",
         {0x33, 0x02, 0x04, 0xAF, 0xFF, 0xB0, 0x9C},
         {10, 15, 15, 15, 11, 0, 9, 12}},
        {"largest digits",
         {0x33, 0x02, 0x04, 0xFF, 0xFF, 0xFF, 0xFF},
         {15, 15, 15, 15, 15, 15, 15, 15}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bytes = c.withoutChecksum;
        bytes.push_back(Crc8(bytes.data(), bytes.size()));
        EXPECT_EQ(ExamineReading(Buffer(bytes)), c.digits);
        // The default command must be the poll's 0x02, or byte 1 and the checksum would differ
        // from the hand-laid bytes.
        const auto encoded = EncodeReading(c.digits);
        EXPECT_EQ(Bytes(encoded.begin(), encoded.end()), bytes);
        EXPECT_EQ(ExamineReading8(encoded.data()), c.digits);
    }
}

TEST(ExamineReading, AcceptsAnyCommandByteTheChecksumCovers) {
    const ReadingDigits digits{0, 1, 2, 3, 0, 4, 5, 6};
    for (const std::uint8_t command : std::array<std::uint8_t, 4>{0x00, 0x02, 0x7F, 0xFF}) {
        SCOPED_TRACE(static_cast<int>(command));
        const auto frame = EncodeReading(digits, command);
        EXPECT_EQ(frame[1], command);
        EXPECT_EQ(ExamineReading8(frame.data()), digits);
    }
    // Changing byte 1 alone breaks the checksum.
    EXPECT_FALSE(ExamineReading(Buffer({0x33, 0x03, 0x04, 0x01, 0x23, 0x04, 0x56, 0xE0})));
}

// The all-zero buffer is the subtle case: the CRC of zeros is 0, which equals byte 7, so only the
// sync byte can reject it. Lengths 14 and 255 would stretch the checksum over 17 and 258 bytes.
TEST(ExamineReading, Rejects) {
    struct Case {
        const char* name;
        Bytes bytes;
    };
    const Case cases[] = {
        {"all zero (nothing received yet)", {}},
        {"wrong sync", {0x34, 0x02, 0x04, 0x01, 0x23, 0x04, 0x56, 0x00}},
        {"checksum off by one", {0x33, 0x02, 0x04, 0x01, 0x23, 0x04, 0x56, 0xE1}},
        {"a digit byte changed", {0x33, 0x02, 0x04, 0x01, 0x23, 0x04, 0x57, 0xE0}},
        {"length 14", {0x33, 0x02, 14, 0x01, 0x23, 0x04, 0x56, 0xE0}},
        {"length 255", {0x33, 0x02, 0xFF, 0x01, 0x23, 0x04, 0x56, 0xE0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(ExamineReading(Buffer(c.bytes)).has_value());
    }
}

TEST(ExamineReading, SyncIsTestedBeforeAnyChecksum) {
    // Byte 7 holds the right checksum for bytes 0..6, yet a wrong sync byte still rejects.
    Bytes bytes{0x00, 0x02, 0x04, 0x01, 0x23, 0x04, 0x56};
    bytes.push_back(Crc8(bytes.data(), bytes.size()));
    EXPECT_FALSE(ExamineReading(Buffer(bytes)).has_value());
}

// Stores in byte 7 a value that equals Crc8 over the first length+3 bytes, byte 7 included when
// the range reaches it. False when no value can be its own checksum for this content.
bool PlaceChecksum(FrameBuffer& buffer, std::size_t length) {
    // Up to length 4 the range ends at byte 6 or earlier, so the checksum does not depend on the
    // byte it is stored in.
    if (length + 3 <= 7) {
        buffer[7] = Crc8(buffer.data(), length + 3);
        return true;
    }
    // From length 5 on, byte 7 is part of its own input, so each of the 256 values is tried until
    // one reproduces itself.
    for (int v = 0; v < 256; ++v) {
        buffer[7] = static_cast<std::uint8_t>(v);
        if (Crc8(buffer.data(), length + 3) == buffer[7]) return true;
    }
    return false;
}

TEST(ExamineReading, LengthByteSetsTheChecksumRangeButByte7IsAlwaysCompared) {
    int checked = 0;
    // Length 13 makes the range 16 bytes, all of those laid out below.
    for (std::size_t length = 0; length <= 13; ++length) {
        SCOPED_TRACE(length);
        FrameBuffer buffer{0x33, 0x02, static_cast<std::uint8_t>(length),
                           0x12, 0x34, 0x56,
                           0x78, 0x00, 0x9A,
                           0xBC, 0xDE, 0xF0,
                           0x11, 0x22, 0x44,
                           0x88};
        // Content for which no value fits is skipped, and the count at the end makes sure that not
        // everything was.
        if (!PlaceChecksum(buffer, length)) continue;
        ++checked;
        // The digits come from bytes 3 to 6 whatever the length says.
        ASSERT_EQ(ExamineReading(buffer), (ReadingDigits{1, 2, 3, 4, 5, 6, 7, 8}));

        const std::size_t last = length + 2;  // last byte inside the range
        // At length 5 the last covered byte is byte 7, which is also the one compared, so flipping
        // it would not test the range alone. At length 0 it is the length byte itself, and
        // flipping that also makes the range one byte longer.
        if (last != 7) {
            FrameBuffer changed = buffer;
            changed[last] ^= 0x01;
            EXPECT_FALSE(ExamineReading(changed).has_value()) << "byte " << last << " is covered";
        }
        const std::size_t past = length + 3;  // first byte outside it
        // At length 4 the first byte outside is byte 7, which is compared all the same, and at
        // length 13 it would be index 16, past the bytes laid out.
        if (past < FrameBufferSize && past != 7) {
            FrameBuffer changed = buffer;
            changed[past] ^= 0x01;
            EXPECT_TRUE(ExamineReading(changed).has_value()) << "byte " << past << " is not";
        }
    }
    EXPECT_GE(checked, 5);  // lengths 0..4 always have a checksum
}

TEST(ExamineReading, Length5ChecksumCoversByte7Itself) {
    FrameBuffer buffer = Buffer({0x33, 0x02, 0x05, 0x01, 0x23, 0x04, 0x56});
    ASSERT_TRUE(PlaceChecksum(buffer, 5));
    EXPECT_EQ(Crc8(buffer.data(), 8), buffer[7]);
    EXPECT_TRUE(ExamineReading(buffer).has_value());
    // The ordinary checksum over bytes 0..6 is rejected at length 5 (unless it happens to agree).
    buffer[7] = Crc8(buffer.data(), 7);
    // Checked in both directions, so the test holds even if the two checksums coincide.
    EXPECT_EQ(ExamineReading(buffer).has_value(), Crc8(buffer.data(), 8) == buffer[7]);
}

// The decoder gets only a pointer, and the 0xFF bytes behind the frame must not influence the
// result.
TEST(ExamineReading8, IgnoresWhatFollowsTheEightBytes) {
    const Bytes reading{0x33, 0x02, 0x04, 0x01, 0x23, 0x04, 0x56, 0xE0, 0xFF, 0xFF};
    const auto digits = ExamineReading8(reading.data());
    ASSERT_TRUE(digits.has_value());
    EXPECT_EQ(*digits, (ReadingDigits{0, 1, 2, 3, 0, 4, 5, 6}));
}

}  // namespace
}  // namespace korvand
