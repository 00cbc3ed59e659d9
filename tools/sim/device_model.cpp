/*
 * Computes the digits the device shows from its set-points and its load. DeviceModel::reading
 * scales the set-points to volt and ampere limits and asks the load what it measures under them;
 * the result is rounded to tenths and split into eight digits, voltage first. ModelReading takes
 * the same path with a temporary model, so expected digits can be had without a running device.
 */
#include "device_model.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "battery_load.h"

namespace korvand::sim {

namespace {

/// The largest reading the four digits can show, in tenths.
constexpr long long MaxTenths = 9999;

/// Value rounded to tenths and clamped to what four digits show.
long long Tenths(double value) {
    // NaN must leave here, because converting it to an integer is undefined.
    if (std::isnan(value) || value <= 0.0) {
        return 0;
    }
    const double tenths = std::round(value * 10.0);
    // Compared as a double before the cast, since a huge or infinite value does not fit a long
    // long. 123.46 becomes 1235 tenths.
    return tenths >= static_cast<double>(MaxTenths) ? MaxTenths : static_cast<long long>(tenths);
}

// Expects 0 to 9999, so that the first digit stays below ten: 1235 gives 1, 2, 3, 5.
void PutDigits(ReadingDigits& digits, std::size_t first, long long tenths) {
    digits[first] = static_cast<std::uint8_t>(tenths / 1000);
    digits[first + 1] = static_cast<std::uint8_t>(tenths / 100 % 10);
    digits[first + 2] = static_cast<std::uint8_t>(tenths / 10 % 10);
    digits[first + 3] = static_cast<std::uint8_t>(tenths % 10);
}

}  // namespace

Measurement ResistiveLoad::measure(const SupplyLimits& limits,
                                   std::chrono::steady_clock::time_point /*at*/) {
    if (m_ohms <= 0.0) {
        // A short circuit: the current limit holds and no voltage builds up.
        return {0.0, limits.amps};
    }
    // Under limits of 12 V and 2 A, 10 ohms draws 1.2 A and keeps 12 V; 4 ohms would draw 3 A, so
    // the current holds at 2 A and the voltage drops to 8 V.
    if (limits.volts / m_ohms <= limits.amps) {
        return {limits.volts, limits.volts / m_ohms};
    }
    return {limits.amps * m_ohms, limits.amps};
}

DeviceModel::DeviceModel(const SimOptions& options)
    : m_voltsPerStep(options.voltsPerStep),
      m_ampsPerStep(options.ampsPerStep),
      m_load(options.load ? options.load
             : options.battery
                 ? std::shared_ptr<LoadModel>(std::make_shared<BatteryLoad>(*options.battery))
                 : std::make_shared<ResistiveLoad>(options.loadOhms)) {}

ReadingDigits DeviceModel::reading(std::chrono::steady_clock::time_point at) {
    const SupplyLimits limits{m_voltageSetPoint * m_voltsPerStep,
                              m_currentSetPoint * m_ampsPerStep};
    return MeasuredReading(m_load->measure(limits, at));
}

ReadingDigits ModelReading(const SimOptions& options, int voltageSetPoint, int currentSetPoint) {
    // A load named in the options is shared with this model, not copied, so if it keeps state this
    // reading advances it.
    DeviceModel model(options);
    model.setVoltage(voltageSetPoint);
    model.setCurrent(currentSetPoint);
    return model.reading(std::chrono::steady_clock::now());
}

ReadingDigits TenthsReading(long long voltageTenths, long long currentTenths) {
    ReadingDigits digits{};
    PutDigits(digits, 0, std::clamp(voltageTenths, 0LL, MaxTenths));
    PutDigits(digits, 4, std::clamp(currentTenths, 0LL, MaxTenths));
    return digits;
}

ReadingDigits MeasuredReading(const Measurement& measurement) {
    return TenthsReading(Tenths(measurement.volts), Tenths(measurement.amps));
}

}  // namespace korvand::sim
