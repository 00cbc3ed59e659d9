#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "command.h"
#include "scale.h"
#include "sequence_step.h"

namespace korvand {

/// What a sequence acts through: the panel's door, or a device link.
class SequenceDoor {
public:
    virtual ~SequenceDoor() = default;
    /// SetVoltage, SetCurrent, OutputOn or OutputOff. May throw (a port error); the run then
    /// ends as Failed and the exception goes on to the caller of the runner.
    virtual void execute(const Command& command) = 0;
    /// The voltage step the output stands at now: where a ramp in the first step starts.
    virtual int voltageStep() const = 0;
};

/// What happens to the output when the last step of the last repeat is over.
enum class AtTheEnd { OutputOff, KeepLast };

/// A sequence to run: its steps, how often, and what is left at the end.
struct SequenceProgram {
    std::vector<SequenceStep> steps;
    int repeats = 1;  ///< passes through the steps; 0: until stopped
    AtTheEnd atTheEnd = AtTheEnd::OutputOff;
};

enum class SequenceState { Idle, Running, Paused };

/// Why a run ended.
enum class EndReason {
    None,       ///< no run has ended yet
    Completed,  ///< every step of every repeat
    Stopped,    ///< stop()
    Tripped,    ///< a protection limit tripped
    LinkLost,   ///< the link to the device was lost
    Failed,     ///< the door threw
};

/// "completed", "stopped", "tripped", "link lost", "failed" ("" for None).
std::string EndReasonText(EndReason reason);

/// What a display shows of a run.
struct SequenceStatus {
    SequenceState state = SequenceState::Idle;
    std::size_t step = 0;  ///< 0-based index of the current step
    std::size_t stepCount = 0;
    std::chrono::milliseconds left{0};  ///< left of the current step
    int repeat = 0;                     ///< 1-based pass under way
    int repeats = 0;                    ///< 0: until stopped
    EndReason lastEnd = EndReason::None;
    std::string pauseReason;  ///< why it is paused; empty when paused by hand
};

/// What a run tells its watcher as it happens.
struct SequenceNews {
    enum class Kind { StepStarted, Paused, Resumed, Ended };
    Kind kind = Kind::StepStarted;
    std::size_t step = 0;                ///< 0-based
    int repeat = 0;                      ///< 1-based
    EndReason reason = EndReason::None;  ///< Ended
    std::string pauseReason;             ///< Paused
};

/// Runs a sequence of steps as a state machine: no thread and no clock of its own, every input
/// comes with the time it happens at (the steady clock). It acts only through its door.
///
/// A step starts by sending its set-points and switch: SetVoltage, SetCurrent, OutputOn when its
/// output is on; OutputOff, SetVoltage, SetCurrent when off. A ramp step moves the voltage
/// linearly from where the sequence last set it (the door's voltageStep() for the very first
/// step) to its own, a SetVoltage at each tick whose rounded step changed, the target at the end.
/// A step ends at its duration (seen at a tick) or at its end condition (seen in a reading, the
/// first reading after the step started or resumed being ignored), whichever first.
class SequenceRunner {
public:
    using NewsListener = std::function<void(const SequenceNews&)>;

    /// The door must outlive the runner. Set-points are turned into steps with scale.
    SequenceRunner(SequenceDoor& door, Scale scale);

    /// Who hears the news (one listener; empty: nobody). It may call back into the runner.
    void setNewsListener(NewsListener listener) { m_news = std::move(listener); }

    /// Starts program at now with its first step; false (and nothing done) while a run is under
    /// way, when program has no steps or its repeats are below 0.
    bool start(SequenceProgram program, std::chrono::steady_clock::time_point now);
    /// Stops the clock of the step; nothing is sent. Only while running.
    void pause(std::chrono::steady_clock::time_point now);
    /// Runs on with the time the step had left: its set-points and switch are sent again, a ramp
    /// from where its time stood. Only while paused.
    void resume(std::chrono::steady_clock::time_point now);
    /// Ends the run (running or paused) with the output off: OutputOff, reason Stopped.
    void stop(std::chrono::steady_clock::time_point now);
    /// The poll tick: moves a ramp, ends a step whose time is up.
    void tick(std::chrono::steady_clock::time_point now);
    /// A valid reading: may end the step by its condition.
    void reading(double volts, double amps, std::chrono::steady_clock::time_point now);
    /// A limit tripped and the output is off already: the run ends as Tripped, nothing sent.
    void tripped();
    /// The link to the device is lost: the run ends as LinkLost, nothing sent.
    void linkLost();
    /// Someone else moved a set-point or the switch: a running sequence pauses, with reason.
    void touched(const std::string& reason, std::chrono::steady_clock::time_point now);

    /// The run as a display shows it at now.
    SequenceStatus status(std::chrono::steady_clock::time_point now) const;
    SequenceState state() const noexcept { return m_state; }
    /// The program last started.
    const SequenceProgram& program() const noexcept { return m_program; }

private:
    const SequenceStep& step() const { return m_program.steps[m_index]; }
    std::chrono::steady_clock::duration elapsed(std::chrono::steady_clock::time_point now) const;
    int stepOf(double value, double perStep) const;
    int rampPosition(std::chrono::steady_clock::duration elapsed) const;
    void beginStep(std::chrono::steady_clock::time_point now);
    /// Sends the step's set-points and switch; false when the run changed meanwhile.
    bool sendStep(std::chrono::steady_clock::time_point now);
    /// Sends one command; false when the run changed meanwhile (a re-entrant end or pause).
    bool send(const Command& command);
    void endStep(std::chrono::steady_clock::time_point now, bool timeUp);
    void finish(EndReason reason);
    void tell(SequenceNews news);

    SequenceDoor& m_door;
    Scale m_scale;
    NewsListener m_news;

    SequenceProgram m_program;
    SequenceState m_state = SequenceState::Idle;
    EndReason m_lastEnd = EndReason::None;
    std::string m_pauseReason;
    std::size_t m_index = 0;
    int m_repeat = 0;
    // The step's time: what ran before the last resume, and when it last ran on.
    std::chrono::steady_clock::duration m_elapsedBefore{};
    std::chrono::steady_clock::time_point m_runningSince;
    int m_rampFrom = 0;
    int m_lastVoltage = 0;  // the voltage step the sequence set last
    int m_readingsSeen = 0;
    // Counts every change of the run, so that a send can tell when it was ended or paused
    // from inside the door.
    unsigned long long m_generation = 0;
};

}  // namespace korvand
