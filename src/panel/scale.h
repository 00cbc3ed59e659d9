#pragma once

#include <cmath>
#include <optional>

#include "slider.h"

namespace korvand {

/// Volts and amps a set-point step stands for.
struct Scale {
    double voltsPerStep = 0.1;
    double ampsPerStep = 0.1;
};

/// The step nearest to value in units of perStep; nullopt when it is no number or falls outside
/// the sliders' range.
inline std::optional<int> NearestStep(double value, double perStep) noexcept {
    const double steps = std::round(value / perStep);
    if (!std::isfinite(steps) || steps < SliderMin || steps > SliderMax) return std::nullopt;
    return static_cast<int>(steps);
}

}  // namespace korvand
