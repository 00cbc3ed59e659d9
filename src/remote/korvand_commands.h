#pragma once

#include <string>

#include "instrument.h"
#include "scpi_table.h"

namespace korvand::scpi {

/// What *IDN? answers for a program version: "Korvand,V1,0,<version>".
std::string Identity(const std::string& version);

/// A number as the instrument answers it: plain for ordinary values ("12", "1.5"), 9.91E37
/// for "no value".
std::string NumberText(double value);

/// The value the instrument answers when it has none.
inline constexpr double NotANumber = 9.91e37;

/// The instrument's command table: the common commands, the set-points in volts, amps and
/// steps, the protection limits, the output, the readings, the sequences (PROGram) and the
/// system commands. The instrument, the scale and the programs must outlive the table; without
/// programs, PROGram:LOAD and RUN are refused with -221, "Settings conflict".
CommandTable KorvandCommands(Instrument& instrument, const Scale& scale, std::string version,
                             Programs* programs = nullptr);

}  // namespace korvand::scpi
