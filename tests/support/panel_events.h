#pragma once

#include <chrono>
#include <optional>

#include "frames.h"
#include "panel_event.h"

namespace korvand::testing {

// An event as the panel hands it out: what happened, when, and the panel's state right after.
inline PanelEvent MakeEvent(PanelEventKind kind, std::chrono::system_clock::time_point at,
                            int outputOn, int voltageSetPoint, int currentSetPoint,
                            std::optional<ReadingDigits> reading = std::nullopt) {
    PanelEvent event;
    event.at = at;
    event.kind = kind;
    event.outputOn = outputOn;
    event.voltageSetPoint = voltageSetPoint;
    event.currentSetPoint = currentSetPoint;
    event.reading = reading;
    return event;
}

}  // namespace korvand::testing
