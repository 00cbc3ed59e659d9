#include "battery_load.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace korvand::sim {

namespace {

constexpr double EmptyVolts = 11.8;
/// The gentle rise over most of the charge.
constexpr double VoltsPerCharge = 1.0;
/// The steep rise near full: GassingVolts * SoC^GassingPower, so that OCV(1) = 14.8 V, above
/// the usual 14.4 V charge voltage, and a charge at 14.4 V ends with the current falling off.
constexpr double GassingVolts = 2.0;
constexpr double GassingPower = 8.0;

/// The largest change of charge in one integration step while the current limit holds.
constexpr double StepCharge = 0.01;
/// Bounds the work of one reading after a long gap; the steps are implicit, so larger ones stay
/// stable and never overshoot the point where the current stops.
constexpr double MaxSteps = 1000.0;

}  // namespace

double OpenCircuitVolts(double stateOfCharge) {
    const double soc = std::clamp(stateOfCharge, 0.0, 1.0);
    return EmptyVolts + VoltsPerCharge * soc + GassingVolts * std::pow(soc, GassingPower);
}

BatteryLoad::BatteryLoad(const BatterySettings& settings)
    : m_coulombs(settings.capacityAh * 3600.0),
      m_ohms(settings.internalOhms),
      m_charge(settings.charge) {
    // Written so that not-a-number fails too.
    if (!(settings.capacityAh > 0.0) || !std::isfinite(m_coulombs)) {
        throw std::invalid_argument("battery capacity must be above 0 Ah");
    }
    if (!(settings.internalOhms > 0.0) || !std::isfinite(settings.internalOhms)) {
        throw std::invalid_argument("battery internal resistance must be above 0 ohms");
    }
    if (!(settings.charge >= 0.0 && settings.charge <= 1.0)) {
        throw std::invalid_argument("battery charge must be from 0 to 1");
    }
}

double BatteryLoad::current(const SupplyLimits& limits, double charge) const {
    const double wanted = (limits.volts - OpenCircuitVolts(charge)) / m_ohms;
    return std::max(0.0, std::min(wanted, limits.amps));
}

void BatteryLoad::charge(const SupplyLimits& limits, double seconds) {
    if (!(seconds > 0.0) || !(limits.amps > 0.0)) {
        return;
    }
    const int steps = static_cast<int>(
        std::clamp(std::ceil(seconds * limits.amps / m_coulombs / StepCharge), 1.0, MaxSteps));
    const double dt = seconds / steps;
    for (int step = 0; step < steps; ++step) {
        if (m_charge >= 1.0 || current(limits, m_charge) <= 0.0) {
            return;  // full, or the supply is not above the battery: nothing more flows
        }
        // Implicit Euler: the charge s after the step satisfies s = s0 + dt * I(s) / Q. The
        // current falls as the charge rises, so s - s0 - dt * I(s) / Q rises with s and has
        // one root, between s0 and what the current limit could add.
        const double start = m_charge;
        const auto excess = [&](double s) {
            return s - start - dt * current(limits, s) / m_coulombs;
        };
        double low = start;
        double high = std::min(1.0, start + dt * limits.amps / m_coulombs);
        if (excess(high) <= 0.0) {
            m_charge = high;
            continue;
        }
        for (int i = 0; i < 60 && high - low > 1e-12; ++i) {
            const double middle = (low + high) / 2.0;
            (excess(middle) > 0.0 ? high : low) = middle;
        }
        m_charge = low;
    }
}

Measurement BatteryLoad::measure(const SupplyLimits& limits,
                                 std::chrono::steady_clock::time_point at) {
    if (m_last && at > *m_last) {
        charge(limits, std::chrono::duration<double>(at - *m_last).count());
    }
    if (!m_last || at > *m_last) {
        m_last = at;
    }
    const double amps = current(limits, m_charge);
    return {OpenCircuitVolts(m_charge) + amps * m_ohms, amps};
}

}  // namespace korvand::sim
