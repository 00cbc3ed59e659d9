#pragma once

// The panel's test bench: plain sliders, a view and a listener that write down what they are
// told, a port that writes down its calls, and the frames and pauses in the order they happened.

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "fake_port.h"
#include "frames.h"
#include "panel.h"
#include "wait.h"

namespace korvand::panel_testing {

using namespace std::chrono_literals;
using Trace = std::vector<std::string>;
using Display = std::array<std::string, 8>;
using korvand::testing::TestDeadline;

// The worker's calls interleave freely with the UI thread's, so the port also keeps the calls
// made on the thread that opened it.
class TracingPort : public testing::FakePort {
public:
    ~TracingPort() override {
        if (onClose) {
            onClose();
        }
        if (benchClose) {
            benchClose();
        }
    }

    std::function<void()> onClose;
    std::function<void()> benchClose;  // the bench's own bookkeeping

    Trace uiCalls() const {
        std::lock_guard lock(m_traceMutex);
        return m_uiCalls;
    }

    std::error_code readLineSettings(LineSettings& settings) override {
        note("readLineSettings");
        return FakePort::readLineSettings(settings);
    }
    std::error_code applyLineSettings(const LineSettings& settings) override {
        note("applyLineSettings");
        return FakePort::applyLineSettings(settings);
    }
    std::error_code readTimeouts(Timeouts& timeouts) override {
        note("readTimeouts");
        return FakePort::readTimeouts(timeouts);
    }
    std::error_code applyTimeouts(const Timeouts& timeouts) override {
        note("applyTimeouts");
        return FakePort::applyTimeouts(timeouts);
    }
    std::error_code purge() override {
        note("purge");
        return FakePort::purge();
    }
    std::error_code watchInput() override {
        note("watchInput");
        return FakePort::watchInput();
    }
    std::error_code prepareWriter() override {
        note("prepareWriter");
        return FakePort::prepareWriter();
    }
    std::error_code finishPendingWrite(std::chrono::milliseconds limit) override {
        note("finishPendingWrite");
        return FakePort::finishPendingWrite(limit);
    }
    WriteResult write(const std::uint8_t* bytes, std::size_t count) override {
        note("write");
        return FakePort::write(bytes, count);
    }

private:
    void note(const char* call) {
        if (std::this_thread::get_id() == m_opener) {
            std::lock_guard lock(m_traceMutex);
            m_uiCalls.emplace_back(call);
        }
    }

    const std::thread::id m_opener = std::this_thread::get_id();
    mutable std::mutex m_traceMutex;
    Trace m_uiCalls;
};

// The fields hold their own texts, as the window's do; an operator may type into them.
class RecordingView : public PanelView {
public:
    void indicatorChanged(IndicatorColour colour) override { indicators.push_back(colour); }
    std::string displayText(std::size_t index) const override { return fields.at(index); }
    void displayChanged(std::size_t index, const std::string& text) override {
        fields.at(index) = text;
        displays.emplace_back(index, text);
    }
    void pollTimerStopped() override { ++pollTimerStops; }
    void closeRequested() override { ++closeRequests; }
    void linkLost() override { ++linkLosses; }
    void linkRestored() override { ++linkRestores; }
    void errorReported(const std::string& message) override { errors.push_back(message); }

    Display fields{"2", "2", "2", "2", "2", "2", "2", "2"};
    std::vector<IndicatorColour> indicators;
    std::vector<std::pair<std::size_t, std::string>> displays;
    int pollTimerStops = 0;
    int closeRequests = 0;
    int linkLosses = 0;
    int linkRestores = 0;
    std::vector<std::pair<bool, std::optional<std::chrono::milliseconds>>> stale;
    std::vector<std::string> errors;
};

// The display's staleness as the panel's events tell it, as the window draws it.
class StaleRecorder : public PanelListener {
public:
    explicit StaleRecorder(RecordingView& view) : m_view(view) {}
    void panelEvent(const PanelEvent& event) override {
        if (event.kind == PanelEventKind::Stale) m_view.stale.emplace_back(true, event.age);
        if (event.kind == PanelEventKind::Live) m_view.stale.emplace_back(false, 0ms);
    }

private:
    RecordingView& m_view;
};

// Every event the panel reports for a record (readings, set-points, the switch, the link), in
// order.
class RecordingListener : public PanelListener {
public:
    void panelEvent(const PanelEvent& event) override {
        if (event.kind != PanelEventKind::Stale && event.kind != PanelEventKind::Live) {
            events.push_back(event);
        }
    }
    std::vector<PanelEvent> events;
};

// A written frame by name ("poll", "V120", "I30"), after checking its shape and checksum.
inline std::string FrameName(const std::vector<std::uint8_t>& bytes) {
    if (bytes.size() < 4 || bytes[0] != FrameSync || bytes.size() != bytes[2] + 4u ||
        Crc8(bytes.data(), bytes.size() - 1) != bytes.back()) {
        return "malformed";
    }
    if (bytes[1] == CmdPoll && bytes[2] == 0) {
        return "poll";
    }
    if (bytes[1] == CmdSetVoltage && bytes[2] == 1) {
        return "V" + std::to_string(bytes[3]);
    }
    if (bytes[1] == CmdSetCurrent && bytes[2] == 1) {
        return "I" + std::to_string(bytes[3]);
    }
    return "unknown";
}

struct BenchOptions {
    std::string portName = DefaultPortName;
    std::error_code openFailure;  // set: the port cannot be opened, for this reason
    std::function<void(TracingPort&)> prepare;
    bool realPause = false;
    bool noPostToUi = false;
};

// A panel with plain sliders, a recording view, a fake port and a pause recorder. The trace
// holds frames and pauses in the order they happened ("V0", "P20", ...). Work posted to the UI
// thread waits in a queue until the test runs it, on the test's thread.
class Bench {
public:
    explicit Bench(BenchOptions options = {}) {
        PanelEnvironment env;
        env.portName = options.portName;
        openFailure = options.openFailure;
        env.openPort = [this, options](const std::string& name) {
            openedNames.push_back(name);
            OpenResult result;
            if (openFailure) {
                result.error = openFailure;
                return result;
            }
            auto fake = std::make_unique<TracingPort>();
            if (options.prepare) {
                options.prepare(*fake);
            }
            if (prepareEach) {
                prepareEach(*fake);
            }
            // A lost port is closed by the panel: its frames are logged, then it is forgotten.
            fake->benchClose = [this] {
                logNewWrites();
                port = nullptr;
                m_loggedWrites = 0;
            };
            port = fake.get();
            result.port = std::move(fake);
            return result;
        };
        env.steadyClock = [this] { return steadyNow; };
        if (!options.realPause) {
            env.pause = [this](std::chrono::milliseconds duration) {
                logNewWrites();
                m_trace.push_back("P" + std::to_string(duration.count()));
            };
        }
        if (!options.noPostToUi) {
            env.postToUi = [this](std::function<void()> work) {
                std::lock_guard lock(m_postedMutex);
                m_posted.push_back(std::move(work));
                m_postingThreads.push_back(std::this_thread::get_id());
                m_postedCv.notify_all();
            };
        }
        panel = std::make_unique<Panel>(voltage, tok, view, std::move(env));
        panel->subscribe(m_staleRecorder);
    }
    // The panel goes first: closing its port still writes down the port's frames.
    ~Bench() { panel.reset(); }
    Bench(const Bench&) = delete;
    Bench& operator=(const Bench&) = delete;

    // Frames and pauses since the last call.
    Trace drain() {
        logNewWrites();
        return std::exchange(m_trace, {});
    }

    // Start-up on a working port; its frames are checked by their own tests.
    void startUp() {
        panel->FormCreate();
        ASSERT_EQ(drain(), (Trace{"V0", "P20", "I0", "P20"}));
    }

    // Output on with these set-points; the frames this sends are drained.
    void switchOnAt(int v, int i) {
        panel->Button5Click();
        voltage.setPosition(v);
        tok.setPosition(i);
        drain();
        ASSERT_EQ(panel->OutputOn(), 1);
    }

    int callCount(const std::string& call) const {
        const Trace calls = port->calls();
        return static_cast<int>(std::count(calls.begin(), calls.end(), call));
    }

    // The k-th call of the named operation from now on fails (FakePort counts from the start).
    void failNext(const std::string& call, int k = 1) { port->failOn(call, callCount(call) + k); }
    void failAllFromNext(const std::string& call) { port->failFrom(call, callCount(call) + 1); }

    // Waits until count pieces of work have been posted in all.
    bool waitForPosted(std::size_t count) {
        std::unique_lock lock(m_postedMutex);
        return m_postedCv.wait_for(lock, TestDeadline,
                                   [&] { return m_postingThreads.size() >= count; });
    }
    // Runs the work posted so far, in order, here on the test's (the UI) thread.
    void runPosted() {
        std::vector<std::function<void()>> work;
        {
            std::lock_guard lock(m_postedMutex);
            work.swap(m_posted);
        }
        for (const auto& piece : work) piece();
    }
    std::vector<std::thread::id> postingThreads() {
        std::lock_guard lock(m_postedMutex);
        return m_postingThreads;
    }

    PlainSlider voltage;
    PlainSlider tok;
    RecordingView view;
    Trace openedNames;
    std::error_code openFailure;  // set: opening the port fails for this reason
    std::function<void(TracingPort&)> prepareEach;  // for every port opened from now on
    std::chrono::steady_clock::time_point steadyNow{std::chrono::hours(1)};
    TracingPort* port = nullptr;  // owned by the panel once opened
    std::unique_ptr<Panel> panel;

private:
    void logNewWrites() {
        if (port == nullptr) {
            return;
        }
        const auto writes = port->writes();
        for (std::size_t i = m_loggedWrites; i < writes.size(); ++i) {
            m_trace.push_back(FrameName(writes[i]));
        }
        m_loggedWrites = writes.size();
    }

    StaleRecorder m_staleRecorder{view};
    Trace m_trace;
    std::size_t m_loggedWrites = 0;
    std::mutex m_postedMutex;
    std::condition_variable m_postedCv;
    std::vector<std::function<void()>> m_posted;
    std::vector<std::thread::id> m_postingThreads;
};

}  // namespace korvand::panel_testing
