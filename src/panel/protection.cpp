/*
 * Counts, for each limit on its own, the readings in a row that lie over its level, and reports a
 * trip once the count reaches m_tripReadings. A row without a value leaves the count as it stands.
 * Nothing here switches the output off: reading() only returns the trip, and TripText() words it
 * for the operator.
 */
#include "protection.h"

#include <algorithm>
#include <cstdio>

#include "reading_value.h"

namespace korvand {

namespace {

std::string Amount(double value, LimitKind kind) {
    char text[48];
    std::snprintf(text, sizeof text, "%g %s", value, kind == LimitKind::Voltage ? "V" : "A");
    return text;
}

}  // namespace

void LimitGuard::set(LimitKind kind, LimitSetting setting) {
    Limit& limit = m_limits[Index(kind)];
    limit.setting = setting;
    // A trip already raised survives a new setting; only clear() ends it.
    limit.over = 0;
}

void LimitGuard::setTripReadings(int readings) {
    m_tripReadings = std::clamp(readings, MinTripReadings, MaxTripReadings);
}

std::optional<LimitTrip> LimitGuard::reading(const ReadingDigits& digits, bool outputOn) {
    std::optional<LimitTrip> trip;
    for (const LimitKind kind : {LimitKind::Voltage, LimitKind::Current}) {
        Limit& limit = m_limits[Index(kind)];
        const std::optional<int> tenths =
            RowTenths(digits, kind == LimitKind::Voltage ? ReadingRow::Voltage : ReadingRow::Current);
        if (!tenths) continue;
        const double measured = *tenths / 10.0;
        if (!outputOn || !limit.setting.enabled || limit.tripped || measured <= limit.setting.level) {
            limit.over = 0;
            continue;
        }
        // A current limit that falls due on the same reading as the voltage keeps its count, so it
        // trips on its next reading over the level.
        if (++limit.over < m_tripReadings || trip) continue;
        limit.tripped = true;
        limit.over = 0;
        trip = LimitTrip{kind, measured, limit.setting.level};
    }
    return trip;
}

void LimitGuard::clear() {
    clear(LimitKind::Voltage);
    clear(LimitKind::Current);
}

void LimitGuard::clear(LimitKind kind) {
    Limit& limit = m_limits[Index(kind)];
    limit.tripped = false;
    limit.over = 0;
}

std::string LimitName(LimitKind kind) { return kind == LimitKind::Voltage ? "voltage" : "current"; }

std::string TripText(const LimitTrip& trip) {
    return "The " + LimitName(trip.kind) + " limit tripped: " + Amount(trip.measured, trip.kind) +
           " measured, limit " + Amount(trip.level, trip.kind) + ". The output was switched off.";
}

}  // namespace korvand
