/*
 * Tests the request parser by building byte streams from encoded request frames, feeding them in
 * pieces of varying size, and comparing the frames returned by the feed calls with those that went
 * in. Damage is accounted for in two ways: a candidate that begins with a sync byte and fails is
 * counted and kept for collection, while bytes outside any candidate are only counted as skipped.
 * The counters build up across feeds, so each scenario starts with a fresh parser.
 */
#include "request_parser.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "frames.h"

namespace korvand::sim {
namespace {

using Frame = std::vector<std::uint8_t>;

Frame Concat(const std::vector<Frame>& frames) {
    Frame all;
    for (const Frame& frame : frames) {
        all.insert(all.end(), frame.begin(), frame.end());
    }
    return all;
}

std::vector<Frame> Feed(RequestParser& parser, const Frame& bytes) {
    return parser.feed(bytes.data(), bytes.size());
}

// A set-point of 0x33 puts a sync byte inside a frame, which must not confuse the search.
const std::vector<Frame> Requests = {
    EncodeRequest(PollFrame()), EncodeRequest(SetVoltageFrame(0x33)),
    EncodeRequest(SetCurrentFrame(128)), EncodeRequest(SetVoltageFrame(255)),
    EncodeRequest(PollFrame())};

TEST(RequestParser, FindsTheSameFramesWhereverTheReadsSplitThem) {
    // Split at 0 and 0 is the whole stream in one piece.
    const Frame stream = Concat(Requests);
    // Tries every pair with first <= second, so for n bytes there are (n + 1)(n + 2) / 2 splits.
    // Equal positions make the middle piece empty, and a position at either end empties an outer
    // one, so feeds of zero bytes must change nothing.
    for (std::size_t first = 0; first <= stream.size(); ++first) {
        for (std::size_t second = first; second <= stream.size(); ++second) {
            SCOPED_TRACE("split at " + std::to_string(first) + " and " + std::to_string(second));
            RequestParser parser;
            std::vector<Frame> found;
            for (const auto& [from, to] :
                 {std::pair{std::size_t{0}, first}, {first, second}, {second, stream.size()}}) {
                const auto more = parser.feed(stream.data() + from, to - from);
                found.insert(found.end(), more.begin(), more.end());
            }
            EXPECT_EQ(found, Requests);
            // Zero here shows that the 0x33 data byte was never tried as the start of a frame,
            // even when a piece began with it.
            EXPECT_EQ(parser.badFrames(), 0u);
            EXPECT_EQ(parser.skippedBytes(), 0u);
            EXPECT_EQ(parser.pendingBytes(), 0u);
        }
    }
}

TEST(RequestParser, ReturnsAFrameOnlyWithItsLastByte) {
    const Frame frame = EncodeRequest(SetCurrentFrame(7));
    RequestParser parser;
    // Stops one byte short, and each feed must return nothing; the parser has to carry the partial
    // frame from call to call.
    for (std::size_t i = 0; i + 1 < frame.size(); ++i) {
        EXPECT_TRUE(parser.feed(&frame[i], 1).empty()) << "byte " << i;
    }
    EXPECT_EQ(parser.feed(&frame.back(), 1), std::vector<Frame>{frame});
}

struct BadCase {
    const char* name;
    Frame bad;
    std::size_t badCount;
};

TEST(RequestParser, CountsABadCandidateAndStillFindsTheNextFrame) {
    Frame wrongChecksum = EncodeRequest(SetVoltageFrame(120));
    wrongChecksum.back() ^= 0x01;
    Frame wrongCommandByte = EncodeRequest(SetCurrentFrame(9));
    wrongCommandByte[1] = CmdSetVoltage;  // the checksum no longer matches what it covers
    // Several entries stop right after the header, so the good frame's bytes follow where data or
    // a checksum would be. With the length 0xFF, a parser that waited for 255 data bytes would
    // never return the good frame from this short stream.
    const BadCase cases[] = {
        {"checksum off by one bit", wrongChecksum, 1},
        {"command byte changed after the checksum", wrongCommandByte, 1},
        {"unknown command 0x05", {0x33, 0x05, 0x00}, 1},
        {"unknown command 0x00", {0x33, 0x00, 0x00, 0x12}, 1},
        {"poll with a data byte", {0x33, 0x02, 0x01}, 1},
        {"set voltage without data", {0x33, 0x03, 0x00}, 1},
        {"set current with two data bytes", {0x33, 0x04, 0x02}, 1},
        {"huge length", {0x33, 0x03, 0xFF}, 1},
        {"two syncs in a row", {0x33}, 1},  // 33 33 02: command 0x33 is no request
        {"a lone sync then the frame", {0x12, 0x33}, 1},
    };
    const Frame next = EncodeRequest(SetCurrentFrame(42));
    for (const BadCase& c : cases) {
        SCOPED_TRACE(c.name);
        RequestParser parser;
        Frame stream = c.bad;
        stream.insert(stream.end(), next.begin(), next.end());
        EXPECT_EQ(Feed(parser, stream), std::vector<Frame>{next});
        EXPECT_EQ(parser.badFrames(), c.badCount);
        const auto rejected = parser.takeRejected();
        ASSERT_EQ(rejected.size(), c.badCount);
        // The rejected bytes start at the sync, so the 0x12 ahead of the lone sync is not part of
        // them.
        EXPECT_EQ(rejected[0][0], FrameSync);
        // Taking the rejected candidates also empties the list.
        EXPECT_TRUE(parser.takeRejected().empty());
    }
}

TEST(RequestParser, SkipsGarbageBetweenFramesWithoutCountingIt) {
    // Holds no 0x33, only its neighbours 0x32 and 0x34, so no candidate can start inside it.
    const Frame garbage{0x00, 0xFF, 0x02, 0xAB, 0x32, 0x34, 0x13};
    Frame stream;
    for (const Frame& frame : Requests) {
        stream.insert(stream.end(), garbage.begin(), garbage.end());
        stream.insert(stream.end(), frame.begin(), frame.end());
    }
    RequestParser parser;
    EXPECT_EQ(Feed(parser, stream), Requests);
    EXPECT_EQ(parser.badFrames(), 0u);
    // 7 garbage bytes ahead of each of 5 frames: 35 skipped.
    EXPECT_EQ(parser.skippedBytes(), garbage.size() * Requests.size());
}

TEST(RequestParser, HoldsNoMoreThanOneFrameWhateverArrives) {
    // The fixed seed gives the same engine sequence on every run, so a failure can be repeated.
    std::minstd_rand random(7);
    std::uniform_int_distribution<int> anyByte(0, 255);
    std::uniform_int_distribution<std::size_t> chunkSize(1, 4096);
    // Half random bytes, half syncs, so that many candidate headers are started.
    std::uniform_int_distribution<int> coin(0, 1);
    RequestParser parser;
    std::size_t fed = 0;
    while (fed < 300'000) {
        Frame chunk(chunkSize(random));
        for (auto& byte : chunk) {
            byte = coin(random) != 0 ? FrameSync : static_cast<std::uint8_t>(anyByte(random));
        }
        Feed(parser, chunk);
        fed += chunk.size();
        ASSERT_LE(parser.pendingBytes(), RequestParser::MaxRequestSize);
    }
    EXPECT_GT(parser.badFrames(), 10'000u);
    // The kept candidates are capped although the count goes on past 10,000, so memory stays
    // bounded when nobody collects them.
    EXPECT_LE(parser.takeRejected().size(), 64u);
    // After all that, a real frame is still found once the stream calms down: a few bytes that
    // cannot start a frame flush whatever candidate was open.
    Frame tail{0x00, 0x00, 0x00, 0x00, 0x00};
    const Frame poll = EncodeRequest(PollFrame());
    tail.insert(tail.end(), poll.begin(), poll.end());
    const auto found = Feed(parser, tail);
    ASSERT_FALSE(found.empty());
    // Only the last frame is compared, so one completed by leftover bytes would not fail the test.
    EXPECT_EQ(found.back(), poll);
}

}  // namespace
}  // namespace korvand::sim
