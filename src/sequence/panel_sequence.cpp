/*
 * Joins the sequence engine to the panel in both directions. Commands from the runner go out
 * through execute(), and events from the panel come back through panelEvent(), which turns them
 * into readings, pauses or an end of the run. A command's event can arrive while the runner is
 * still sending, so the origin on it decides whether it counts as interference.
 */
#include "panel_sequence.h"

#include <utility>

#include "reading_value.h"

namespace korvand {

PanelSequence::PanelSequence(Panel& panel, Scale scale, SteadyClock clock)
    : m_panel(panel), m_clock(std::move(clock)), m_runner(*this, scale) {
    // Subscribing comes last, once the clock and runner that panelEvent() uses are built.
    m_panel.subscribe(*this);
}

PanelSequence::~PanelSequence() { m_panel.unsubscribe(*this); }

void PanelSequence::execute(const Command& command) { m_panel.execute(command, Origin::Sequence); }

int PanelSequence::voltageStep() const { return m_panel.voltageLevel(); }

void PanelSequence::panelEvent(const PanelEvent& event) {
    if (m_runner.state() == SequenceState::Idle) return;
    switch (event.kind) {
        case PanelEventKind::Reading: {
            if (!event.reading) return;
            const auto volts = RowTenths(*event.reading, ReadingRow::Voltage);
            const auto amps = RowTenths(*event.reading, ReadingRow::Current);
            // Rows hold tenths, so 138 becomes 13.8 V; a reading lacking either value is dropped
            // whole.
            if (volts && amps) m_runner.reading(*volts / 10.0, *amps / 10.0, m_clock());
            return;
        }
        case PanelEventKind::SetPoint:
        case PanelEventKind::Output:
            // The sequence's own commands come back here too, with their origin; the limit's
            // and the link's switching off are told by their own events.
            if (event.origin == Origin::Operator) {
                m_runner.touched("the operator took the controls", m_clock());
            } else if (event.origin == Origin::Remote) {
                m_runner.touched("a remote client took the controls", m_clock());
            }
            return;
        case PanelEventKind::Limit:
            m_runner.tripped();
            return;
        case PanelEventKind::Link:
            // Other link events share this kind, so the start of the detail text tells a loss
            // apart.
            if (event.detail.starts_with("lost")) m_runner.linkLost();
            return;
        case PanelEventKind::Stale:
        case PanelEventKind::Live:
            return;
    }
}

}  // namespace korvand
