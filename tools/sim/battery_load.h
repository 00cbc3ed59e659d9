#pragma once

// A battery on the output, so that a charge profile (constant current, then constant voltage
// with the current falling off) can be run against the simulator end to end.

#include <chrono>
#include <optional>

#include "device_model.h"
#include "sim_options.h"

namespace korvand::sim {

/// Open-circuit voltage of a 12 V lead-acid block at a state of charge (taken as 0 below 0 and
/// 1 above 1): 11.8 V empty, 12.75 V at three quarters, then steeply up to 14.8 V full, as
/// the cells start gassing.
double OpenCircuitVolts(double stateOfCharge);

/// A lead-acid block charged by the supply. The supply sources current and never sinks it: the
/// current is (Vset - OCV) / Rint, held between 0 and the current limit, and the terminals
/// measure OCV + I * Rint. The state of charge integrates that current between readings, with
/// the limits of each reading taken to have held since the one before; the first reading only
/// starts the clock. It stops at full, while the current goes on (the cells gas).
class BatteryLoad final : public LoadModel {
public:
    /// Throws std::invalid_argument unless the capacity and the internal resistance are above 0
    /// and the charge is from 0 to 1.
    explicit BatteryLoad(const BatterySettings& settings);

    Measurement measure(const SupplyLimits& limits,
                        std::chrono::steady_clock::time_point at) override;

    /// The state of charge as of the last reading (the starting charge before the first).
    double stateOfCharge() const noexcept { return m_charge; }

private:
    /// The current the supply drives into the battery at this state of charge.
    double current(const SupplyLimits& limits, double charge) const;
    /// Charges for this many seconds under the limits.
    void charge(const SupplyLimits& limits, double seconds);

    double m_coulombs;  // the capacity
    double m_ohms;
    double m_charge;
    std::optional<std::chrono::steady_clock::time_point> m_last;
};

}  // namespace korvand::sim
