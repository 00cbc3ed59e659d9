/*
 * Runs a sequence program on a device link in one polling loop. Each reading passes the limits
 * first, then goes to the output and to the sequence runner, whose commands reach the link through
 * LinkDoor and whose news become step lines. The loop ends when the runner is idle, or early on an
 * interrupt, a trip, a silent device or a lost reader, and each early end tries to switch the
 * output off.
 */
#include "sequence_run.h"

#include <algorithm>
#include <thread>

#include "protection.h"
#include "reading_value.h"
#include "sequence_file.h"

namespace korvand::ctl {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds PollPeriod{200};
// How often a plain run prints a reading, and asks a server for its own limits.
constexpr std::chrono::milliseconds ShowEvery{1000};
constexpr std::chrono::milliseconds WaitSlice{20};

// Clamps before narrowing: 300 becomes 255, where a plain cast would wrap to 44.
std::uint8_t Byte(int step) { return static_cast<std::uint8_t>(std::clamp(step, 0, 255)); }

// "14.4", "2.0": at least one decimal, as the readings show them.
std::string Amount(double value) {
    std::string text = NumberText(value);
    if (text.find('.') == std::string::npos) text += ".0";
    return text;
}

}  // namespace

// Follows the switch and both levels so that only changes are sent. With the output off,
// SetVoltage 120 just stores the level; a later OutputOn then sends on(120, 0) if no current was
// set. Command kinds without a case are ignored.
void LinkDoor::execute(const Command& command) {
    switch (command.kind) {
        case CommandKind::SetVoltage:
        case CommandKind::SetCurrent: {
            const bool voltage = command.kind == CommandKind::SetVoltage;
            int& level = voltage ? m_voltage : m_current;
            const int step = std::clamp(command.step, 0, 255);
            if (level == step) return;
            level = step;
            if (!m_on) return;
            if (voltage) {
                m_link.setPoints(Byte(step), std::nullopt);
            } else {
                m_link.setPoints(std::nullopt, Byte(step));
            }
            return;
        }
        case CommandKind::OutputOn:
            if (m_on) return;
            // m_on rises only after on() returns: if it throws, the door still counts as off and
            // the next OutputOn is sent again.
            m_link.on(Byte(m_voltage), Byte(m_current));
            m_on = true;
            return;
        case CommandKind::OutputOff:
            // Every time: the device's state before the run is not known.
            m_on = false;
            m_link.off();
            return;
        default:
            return;
    }
}

// The index counts from 0 and is printed from 1, while repeat is printed as given. Without a
// positive repeats the total is left out.
std::string StepLine(const SequenceStep& step, std::size_t index, std::size_t count, int repeat,
                     int repeats) {
    std::string line =
        "step " + std::to_string(index + 1) + "/" + std::to_string(count) + " (repeat " +
        std::to_string(repeat) + (repeats > 0 ? "/" + std::to_string(repeats) : std::string()) +
        "): " + (step.change == Change::Ramp ? "ramp to " : "") + Amount(step.volts) + " V " +
        Amount(step.amps) + " A " + (step.outputOn ? "on" : "off") + " for " +
        NumberText(std::chrono::duration<double>(step.duration).count()) + " s";
    if (step.until) line += " until " + ConditionText(*step.until);
    return line;
}

std::string RunCsvHeader() { return "time,repeat,step,volts,amps,raw"; }

// Splices the two columns in after the first comma: "T,12.3,0.5,0123 0456" with repeat 1 and step
// 0 becomes "T,1,1,12.3,0.5,0123 0456". The time must stay CsvRow's first field for this to match
// RunCsvHeader.
std::string RunCsvRow(const Reading& reading, int repeat, std::size_t step) {
    const std::string row = CsvRow(reading);
    const std::size_t comma = row.find(',');
    return row.substr(0, comma) + "," + std::to_string(repeat) + "," + std::to_string(step + 1) +
           row.substr(comma);
}

namespace {

// Holds the link, output, note and settings by reference, so all four must outlive it. The news
// listener captures this, so an instance must stay where it was built.
class Run {
public:
    Run(DeviceLink& link, OutputFile& output, const std::function<void(const std::string&)>& note,
        const RunSettings& settings)
        : m_link(link),
          m_output(output),
          m_note(note),
          m_settings(settings),
          m_door(link),
          m_runner(m_door, settings.scale) {
        m_guard.setTripReadings(settings.tripReadings);
        if (settings.overVoltage) m_guard.set(LimitKind::Voltage, {true, *settings.overVoltage});
        if (settings.overCurrent) m_guard.set(LimitKind::Current, {true, *settings.overCurrent});
        m_runner.setNewsListener([this](const SequenceNews& news) { told(news); });
    }

    RunEnd run(std::chrono::milliseconds pollLimit, const std::atomic<bool>& interrupted) {
        if (m_settings.csv) m_output.write(RunCsvHeader() + "\n");
        m_runner.start(m_settings.program, Clock::now());
        auto nextPoll = Clock::now();
        auto nextCheck = Clock::now() + ShowEvery;
        for (;;) {
            // Tested at the top, so a program that ends in start(), on a reading or in tick()
            // leaves by the same path.
            if (m_runner.state() == SequenceState::Idle) {
                say("done: " + EndReasonText(m_runner.status(Clock::now()).lastEnd));
                return RunEnd::Completed;
            }
            if (interrupted.load()) return stop(RunEnd::Interrupted);
            Reading reading;
            switch (m_link.poll(pollLimit, reading, interrupted)) {
                case PollOutcome::Interrupted:
                    return stop(RunEnd::Interrupted);
                case PollOutcome::Silent:
                    // The device may still hear us: leave it off rather than on, unwatched.
                    try {
                        // A LinkError here is dropped, and the run ends as Silent whether or not
                        // the command got through.
                        m_door.execute(Command::OutputOff());
                    } catch (const LinkError&) {
                    }
                    return RunEnd::Silent;
                case PollOutcome::Reading:
                    // The limits come before show(): a reading that trips is neither written nor
                    // given to the runner, so it cannot set off another step.
                    if (const auto trip = m_guard.reading(reading.digits, m_door.outputOn())) {
                        return tripped(TripText(*trip));
                    }
                    show(reading);
                    break;
            }
            if (Clock::now() >= nextCheck) {
                nextCheck = Clock::now() + ShowEvery;
                if (m_link.protectionTripped()) {
                    return tripped(
                        "the server's protection limit tripped. The output was "
                        "switched off.");
                }
            }
            m_runner.tick(Clock::now());
            // Skips the wait, so the end is reported at once.
            if (m_runner.state() == SequenceState::Idle) continue;

            // Counts from the planned time, so the work is part of the period: after 150 ms of
            // work the wait is 50 ms. When a poll overruns, the next is due now, and missed ones
            // are not made up in a burst.
            nextPoll = std::max(nextPoll + PollPeriod, Clock::now());
            while (Clock::now() < nextPoll) {
                if (interrupted.load()) return stop(RunEnd::Interrupted);
                if (m_output.readerGone()) return stop(RunEnd::ReaderGone);
                // Short sleeps let an interrupt or a lost reader be noticed within about 20 ms. If
                // the time passes between the test and here, the negative duration returns at
                // once.
                std::this_thread::sleep_for(
                    std::min<Clock::duration>(WaitSlice, nextPoll - Clock::now()));
            }
        }
    }

    /// Switches the output off after the output failed, so that the device is not left on.
    void switchOffQuietly() {
        // Calls the runner directly because stop() would write its last line to the output that
        // has just failed. A LinkError is swallowed so that the caller gets the output's error.
        try {
            m_runner.stop(Clock::now());
        } catch (const LinkError&) {
        }
    }

private:
    // In CSV mode these lines go to the note, which keeps the output to the header and rows.
    void say(const std::string& line) {
        if (m_settings.csv) {
            m_note(line);
        } else {
            m_output.write(line + "\n");
        }
    }

    void told(const SequenceNews& news) {
        if (news.kind != SequenceNews::Kind::StepStarted) return;
        // Makes show() print the next plain reading without waiting for its second to pass.
        m_showNext = true;
        const SequenceProgram& program = m_runner.program();
        say(StepLine(program.steps[news.step], news.step, program.steps.size(), news.repeat,
                     program.repeats));
    }

    void show(const Reading& reading) {
        const auto tenthsV = RowTenths(reading.digits, ReadingRow::Voltage);
        const auto tenthsA = RowTenths(reading.digits, ReadingRow::Current);
        // Taken before the reading reaches the runner, so a row carries the step it was measured
        // in, even if it ends that step.
        const SequenceStatus status = m_runner.status(Clock::now());
        if (m_settings.csv) {
            m_output.write(RunCsvRow(reading, status.repeat, status.step) + "\n");
        } else if (m_showNext || Clock::now() >= m_nextShow) {
            m_output.write("  " + PlainLine(reading) + "\n");
            m_showNext = false;
            m_nextShow = Clock::now() + ShowEvery;
        }
        // The runner needs both numbers, 123 tenths going in as 12.3; a reading with an unreadable
        // row is still shown.
        if (tenthsV && tenthsA) m_runner.reading(*tenthsV / 10.0, *tenthsA / 10.0, Clock::now());
    }

    RunEnd stop(RunEnd end) {
        m_runner.stop(Clock::now());
        if (end != RunEnd::ReaderGone) say("done: stopped");
        return end;
    }

    // The output goes off before the runner is told and before the line is written, as the write
    // may fail.
    RunEnd tripped(const std::string& why) {
        m_door.execute(Command::OutputOff());
        m_runner.tripped();
        say("done: tripped: " + why);
        return RunEnd::Tripped;
    }

    DeviceLink& m_link;
    OutputFile& m_output;
    const std::function<void(const std::string&)>& m_note;
    const RunSettings& m_settings;
    // Members are built in the order declared here, and m_runner is constructed with m_door, so
    // the door must stay above it.
    LinkDoor m_door;
    SequenceRunner m_runner;
    LimitGuard m_guard;
    bool m_showNext = true;
    Clock::time_point m_nextShow;
};

}  // namespace

RunEnd RunSequence(DeviceLink& link, OutputFile& output,
                   const std::function<void(const std::string&)>& note, const RunSettings& settings,
                   std::chrono::milliseconds pollLimit, const std::atomic<bool>& interrupted) {
    // Stands outside the try so that the handler can still reach the link through it.
    Run run(link, output, note, settings);
    try {
        return run.run(pollLimit, interrupted);
    } catch (const OutputError&) {
        run.switchOffQuietly();
        throw;
    }
}

}  // namespace korvand::ctl
