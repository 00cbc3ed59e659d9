#pragma once

// korvand-sim's command line: its options, its help and what a bad one does.

#include <optional>

#include "sim_options.h"

namespace korvand::sim {

/// What the command line asks of the program.
struct CommandLine {
    SimOptions options;
    /// --log: one line on standard output per frame.
    bool log = false;
    /// Set when the program ends at once with this status: 0 after --help or --version (printed
    /// on standard output), 2 after a bad option or value (its message and the usage printed on
    /// standard error).
    std::optional<int> exitNow;
};

/// Reads the arguments of main(); prints what exitNow says it printed.
CommandLine ParseCommandLine(int argc, const char* const* argv);

}  // namespace korvand::sim
