#pragma once

// The window's timers and error box around the headless panel, for the tests on "com1".

#include <chrono>
#include <exception>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "headless_panel.h"
#include "panel.h"
#include "wait.h"

namespace korvand::testing {

/// The window around a headless panel, on the calling thread: the poll timer, the retry timer
/// while the link is down, the UI thread's queue, and the error box, which here only notes the
/// text of what a handler threw, as the window would show it.
class HeadlessLoop {
public:
    /// All three must outlive the loop; the view must be the panel's.
    HeadlessLoop(Panel& panel, HeadlessView& view, UiQueue& ui)
        : m_panel(panel),
          m_view(view),
          m_ui(ui),
          m_nextPoll(Now() + Panel::PollPeriod),
          m_nextRetry(m_nextPoll) {}

    /// Runs an operator's action (a click, a slider move) as the window does.
    void act(const std::function<void()>& action) { guarded(action); }

    /// Runs the timers and the queue until done holds; false at the deadline.
    bool runUntil(const std::function<bool()>& done,
                  std::chrono::milliseconds deadline = TestDeadline) {
        const auto end = Now() + deadline;
        while (true) {
            step();
            if (done()) return true;
            if (Now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    /// The texts of the error boxes so far, in order.
    const std::vector<std::string>& boxes() const { return m_boxes; }
    /// Retry ticks so far.
    int retries() const { return m_retries; }

private:
    using Clock = std::chrono::steady_clock;
    static Clock::time_point Now() { return Clock::now(); }

    void step() {
        m_ui.drain([this](const std::function<void()>& work) { guarded(work); });
        // A timer started anew waits a whole period before its first tick.
        if (m_view.losses() != m_losses) {
            m_losses = m_view.losses();
            m_nextRetry = Now() + Panel::RetryPeriod;
        }
        if (m_view.returns() != m_returns) {
            m_returns = m_view.returns();
            m_nextPoll = Now() + Panel::PollPeriod;
        }
        const auto now = Now();
        if (m_view.pollTimerOn() && now >= m_nextPoll) {
            m_nextPoll = now + Panel::PollPeriod;
            guarded([this] { m_panel.Timer1Timer(); });
        }
        if (m_view.retryTimerOn() && now >= m_nextRetry) {
            m_nextRetry = now + Panel::RetryPeriod;
            ++m_retries;
            guarded([this] { m_panel.RetryTick(); });
        }
    }

    void guarded(const std::function<void()>& handler) {
        try {
            handler();
        } catch (const std::exception& error) {
            m_boxes.emplace_back(error.what());
        }
    }

    Panel& m_panel;
    HeadlessView& m_view;
    UiQueue& m_ui;
    Clock::time_point m_nextPoll;
    Clock::time_point m_nextRetry;
    int m_losses = 0;
    int m_returns = 0;
    int m_retries = 0;
    std::vector<std::string> m_boxes;
};

}  // namespace korvand::testing
