#pragma once

// A door that writes down each command as "V120", "I15", "on", "off", and the news a runner
// tells as "step 1 r1", "paused: why", "resumed", "ended: completed".

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "command.h"
#include "sequence_runner.h"

namespace korvand::sequence_testing {

using Trace = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

/// A fixed origin for the runner's times, so that a case reads in milliseconds.
inline Clock::time_point At(long long ms) {
    return Clock::time_point(std::chrono::hours(1)) + std::chrono::milliseconds(ms);
}

inline std::string CommandName(const Command& command) {
    switch (command.kind) {
        case CommandKind::SetVoltage:
            return "V" + std::to_string(command.step);
        case CommandKind::SetCurrent:
            return "I" + std::to_string(command.step);
        case CommandKind::OutputOn:
            return "on";
        case CommandKind::OutputOff:
            return "off";
        default:
            return "unexpected";
    }
}

class RecordingDoor : public SequenceDoor {
public:
    void execute(const Command& command) override {
        ++executed;
        if (executed == throwOn) throw std::runtime_error("Error writing port");
        commands.push_back(CommandName(command));
        if (command.kind == CommandKind::SetVoltage) level = command.step;
        if (onExecute) onExecute(command);
    }
    int voltageStep() const override { return level; }

    int level = 0;
    int executed = 0;
    int throwOn = 0;  ///< the n-th command (1-based) throws instead; 0: none
    std::function<void(const Command&)> onExecute;
    Trace commands;
};

inline std::string NewsName(const SequenceNews& news) {
    switch (news.kind) {
        case SequenceNews::Kind::StepStarted:
            return "step " + std::to_string(news.step + 1) + " r" + std::to_string(news.repeat);
        case SequenceNews::Kind::Paused:
            return "paused: " + news.pauseReason;
        case SequenceNews::Kind::Resumed:
            return "resumed";
        case SequenceNews::Kind::Ended:
            return "ended: " + EndReasonText(news.reason);
    }
    return "unexpected";
}

}  // namespace korvand::sequence_testing
