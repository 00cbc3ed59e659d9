// The receive worker ends by a fault of its own while the device is fine: the operator is told as
// for a lost line, the digits go grey, the poll stops, and the recovery brings the panel back on
// the same line with the output off.

#include <QMessageBox>
#include <QTimer>
#include <atomic>
#include <memory>
#include <stdexcept>

#include "drill_support.h"
#include "port.h"
#include "window_support.h"

namespace korvand::drills {
namespace {

using testing::ErrorBoxWatcher;
using testing::WaitWithEvents;

// The real port with one fault put in: once armed, the worker's next wait throws. Everything
// else reaches the line as it is.
class FaultyWaitPort final : public Port {
public:
    FaultyWaitPort(std::unique_ptr<Port> real, std::atomic<bool>& armed)
        : m_real(std::move(real)), m_armed(armed) {}

    std::error_code readLineSettings(LineSettings& s) override {
        return m_real->readLineSettings(s);
    }
    std::error_code applyLineSettings(const LineSettings& s) override {
        return m_real->applyLineSettings(s);
    }
    std::error_code readTimeouts(Timeouts& t) override { return m_real->readTimeouts(t); }
    std::error_code applyTimeouts(const Timeouts& t) override { return m_real->applyTimeouts(t); }
    std::error_code purge() override { return m_real->purge(); }
    std::error_code watchInput() override { return m_real->watchInput(); }
    std::error_code finishPendingWrite(std::chrono::milliseconds limit) override {
        return m_real->finishPendingWrite(limit);
    }
    std::error_code prepareWriter() override { return m_real->prepareWriter(); }
    WriteResult write(const std::uint8_t* bytes, std::size_t count) override {
        return m_real->write(bytes, count);
    }
    bool joinsFrames() const noexcept override { return m_real->joinsFrames(); }
    std::error_code prepareWaiter() override { return m_real->prepareWaiter(); }
    WaitResult waitForInput() override {
        if (m_armed.exchange(false)) throw std::runtime_error("injected fault");
        return m_real->waitForInput();
    }
    void wakeWaiter() override { m_real->wakeWaiter(); }
    CountResult clearErrorsAndCountInput() override { return m_real->clearErrorsAndCountInput(); }
    CountResult read(std::uint8_t* bytes, std::size_t max) override {
        return m_real->read(bytes, max);
    }
    CountResult readQueued(std::uint8_t* bytes, std::size_t max) override {
        return m_real->readQueued(bytes, max);
    }

private:
    std::unique_ptr<Port> m_real;
    std::atomic<bool>& m_armed;
};

TEST_F(WindowDrill, AWorkerThatEndsByItselfIsALostLineAndThePanelRecovers) {
    std::atomic<bool> armed{false};
    int opens = 0;
    m_openPort = [&](const std::string& name) {
        ++opens;
        OpenResult opened = OpenPort(name);
        if (opened.port) {
            opened.port = std::make_unique<FaultyWaitPort>(std::move(opened.port), armed);
        }
        return opened;
    };
    ErrorBoxWatcher boxes([this] {
        return QStringLiteral("timer %1, %2")
            .arg(timer()->isActive() ? "on" : "off",
                 m_form->panel().displayIsStale() ? "grey" : "black");
    });
    start();
    click("Button5");
    click("Button1");
    ASSERT_TRUE(WaitWithEvents([&] { return m_form->panel().readingsShown() >= 2; }));

    armed.store(true);
    // The next wait comes with the next reading.
    ASSERT_TRUE(boxes.waitForBoxes(1));
    EXPECT_EQ(boxes.seen()[0].text, QStringLiteral("Error writing port."));
    EXPECT_EQ(boxes.seen()[0].note, QStringLiteral("timer off, grey"));

    // The retry opens the same line again: the output off, polling and readings again.
    ASSERT_TRUE(WaitWithEvents([&] { return m_form->panel().linkUp() && opens >= 2; }));
    EXPECT_EQ(m_form->panel().OutputOn(), 0);
    EXPECT_EQ(m_form->panel().SavedVoltage(), 1);
    const std::size_t shown = m_form->panel().readingsShown();
    EXPECT_TRUE(WaitWithEvents([&] { return m_form->panel().readingsShown() >= shown + 2; }));
    EXPECT_TRUE(timer()->isActive());
    EXPECT_EQ(boxes.seen().size(), 1u);
}

}  // namespace
}  // namespace korvand::drills
