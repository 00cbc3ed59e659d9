#pragma once

#include <string_view>

namespace korvand {

/// Who asked for a command, or what made the panel act; it travels with the events that follow.
enum class Origin {
    Operator,      ///< a person at the window's controls
    Remote,        ///< a remote client
    Sequence,      ///< a running sequence of steps
    Limit,         ///< a protection limit that tripped
    LinkRecovery,  ///< the panel itself, bringing a returned link to a known state
    Device,        ///< the device and the line: a reading, readings gone stale, a lost line
};

/// The origin's name in the log and on the remote interface: operator, remote, sequence, limit,
/// link, device.
constexpr std::string_view OriginName(Origin origin) noexcept {
    switch (origin) {
        case Origin::Operator:
            return "operator";
        case Origin::Remote:
            return "remote";
        case Origin::Sequence:
            return "sequence";
        case Origin::Limit:
            return "limit";
        case Origin::LinkRecovery:
            return "link";
        case Origin::Device:
            return "device";
    }
    return "operator";
}

/// What can be done to the device. Every driver of the panel (the window, a remote client, a
/// sequence, a limit) says it with one of these, so each produces the frames the operator's
/// action would.
enum class CommandKind {
    /// The voltage step the output gives (0..255, clamped): while the output is on the voltage
    /// slider moves there and its change is sent; while it is off only the remembered set-point
    /// changes, which the switch sends at "on". Nothing is sent when nothing changes.
    SetVoltage,
    /// The same for the current.
    SetCurrent,
    /// The operator's hand on the voltage slider, which now stands at step: one change event,
    /// whether or not the position changed.
    MoveVoltage,
    /// The same for the current slider.
    MoveCurrent,
    /// The voltage slider moved by step (+1, -1) from the program: clamped, and a change event
    /// only when the position really changes.
    StepVoltage,
    /// The same for the current slider.
    StepCurrent,
    /// The switch to on; nothing while the output is on already.
    OutputOn,
    /// The switch to off; nothing while the output is off already.
    OutputOff,
    /// Exit: the receive worker stops and the window closes. Nothing is sent.
    Exit,
};

/// One command for the panel's door.
struct Command {
    CommandKind kind = CommandKind::OutputOff;
    int step = 0;  ///< the step or the move of the set-point commands

    static constexpr Command SetVoltage(int step) { return {CommandKind::SetVoltage, step}; }
    static constexpr Command SetCurrent(int step) { return {CommandKind::SetCurrent, step}; }
    static constexpr Command MoveVoltage(int step) { return {CommandKind::MoveVoltage, step}; }
    static constexpr Command MoveCurrent(int step) { return {CommandKind::MoveCurrent, step}; }
    static constexpr Command StepVoltage(int by) { return {CommandKind::StepVoltage, by}; }
    static constexpr Command StepCurrent(int by) { return {CommandKind::StepCurrent, by}; }
    static constexpr Command OutputOn() { return {CommandKind::OutputOn, 0}; }
    static constexpr Command OutputOff() { return {CommandKind::OutputOff, 0}; }
    static constexpr Command Exit() { return {CommandKind::Exit, 0}; }
};

}  // namespace korvand
