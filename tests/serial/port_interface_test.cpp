// What the port interface does for a port that keeps its defaults (the Windows port, the fakes).

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <system_error>
#include <vector>

#include "fake_port.h"
#include "port.h"

namespace korvand {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Calls = std::vector<std::string>;
using testing::FakePort;

// FakePort leaves joinsFrames as the interface defines it, so the answer is that of the base
// class.
TEST(PortDefaultsTest, FramesAreNotJoined) {
    FakePort port;
    EXPECT_FALSE(port.joinsFrames());
}

TEST(PortDefaultsTest, ReadQueuedCountsFirstAndReadsOnlyWhatIsQueued) {
    struct Case {
        const char* name;
        std::size_t queued;
        std::size_t max;
        // A failing count must end the call before anything is read, and a failing read must
        // report a count of 0.
        const char* failing;  // the call that fails, or nullptr
        Calls calls;
        std::size_t count;
        bool failed;
    };
    const Case cases[] = {
        {"nothing queued", 0, 16, nullptr, {"clearErrorsAndCountInput"}, 0, false},
        {"less than the limit", 5, 16, nullptr, {"clearErrorsAndCountInput", "read"}, 5, false},
        {"more than the limit", 20, 16, nullptr, {"clearErrorsAndCountInput", "read"}, 16, false},
        {"counting fails",
         5,
         16,
         "clearErrorsAndCountInput",
         {"clearErrorsAndCountInput"},
         0,
         true},
        {"reading fails", 5, 16, "read", {"clearErrorsAndCountInput", "read"}, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakePort port;
        Bytes queued(c.queued);
        // Bytes 0, 1, 2 and so on, so a swapped or repeated byte shows. None of them equals the
        // 0xEE that fills the buffer, so a byte counted but never written shows too.
        for (std::size_t i = 0; i < queued.size(); ++i) queued[i] = static_cast<std::uint8_t>(i);
        port.receive(queued);
        if (c.failing != nullptr) port.failOn(c.failing);

        Bytes buffer(c.max, 0xEE);
        const CountResult got = port.readQueued(buffer.data(), buffer.size());
        // Comparing the whole list fixes the order and the number of calls: with an empty queue
        // there must be no read.
        EXPECT_EQ(port.calls(), c.calls);
        EXPECT_EQ(got.count, c.count);
        EXPECT_EQ(static_cast<bool>(got.error), c.failed);
        // Compares only the counted bytes. With 20 queued and room for 16 these are bytes 0 to 15;
        // after a failure both ranges are empty.
        EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got.count)),
                  Bytes(queued.begin(), queued.begin() + static_cast<std::ptrdiff_t>(got.count)));
    }
}

}  // namespace
}  // namespace korvand
