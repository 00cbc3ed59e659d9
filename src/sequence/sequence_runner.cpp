/*
 * Steps through a program by the times, readings and events its callers hand in, and sends
 * commands through the door. beginStep() resets the step's time and announces it, sendStep() sends
 * its set-points, and tick() or reading() leads to endStep(), which moves to the next step, the
 * next pass or finish(). Both the door and the news listener may call back in before returning.
 * Each change of the run therefore raises m_generation, and code that has called out compares it
 * before going on.
 */
#include "sequence_runner.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace korvand {

using Clock = std::chrono::steady_clock;

std::string EndReasonText(EndReason reason) {
    switch (reason) {
        case EndReason::None:
            return "";
        case EndReason::Completed:
            return "completed";
        case EndReason::Stopped:
            return "stopped";
        case EndReason::Tripped:
            return "tripped";
        case EndReason::LinkLost:
            return "link lost";
        case EndReason::Failed:
            return "failed";
    }
    return "";
}

SequenceRunner::SequenceRunner(SequenceDoor& door, Scale scale) : m_door(door), m_scale(scale) {}

bool SequenceRunner::start(SequenceProgram program, Clock::time_point now) {
    if (m_state != SequenceState::Idle || program.steps.empty() || program.repeats < 0) {
        return false;
    }
    m_program = std::move(program);
    m_index = 0;
    m_repeat = 1;
    m_pauseReason.clear();
    // Seeds the start of a ramp in the first step; later steps start from the last voltage sent.
    m_lastVoltage = m_door.voltageStep();
    m_state = SequenceState::Running;
    beginStep(now);
    return true;
}

void SequenceRunner::pause(Clock::time_point now) {
    if (m_state != SequenceState::Running) return;
    touched("", now);
}

void SequenceRunner::touched(const std::string& reason, Clock::time_point now) {
    if (m_state != SequenceState::Running) return;
    // Must come before the state changes: elapsed() answers by state, and once paused it returns
    // m_elapsedBefore itself.
    m_elapsedBefore = elapsed(now);
    m_state = SequenceState::Paused;
    m_pauseReason = reason;
    ++m_generation;
    SequenceNews news{SequenceNews::Kind::Paused, m_index, m_repeat, EndReason::None, reason};
    tell(std::move(news));
}

void SequenceRunner::resume(Clock::time_point now) {
    if (m_state != SequenceState::Paused) return;
    m_state = SequenceState::Running;
    m_runningSince = now;
    m_readingsSeen = 0;
    m_pauseReason.clear();
    const auto generation = ++m_generation;
    tell({SequenceNews::Kind::Resumed, m_index, m_repeat, EndReason::None, {}});
    // The listener may have paused or stopped the run while hearing the news; sending now would
    // act for a run that has moved on.
    if (generation != m_generation) return;
    sendStep(now);
}

void SequenceRunner::stop(Clock::time_point) {
    if (m_state == SequenceState::Idle) return;
    // If the run ends inside the door, say by a lost link, send() returns false and the reason
    // already recorded stands.
    if (send(Command::OutputOff())) finish(EndReason::Stopped);
}

void SequenceRunner::tick(Clock::time_point now) {
    if (m_state != SequenceState::Running) return;
    const Clock::duration done = elapsed(now);
    // Tested before the ramp moves, so endStep() is what sends a ramp's final target.
    if (done >= step().duration) {
        endStep(now, true);
        return;
    }
    if (step().change == Change::Ramp) {
        const int position = rampPosition(done);
        if (position != m_lastVoltage) send(Command::SetVoltage(position));
    }
}

void SequenceRunner::reading(double volts, double amps, Clock::time_point now) {
    if (m_state != SequenceState::Running) return;
    // The first reading may have been measured before the step's set-points took effect.
    if (++m_readingsSeen == 1 || !step().until) return;
    const EndCondition& until = *step().until;
    const double value = until.quantity == Quantity::Voltage ? volts : amps;
    const bool met =
        until.comparison == Comparison::Below ? value < until.value : value > until.value;
    if (met) endStep(now, false);
}

void SequenceRunner::tripped() {
    if (m_state != SequenceState::Idle) finish(EndReason::Tripped);
}

void SequenceRunner::linkLost() {
    if (m_state != SequenceState::Idle) finish(EndReason::LinkLost);
}

SequenceStatus SequenceRunner::status(Clock::time_point now) const {
    SequenceStatus status;
    status.state = m_state;
    status.step = m_index;
    status.stepCount = m_program.steps.size();
    status.repeat = m_repeat;
    status.repeats = m_program.repeats;
    status.lastEnd = m_lastEnd;
    status.pauseReason = m_pauseReason;
    if (m_state != SequenceState::Idle) {
        const Clock::duration left = step().duration - elapsed(now);
        // Rounded up, so a fraction of a millisecond still shows as 1, and held at zero when the
        // tick that ends the step is late.
        status.left = std::chrono::ceil<std::chrono::milliseconds>(
            std::max<Clock::duration>(left, Clock::duration::zero()));
    }
    return status;
}

Clock::duration SequenceRunner::elapsed(Clock::time_point now) const {
    switch (m_state) {
        case SequenceState::Idle:
            return Clock::duration::zero();
        case SequenceState::Paused:
            return m_elapsedBefore;
        case SequenceState::Running:
            break;
    }
    // A caller's time from before the step ran on counts as no time.
    return m_elapsedBefore + std::max<Clock::duration>(now - m_runningSince, {});
}

// A value with no step on the scale is clamped to the nearer end instead of failing, since
// programs need not come from a checked file.
int SequenceRunner::stepOf(double value, double perStep) const {
    if (const auto step = NearestStep(value, perStep)) return *step;
    return value > 0.0 ? SliderMax : SliderMin;
}

int SequenceRunner::rampPosition(Clock::duration done) const {
    const int target = stepOf(step().volts, m_scale.voltsPerStep);
    if (done >= step().duration) return target;
    // From step 50 to 100 over 10 s, 2.5 s gives 50 + 50 * 0.25 = 62.5, sent as 63. The return
    // above also keeps a zero duration from being divided by.
    const double fraction = std::chrono::duration<double>(done) / step().duration;
    return static_cast<int>(std::lround(m_rampFrom + (target - m_rampFrom) * fraction));
}

void SequenceRunner::beginStep(Clock::time_point now) {
    m_elapsedBefore = Clock::duration::zero();
    m_runningSince = now;
    m_readingsSeen = 0;
    // Fixed for the whole step, so a resumed ramp keeps its original line instead of starting a
    // new one.
    m_rampFrom = m_lastVoltage;
    const auto generation = ++m_generation;
    tell({SequenceNews::Kind::StepStarted, m_index, m_repeat, EndReason::None, {}});
    if (generation != m_generation) return;
    sendStep(now);
}

bool SequenceRunner::sendStep(Clock::time_point now) {
    const SequenceStep& current = step();
    const int volts = current.change == Change::Ramp ? rampPosition(elapsed(now))
                                                     : stepOf(current.volts, m_scale.voltsPerStep);
    const int amps = stepOf(current.amps, m_scale.ampsPerStep);
    // While the output is off a set-point is only remembered, so the switch goes first; while
    // it goes on, the set-points go first and the switch sends them.
    if (current.outputOn) {
        // Each send() returns false once the run was paused or ended from inside the door, and the
        // && chain then holds back the remaining commands.
        return send(Command::SetVoltage(volts)) && send(Command::SetCurrent(amps)) &&
               send(Command::OutputOn());
    }
    return send(Command::OutputOff()) && send(Command::SetVoltage(volts)) &&
           send(Command::SetCurrent(amps));
}

bool SequenceRunner::send(const Command& command) {
    const auto generation = m_generation;
    // Noted before the door is called, so code that re-enters during the call already sees the new
    // voltage.
    if (command.kind == CommandKind::SetVoltage) m_lastVoltage = command.step;
    try {
        m_door.execute(command);
    } catch (...) {
        // The door may have ended the run itself on the way (a lost link); if not, nothing
        // half-done is left behind: the run is over.
        if (generation == m_generation && m_state != SequenceState::Idle) {
            finish(EndReason::Failed);
        }
        throw;
    }
    return generation == m_generation;
}

void SequenceRunner::endStep(Clock::time_point now, bool timeUp) {
    // A ramp cut short by its end condition stays where it is; one whose time is up is brought to
    // its target if the last tick fell short.
    if (timeUp && step().change == Change::Ramp) {
        const int target = stepOf(step().volts, m_scale.voltsPerStep);
        if (target != m_lastVoltage && !send(Command::SetVoltage(target))) return;
    }
    if (m_index + 1 < m_program.steps.size()) {
        ++m_index;
        // The next step is timed from now, so a late tick delays what follows and no step is
        // shortened to catch up.
        beginStep(now);
        return;
    }
    // With repeats at 3, passes 1 and 2 loop back here and pass 3 falls through to the end.
    if (m_program.repeats == 0 || m_repeat < m_program.repeats) {
        // Forever counts on, but stops at the largest number rather than overflow.
        if (m_repeat < std::numeric_limits<int>::max()) ++m_repeat;
        m_index = 0;
        beginStep(now);
        return;
    }
    if (m_program.atTheEnd == AtTheEnd::OutputOff && !send(Command::OutputOff())) return;
    finish(EndReason::Completed);
}

void SequenceRunner::finish(EndReason reason) {
    // The run is idle before the news goes out, so the listener may start another program from
    // inside it. The program and position stay for status() to show.
    m_state = SequenceState::Idle;
    m_lastEnd = reason;
    m_elapsedBefore = Clock::duration::zero();
    ++m_generation;
    tell({SequenceNews::Kind::Ended, m_index, m_repeat, reason, {}});
}

void SequenceRunner::tell(SequenceNews news) {
    if (m_news) m_news(news);
}

}  // namespace korvand
