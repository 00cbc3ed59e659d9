#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "device_link.h"
#include "output.h"
#include "reading_text.h"
#include "sequence_runner.h"

namespace korvand::ctl {

/// A sequence's commands on a device link, as the panel's switch has them: set-points while the
/// output is off are only remembered, the switch to on sends both, a change while on sends that
/// set-point, the switch to off sends the link's off() every time.
class LinkDoor : public SequenceDoor {
public:
    /// The link must outlive the door. The device is taken to be off at 0 V, as nothing says
    /// otherwise: a first ramp starts from 0.
    explicit LinkDoor(DeviceLink& link) : m_link(link) {}

    /// Throws LinkError.
    void execute(const Command& command) override;
    int voltageStep() const override { return m_voltage; }
    /// The switch as the sequence left it.
    bool outputOn() const noexcept { return m_on; }

private:
    DeviceLink& m_link;
    bool m_on = false;
    int m_voltage = 0;
    int m_current = 0;
};

/// What `korvandctl run` runs and how.
struct RunSettings {
    SequenceProgram program;
    Scale scale;
    bool csv = false;                   ///< CSV rows on the output, the step lines on the notes
    std::optional<double> overVoltage;  ///< volts; the output goes off above it
    std::optional<double> overCurrent;  ///< amps
    int tripReadings = 1;               ///< readings in a row over a limit that trip it
};

/// How a run ended.
enum class RunEnd {
    Completed,    ///< every step; the output as the program leaves it
    Interrupted,  ///< the interrupt flag: stopped with the output off
    Tripped,      ///< a limit (ours, or the server's): the output off
    Silent,       ///< no valid reading within the poll limit; the output off as far as it went
    ReaderGone,   ///< nobody reads the output any more: stopped with the output off
};

/// The line a step prints as it starts: "step 1/3 (repeat 1/2): 14.4 V 2.0 A on for 3600 s
/// until voltage>14.3"; a ramp says "ramp to 12.0 V", a run until stopped "(repeat 3)".
std::string StepLine(const SequenceStep& step, std::size_t index, std::size_t count, int repeat,
                     int repeats);

/// The header of run's CSV output.
std::string RunCsvHeader();
/// One CSV row: time, repeat, step (both 1-based), volts, amps, raw.
std::string RunCsvRow(const Reading& reading, int repeat, std::size_t step);

/// Runs the program on link, polling every 200 ms (each poll answered within pollLimit), the
/// readings going to the engine, to the limits and to the output: in plain text the first after
/// each step's start and then one a second, each one as CSV. Step lines and the end ("done:
/// completed") go to output in plain text, to note with csv. Throws LinkError, and OutputError
/// once the output was switched off.
RunEnd RunSequence(DeviceLink& link, OutputFile& output,
                   const std::function<void(const std::string&)>& note, const RunSettings& settings,
                   std::chrono::milliseconds pollLimit, const std::atomic<bool>& interrupted);

}  // namespace korvand::ctl
