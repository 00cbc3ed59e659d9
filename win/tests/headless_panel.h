#pragma once

// The Qt-free panel without a window: a view that keeps the eight texts, and the UI thread's
// queue, drained by whichever thread plays the UI thread.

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
    void pollTimerStopped() override {}
    void closeRequested() override {}

private:
    std::array<std::string, 8> m_texts{"2", "2", "2", "2", "2", "2", "2", "2"};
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
    /// Runs what was posted so far, on the calling thread.
    void drain() {
        std::vector<std::function<void()>> work;
        {
            std::lock_guard lock(m_mutex);
            work.swap(m_work);
        }
        for (const auto& item : work) {
            item();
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
