#include <gtest/gtest.h>

#include <QCoreApplication>
#include <atomic>
#include <memory>
#include <numeric>
#include <stdexcept>
#include <thread>
#include <vector>

#include "Unit1.h"
#include "port_error.h"
#include "qt_ui_queue.h"
#include "window_support.h"

namespace korvand {
namespace {

using testing::ErrorBoxWatcher;
using testing::FakePort;
using testing::FakePortEnvironment;
using testing::WaitWithEvents;

// Work handed to the window's UI queue runs in the order it was posted and once each, also while
// an error box that a piece of that work raised is open: readings keep coming while the operator
// reads the box, and none overtakes another.
TEST(WindowQueue, WorkRunsInOrderAndOnceWhileTheBoxItRaisedIsOpen) {
    struct Case {
        const char* name;
        std::function<void()> fail;
    };
    const Case cases[] = {
        {"a lost line", [] { throw WriteError(std::make_error_code(std::errc::io_error)); }},
        {"any other failure", [] { throw std::runtime_error("Error creating write event"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakePort* port = nullptr;
        TForm1 form(FakePortEnvironment(port));
        auto* queue = form.findChild<QtUiQueue*>();
        ASSERT_NE(queue, nullptr);

        constexpr int Pieces = 200;
        std::vector<int> ran;
        std::atomic<bool> boxOpen{false};
        ErrorBoxWatcher boxes([&] {
            boxOpen.store(true);
            const bool all = WaitWithEvents([&] { return static_cast<int>(ran.size()) >= Pieces; });
            return QString::fromLatin1(all ? "all ran" : "stuck");
        });
        // The first piece fails; two more already wait behind it.
        queue->post([&] {
            ran.push_back(0);
            c.fail();
        });
        queue->post([&] { ran.push_back(1); });
        queue->post([&] { ran.push_back(2); });
        // The rest come from another thread, as readings do, while the box is open.
        std::thread worker([&] {
            if (!korvand::testing::WaitUntil([&] { return boxOpen.load(); })) return;
            for (int i = 3; i < Pieces; ++i) queue->post([&ran, i] { ran.push_back(i); });
        });
        const bool answered = boxes.waitForBoxes(1);
        worker.join();
        ASSERT_TRUE(answered);
        EXPECT_EQ(boxes.seen()[0].note, QStringLiteral("all ran"));
        std::vector<int> expected(Pieces);
        std::iota(expected.begin(), expected.end(), 0);
        EXPECT_EQ(ran, expected);
        QCoreApplication::processEvents();
        EXPECT_EQ(boxes.seen().size(), 1u);
    }
}

}  // namespace
}  // namespace korvand
