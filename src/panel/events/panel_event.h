#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "frames.h"

namespace korvand {

/// What happened on the panel, for whatever keeps or draws a record of it (the CSV log, the
/// trend window). Produced on the UI thread only.
enum class PanelEventKind {
    Reading,   ///< a valid reading was shown on the display
    SetPoint,  ///< a set-point slider moved to a new position
    Output,    ///< the output switch changed (OutputOn in the event is the new state)
    Link,      ///< the serial link was lost or came back (detail says which and why)
};

/// One event, with the panel's state right after it.
struct PanelEvent {
    std::chrono::system_clock::time_point at;
    PanelEventKind kind = PanelEventKind::Reading;
    int outputOn = 0;                      ///< OutputOn after the event
    int voltageSetPoint = 0;               ///< voltage slider position after the event
    int currentSetPoint = 0;               ///< current slider position after the event
    std::optional<ReadingDigits> reading;  ///< the digits shown (Reading only)
    std::string detail;                    ///< Link: "lost: <reason>" or "back"
};

/// Receives the panel's events on the UI thread. Must not throw.
class PanelListener {
public:
    virtual ~PanelListener() = default;
    virtual void panelEvent(const PanelEvent& event) = 0;
};

}  // namespace korvand
