#pragma once

// What the device measures: its set-points, the supply's limits they give, the load on the
// output, and the digits of a reading.

#include <chrono>
#include <memory>

#include "frames.h"
#include "sim_options.h"

namespace korvand::sim {

/// What the supply allows from its set-points: at most this voltage and at most this current.
struct SupplyLimits {
    double volts = 0.0;
    double amps = 0.0;
};

/// What the output measures.
struct Measurement {
    double volts = 0.0;
    double amps = 0.0;
};

/// What the output is connected to. A load decides what is measured under the supply's limits;
/// it may keep state between readings (a battery's charge).
class LoadModel {
public:
    virtual ~LoadModel() = default;
    /// What the output measures at `at` under these limits. Called once per reading, on the
    /// device thread, with times that never go back; it must not throw.
    virtual Measurement measure(const SupplyLimits& limits,
                                std::chrono::steady_clock::time_point at) = 0;
};

/// A resistor: constant voltage while it draws no more than the current limit, constant current
/// otherwise; 0 ohms or less is a short circuit, where no voltage builds up.
class ResistiveLoad final : public LoadModel {
public:
    explicit ResistiveLoad(double ohms) : m_ohms(ohms) {}
    Measurement measure(const SupplyLimits& limits,
                        std::chrono::steady_clock::time_point at) override;

private:
    double m_ohms;
};

/// The device's set-points and what it reads with them. Not thread-safe: the simulator guards it.
class DeviceModel {
public:
    /// Takes the steps and the load of options (when it names none, a battery of its own when
    /// it has battery settings, else a resistor of loadOhms). Throws std::invalid_argument when
    /// the battery settings are out of range.
    explicit DeviceModel(const SimOptions& options);

    void setVoltage(int setPoint) noexcept { m_voltageSetPoint = setPoint; }
    void setCurrent(int setPoint) noexcept { m_currentSetPoint = setPoint; }
    int voltageSetPoint() const noexcept { return m_voltageSetPoint; }
    int currentSetPoint() const noexcept { return m_currentSetPoint; }

    /// The reading at `at`: the load's measurement under the set-points' limits, as digits.
    ReadingDigits reading(std::chrono::steady_clock::time_point at);

private:
    double m_voltsPerStep;
    double m_ampsPerStep;
    std::shared_ptr<LoadModel> m_load;
    int m_voltageSetPoint = 0;
    int m_currentSetPoint = 0;
};

/// The device's answer to a poll with the given set-points, from a device with these options:
/// with the default resistor, constant voltage or constant current into loadOhms, as decimal
/// digits with the tenths in digit 4 (clamped at 999.9).
ReadingDigits ModelReading(const SimOptions& options, int voltageSetPoint, int currentSetPoint);

/// The digits the device shows for a voltage and a current given in tenths (123: 012.3), each
/// clamped to 0..999.9.
ReadingDigits TenthsReading(long long voltageTenths, long long currentTenths);

/// The digits the device shows for a measurement: each value rounded to tenths (halves away
/// from zero), clamped to 0..999.9; not a number shows as 0.
ReadingDigits MeasuredReading(const Measurement& measurement);

}  // namespace korvand::sim
