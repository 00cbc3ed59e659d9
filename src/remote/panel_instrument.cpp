/*
 * Forwards remote commands to the panel and keeps the latest reading the panel has announced, so
 * measurement answers from memory.
 */
#include "panel_instrument.h"

#include "port_error.h"

namespace korvand::scpi {

PanelInstrument::PanelInstrument(Panel& panel) : m_panel(panel) { m_panel.subscribe(*this); }

PanelInstrument::~PanelInstrument() { m_panel.unsubscribe(*this); }

bool PanelInstrument::execute(const Command& command) {
    try {
        m_panel.execute(command, Origin::Remote);
    } catch (const PortError& error) {
        // The client hears "hardware error"; the operator sees the reason, as for a click.
        m_panel.reportError(error.what());
        return false;
    }
    return m_panel.linkUp();
}

Measurement PanelInstrument::measurement() const {
    // Until the first reading arrives the answer counts as stale, whatever the panel's display
    // says.
    return {m_last, m_last ? m_panel.displayIsStale() : true, m_panel.linkUp(), m_readings};
}

void PanelInstrument::panelEvent(const PanelEvent& event) {
    if (event.kind != PanelEventKind::Reading || !event.reading) return;
    m_last = event.reading;
    // Counts equal readings too, so a repeated value still shows as a new reading.
    ++m_readings;
}

}  // namespace korvand::scpi
