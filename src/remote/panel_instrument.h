#pragma once

#include <cstdint>
#include <optional>

#include "frames.h"
#include "instrument.h"
#include "panel.h"
#include "panel_event.h"

namespace korvand::scpi {

/// The panel as remote clients drive and read it: commands go through its one door with the
/// origin "remote", and a failure to send is the operator's to see as well.
class PanelInstrument : public Instrument, private PanelListener {
public:
    /// Listens to the panel, which must outlive the instrument.
    explicit PanelInstrument(Panel& panel);
    ~PanelInstrument() override;

    PanelInstrument(const PanelInstrument&) = delete;
    PanelInstrument& operator=(const PanelInstrument&) = delete;

    bool execute(const Command& command) override;
    int voltageStep() const override { return m_panel.voltageLevel(); }
    int currentStep() const override { return m_panel.currentLevel(); }
    bool outputOn() const override { return m_panel.OutputOn() == 1; }
    Measurement measurement() const override;
    LimitSetting limit(LimitKind kind) const override { return m_panel.limit(kind); }
    void setLimit(LimitKind kind, LimitSetting setting) override { m_panel.setLimit(kind, setting); }
    bool tripped(LimitKind kind) const override { return m_panel.tripped(kind); }
    void clearTrip(LimitKind kind) override { m_panel.clearTrip(kind); }

private:
    void panelEvent(const PanelEvent& event) override;

    Panel& m_panel;
    std::optional<ReadingDigits> m_last;
    std::uint64_t m_readings = 0;
};

}  // namespace korvand::scpi
