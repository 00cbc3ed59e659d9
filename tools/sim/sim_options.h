#pragma once

// The settings of one simulated device, apart so that the model, the faults and the line can
// each take them without the whole simulator.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

namespace korvand::sim {

class LoadModel;

/// A 12 V lead-acid block on the output: how big it is and how full it starts.
struct BatterySettings {
    double capacityAh = 1.0;     ///< charge it holds when full, in ampere-hours; above 0
    double internalOhms = 0.05;  ///< resistance in series with the cells; above 0
    double charge = 0.2;         ///< state of charge at start: 0 empty, 1 full
};

/// The simulated device and its faults; every field but load has a command-line option in
/// korvand-sim.
struct SimOptions {
    double voltsPerStep = 0.1;  ///< output voltage limit per voltage set-point step
    double ampsPerStep = 0.1;   ///< output current limit per current set-point step
    double loadOhms = 10.0;     ///< resistive load on the output, when neither load nor battery
    /// A battery on the output instead of the resistor, when load is not set; each device made
    /// from these options charges a battery of its own.
    std::optional<BatterySettings> battery;
    /// What the output drives (nullptr: the battery, else a resistor of loadOhms). Only the
    /// device thread calls it.
    std::shared_ptr<LoadModel> load;
    /// Fault: write each reading in two pieces this far apart (nullopt: one piece).
    std::optional<std::chrono::milliseconds> splitReadings;
    /// Fault: corrupt every K-th reading's checksum (0: never).
    unsigned corruptEvery = 0;
    /// Fault: this many garbage bytes before every reading (0: none).
    std::size_t garbageBytes = 0;
    /// Fault: never answer polls.
    bool silent = false;
    /// Fault: hang up the line (close the master) this long after start (nullopt: never, unless
    /// vanishEvery is set).
    std::optional<std::chrono::milliseconds> vanishAfter;
    /// Fault: come back this long after each timed hang-up, on a new pseudo-terminal (nullopt:
    /// stay away for good).
    std::optional<std::chrono::milliseconds> vanishFor;
    /// Fault: hang up again this long after each timed hang-up began, every time (nullopt: once).
    /// Needs vanishFor, and must be longer. The first hang-up is at vanishAfter, or at vanishEvery
    /// when vanishAfter is not set.
    std::optional<std::chrono::milliseconds> vanishEvery;
    /// Where --log writes one line per frame received (nullptr: no log).
    std::ostream* log = nullptr;
    /// Put a symlink to the slave at this path (empty: none). It is taken away while the device
    /// is away and put back, pointing at the new slave, when it returns.
    std::string link;
    /// Called on the device thread after each hang-up (may be empty).
    std::function<void()> onVanish;
    /// Called on the device thread after each return, with the new slave's path (may be empty).
    std::function<void(const std::string& slavePath)> onReturn;
    /// Seed of the garbage bytes, so that a faulty run can be repeated.
    std::uint32_t garbageSeed = 1;
};

}  // namespace korvand::sim
