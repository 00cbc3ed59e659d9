#pragma once

#include <chrono>
#include <functional>

#include "panel.h"
#include "panel_event.h"
#include "scale.h"
#include "sequence_runner.h"

namespace korvand {

/// A sequence run on the panel: its commands go through the panel's door with the origin
/// Sequence, so they send what the operator's would, and the panel's events drive it: readings
/// (while running), a limit trip, a lost link, and an operator's or remote client's hand on a
/// set-point or the switch, which pauses it. Lives on the UI thread, as the panel does.
class PanelSequence : private SequenceDoor, public PanelListener {
public:
    using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;

    /// Subscribes to panel, which must outlive this. clock times the events' effects (a touch's
    /// pause); the steady clock by default.
    PanelSequence(Panel& panel, Scale scale, SteadyClock clock = std::chrono::steady_clock::now);
    /// Unsubscribes; a run under way is left as it stands, nothing sent.
    ~PanelSequence() override;

    PanelSequence(const PanelSequence&) = delete;
    PanelSequence& operator=(const PanelSequence&) = delete;

    /// The engine: start, pause, resume, stop, status and news. Its calls may throw the panel's
    /// PortError; the run then ends (as Failed or LinkLost) before it reaches the caller.
    SequenceRunner& runner() noexcept { return m_runner; }
    const SequenceRunner& runner() const noexcept { return m_runner; }

    /// The poll timer's tick, after Panel::Timer1Timer(). May throw PortError.
    void tick(std::chrono::steady_clock::time_point now) { m_runner.tick(now); }

    /// The panel's events, as the panel tells them.
    void panelEvent(const PanelEvent& event) override;
    /// A running step may end on the next reading.
    bool wantsReadingsAtOnce() const override {
        return m_runner.state() == SequenceState::Running;
    }

private:
    void execute(const Command& command) override;
    int voltageStep() const override;

    Panel& m_panel;
    SteadyClock m_clock;
    SequenceRunner m_runner;
};

}  // namespace korvand
