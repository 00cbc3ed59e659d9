#pragma once

// The Qt-free panel without a window: a view that keeps the eight texts and the state of the
// window's timers, and the UI thread's queue, drained by whichever thread plays the UI thread.

#include <array>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "panel.h"

namespace korvand::testing {

class HeadlessView : public PanelView {
public:
    void indicatorChanged(IndicatorColour) override {}
    std::string displayText(std::size_t index) const override { return m_texts.at(index); }
    void displayChanged(std::size_t index, const std::string& text) override {
        m_texts.at(index) = text;
    }
    void pollTimerStopped() override { m_pollTimerOn = false; }
    void closeRequested() override {}
    void linkLost() override {
        ++m_losses;
        m_retryTimerOn = true;
    }
    void linkRestored() override {
        ++m_returns;
        m_retryTimerOn = false;
        m_pollTimerOn = true;
    }

    /// The window's poll timer: running from the start, stopped when the panel says so, running
    /// again when the link is back.
    bool pollTimerOn() const { return m_pollTimerOn; }
    /// The window's retry timer: running from a loss to the return.
    bool retryTimerOn() const { return m_retryTimerOn; }
    /// linkLost calls so far.
    int losses() const { return m_losses; }
    /// linkRestored calls so far.
    int returns() const { return m_returns; }

private:
    std::array<std::string, 8> m_texts{"2", "2", "2", "2", "2", "2", "2", "2"};
    bool m_pollTimerOn = true;
    bool m_retryTimerOn = false;
    int m_losses = 0;
    int m_returns = 0;
};

class UiQueue {
public:
    /// What the panel's environment posts with.
    std::function<void(std::function<void()>)> poster() {
        return [this](std::function<void()> work) {
            std::lock_guard lock(m_mutex);
            m_work.push_back(std::move(work));
        };
    }
    /// Runs what was posted so far, on the calling thread, each item through run (default: as
    /// it is, so that an exception ends the drain).
    void drain(const std::function<void(const std::function<void()>&)>& run = {}) {
        std::vector<std::function<void()>> work;
        {
            std::lock_guard lock(m_mutex);
            work.swap(m_work);
        }
        for (const auto& item : work) {
            if (run) {
                run(item);
            } else {
                item();
            }
        }
    }

private:
    std::mutex m_mutex;
    std::vector<std::function<void()>> m_work;
};

/// Passes each reading the panel shows to a function.
class ReadingsShown : public PanelListener {
public:
    explicit ReadingsShown(std::function<void(const ReadingDigits&)> sink)
        : m_sink(std::move(sink)) {}
    void panelEvent(const PanelEvent& event) override {
        if (event.kind == PanelEventKind::Reading && event.reading) {
            m_sink(*event.reading);
        }
    }

private:
    std::function<void(const ReadingDigits&)> m_sink;
};

}  // namespace korvand::testing
