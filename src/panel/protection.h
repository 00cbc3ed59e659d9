#pragma once

#include <array>
#include <optional>
#include <string>

#include "frames.h"

namespace korvand {

/// The two protection limits: over-voltage and over-current.
enum class LimitKind { Voltage, Current };

/// One limit: the level in volts or amps, and whether it is on.
struct LimitSetting {
    bool enabled = false;
    double level = 0.0;
    friend bool operator==(const LimitSetting&, const LimitSetting&) = default;
};

/// A limit that tripped: the reading that went over it and the level it went over.
struct LimitTrip {
    LimitKind kind = LimitKind::Voltage;
    double measured = 0.0;
    double level = 0.0;
};

/// Over-voltage and over-current protection as readings come: a limit trips when the given number
/// of consecutive valid readings taken while the output is on go over its level. Readings whose
/// row has a digit above 9 are no value and neither count nor break a run; a reading at or below
/// the level, or one with the output off, starts the count again. A tripped limit stays tripped
/// until cleared; the one who switches the output on clears it.
class LimitGuard {
public:
    static constexpr int MinTripReadings = 1;
    static constexpr int MaxTripReadings = 10;
    /// The highest level a limit takes: the display shows no more than 999.9.
    static constexpr double MaxLevel = 999.9;

    /// Sets a limit; the run counted towards it starts again.
    void set(LimitKind kind, LimitSetting setting);
    LimitSetting setting(LimitKind kind) const { return m_limits[Index(kind)].setting; }
    /// Readings in a row over a level that trip it, MinTripReadings..MaxTripReadings (clamped).
    void setTripReadings(int readings);
    int tripReadings() const noexcept { return m_tripReadings; }

    /// Takes a reading shown while the output is outputOn; returns the trip it causes, the
    /// voltage's first when both go over on the same reading. A limit already tripped does not
    /// trip again until cleared.
    std::optional<LimitTrip> reading(const ReadingDigits& digits, bool outputOn);

    bool tripped(LimitKind kind) const { return m_limits[Index(kind)].tripped; }
    /// Clears both trips and the runs counted.
    void clear();
    /// Clears one limit's trip and run.
    void clear(LimitKind kind);

private:
    struct Limit {
        LimitSetting setting;
        int over = 0;  // consecutive readings over the level
        bool tripped = false;
    };
    static constexpr std::size_t Index(LimitKind kind) { return kind == LimitKind::Voltage ? 0 : 1; }

    std::array<Limit, 2> m_limits{};
    int m_tripReadings = MinTripReadings;
};

/// The quantity's name in messages: "voltage", "current".
std::string LimitName(LimitKind kind);

/// What the operator reads of a trip: "The current limit tripped: 1.6 A measured, limit 1.5 A.
/// The output was switched off."
std::string TripText(const LimitTrip& trip);

}  // namespace korvand
