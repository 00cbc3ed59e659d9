#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace korvand {

/// What an end condition watches.
enum class Quantity { Voltage, Current };

/// Which side of its value ends a step.
enum class Comparison { Below, Above };

/// A step ends early once a reading's quantity is below (or above) value (volts or amps):
/// "current<0.1", "voltage>13.8".
struct EndCondition {
    Quantity quantity = Quantity::Voltage;
    Comparison comparison = Comparison::Above;
    double value = 0.0;
    friend bool operator==(const EndCondition&, const EndCondition&) = default;
};

/// How a step reaches its voltage: at once, or moving linearly over the step's duration.
enum class Change { Jump, Ramp };

/// One step of a sequence: set-points in volts and amps, the switch, how long it lasts.
struct SequenceStep {
    double volts = 0.0;
    double amps = 0.0;
    bool outputOn = false;
    std::chrono::milliseconds duration{1000};  ///< more than 0
    std::optional<EndCondition> until;
    Change change = Change::Jump;
    int line = 0;  ///< 1-based line of the file it came from; 0 when not from a file
    friend bool operator==(const SequenceStep&, const SequenceStep&) = default;
};

/// The condition as the file writes it: "current<0.1", "voltage>13.8".
std::string ConditionText(const EndCondition& condition);

/// A number as short as it can be written and still read back as the same double ("14.4",
/// "0.1", "3600"): no exponent, no locale.
std::string NumberText(double value);

}  // namespace korvand
