#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace korvand::scpi {

/// One parameter of a program unit.
struct Parameter {
    enum class Kind { Number, Mnemonic, String };
    Kind kind = Kind::Number;
    double number = 0.0;  ///< Number: its value, without the suffix's multiplier
    std::string suffix;   ///< Number: its unit suffix in upper case ("MV", "A"); empty if none
    std::string text;     ///< Mnemonic: in upper case ("MAX", "ON"); String: its contents
};

/// One command or query of a program message, its header resolved from the root.
struct ProgramUnit {
    bool common = false;            ///< a common command (*IDN?): path holds its one mnemonic
    bool query = false;             ///< the header ended with "?"
    std::vector<std::string> path;  ///< the header's nodes in upper case, from the root
    std::size_t inherited = 0;      ///< leading nodes of path taken from the previous header
    std::vector<Parameter> parameters;
};

/// A program message taken apart.
struct ParsedMessage {
    std::vector<ProgramUnit> units;  ///< the units before the first error, in order
    int error = 0;                   ///< the first error's code (-102, -104 ...), 0 if none
};

/// Takes one program message apart, as IEEE 488.2 and SCPI-99 write it: units separated by ";",
/// headers of ":"-separated mnemonics in any case, a "?" for a query, common commands with "*",
/// parameters separated by "," (numbers with an optional exponent and unit suffix, mnemonics,
/// quoted strings). A header without a leading ":" after ";" continues the previous header's
/// path without its last node; a leading ":" starts again from the root. One trailing LF, CR LF
/// or CR is taken off. Stops at the first error: what came before it still runs.
ParsedMessage ParseMessage(std::string_view message);

}  // namespace korvand::scpi
