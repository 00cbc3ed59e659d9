#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "command.h"
#include "frames.h"
#include "protection.h"
#include "scale.h"

namespace korvand::scpi {

/// The last reading as a remote client may see it.
struct Measurement {
    std::optional<ReadingDigits> digits;  ///< none before the first reading
    bool stale = true;                    ///< no valid reading for over a second
    bool linkUp = true;
    std::uint64_t readings = 0;  ///< valid readings so far: a new one changes the count
};

/// What the remote commands act on: the panel, driven through its one door with the origin
/// "remote", and read as its window shows it.
class Instrument {
public:
    virtual ~Instrument() = default;
    /// Runs a command through the panel's door. Returns false when the link is down or was lost
    /// by it (the state changed all the same, as for the operator).
    virtual bool execute(const Command& command) = 0;
    /// The voltage step the output gives when on: the slider while on, the remembered set-point
    /// while off.
    virtual int voltageStep() const = 0;
    /// The same for the current.
    virtual int currentStep() const = 0;
    /// OutputOn.
    virtual bool outputOn() const = 0;
    /// The last reading.
    virtual Measurement measurement() const = 0;
    /// A protection limit: its level and state, whether it tripped, and clearing the trip.
    virtual LimitSetting limit(LimitKind kind) const = 0;
    virtual void setLimit(LimitKind kind, LimitSetting setting) = 0;
    virtual bool tripped(LimitKind kind) const = 0;
    virtual void clearTrip(LimitKind kind) = 0;
};

using korvand::Scale;

/// Where the sequence the PROGram commands drive stands.
enum class ProgramState { Stopped, Running, Paused };

/// Why a PROGram command was refused: the error to queue and what it adds ("line 4: ...").
struct ProgramRefusal {
    int code = 0;
    std::string detail;
};

/// The panel's sequence as the PROGram commands drive it. Loading reads a sequence file on the
/// server's machine; what may be read is the implementation's to decide.
class Programs {
public:
    virtual ~Programs() = default;
    /// Loads the sequence file at path, as the client gave it; nothing when it loaded.
    virtual std::optional<ProgramRefusal> load(const std::string& path) = 0;
    /// Starts the loaded sequence, or resumes it when paused.
    virtual std::optional<ProgramRefusal> run() = 0;
    /// Pauses a running sequence.
    virtual std::optional<ProgramRefusal> pause() = 0;
    /// Stops the sequence with the output off; nothing when none runs.
    virtual void stop() = 0;
    virtual ProgramState state() const = 0;
    /// The step running or paused, from 1; 0 when stopped.
    virtual int step() const = 0;
};

}  // namespace korvand::scpi
