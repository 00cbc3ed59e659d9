#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "command.h"
#include "frames.h"

namespace korvand {

/// What happened on the panel, for whoever keeps, draws or serves a record of it (the window,
/// the CSV log, the trend, a remote client). Produced on the UI thread only.
enum class PanelEventKind {
    Reading,   ///< a valid reading was shown on the display
    SetPoint,  ///< a set-point slider moved to a new position
    Output,    ///< the output switch changed (OutputOn in the event is the new state)
    Link,      ///< the serial link was lost or came back (detail says which and why)
    Stale,     ///< the display's readings are stale (again each second while they stay so)
    Live,      ///< a reading made the display live again after it was stale
    Limit,     ///< a protection limit tripped and switched the output off (detail says which)
};

/// One event, with the panel's state right after it.
struct PanelEvent {
    std::chrono::system_clock::time_point at;
    PanelEventKind kind = PanelEventKind::Reading;
    Origin origin = Origin::Operator;      ///< who or what caused it
    int outputOn = 0;                      ///< OutputOn after the event
    int voltageSetPoint = 0;               ///< voltage slider position after the event
    int currentSetPoint = 0;               ///< current slider position after the event
    int savedVoltage = 0;                  ///< SavedVoltage after the event
    int savedCurrent = 0;                  ///< SavedCurrent after the event
    std::optional<ReadingDigits> reading;  ///< the digits shown (Reading only)
    std::string detail;                    ///< Link: "lost: <reason>" or "back"
    /// Stale: how long ago the last reading came; empty before any reading.
    std::optional<std::chrono::milliseconds> age;
};

/// Receives the panel's events on the UI thread. A failure is reported through the panel's
/// error report, never thrown: what a listener throws is caught there and shown as an error.
class PanelListener {
public:
    virtual ~PanelListener() = default;
    virtual void panelEvent(const PanelEvent& event) = 0;
    /// True while this listener needs each reading the moment it comes (a client waiting for a
    /// measurement, a sequence watching for its step's end). While none does, a reading that
    /// repeats the last one may be shown with the next poll tick instead (see Panel). A listener
    /// whose answer changes without an event tells the panel (Panel::readingNeedsChanged).
    virtual bool wantsReadingsAtOnce() const { return false; }
};

}  // namespace korvand
