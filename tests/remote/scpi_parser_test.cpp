/*
 * Checks how a SCPI message is taken apart, by feeding ParseMessage() one string at a time and
 * comparing what comes back. Text() writes a parsed unit back as one short line, so a whole
 * message can be set beside a list of readable strings. The table test covers header paths,
 * queries, parameters and errors this way. Number value and suffix get a test of their own on the
 * parsed fields, because the written form rounds the number.
 */
#include "scpi_parser.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "scpi_error.h"

namespace korvand::scpi {
namespace {

// A unit written back compactly: "SOUR:VOLT 12 V,MAX", "*IDN?", "SYST:ERR?", 'PROG:LOAD "a"'.
std::string Text(const ProgramUnit& unit) {
    // The star comes from the common flag, so the path holds the bare name: "*IDN?" is common,
    // path {"IDN"}, query.
    std::string text = unit.common ? "*" : "";
    for (std::size_t i = 0; i < unit.path.size(); ++i) text += (i > 0 ? ":" : "") + unit.path[i];
    if (unit.query) text += '?';
    for (std::size_t i = 0; i < unit.parameters.size(); ++i) {
        const Parameter& p = unit.parameters[i];
        text += i == 0 ? " " : ",";
        switch (p.kind) {
            case Parameter::Kind::Number: {
                // "%g" gives six significant digits, at most about 13 characters with sign and
                // exponent, so 32 are enough. It also brings spellings together: "1.5E0" and "1.5"
                // both print as 1.5.
                char number[32];
                std::snprintf(number, sizeof number, "%g", p.number);
                text += number;
                if (!p.suffix.empty()) text += " " + p.suffix;
                break;
            }
            case Parameter::Kind::Mnemonic:
                text += p.text;
                break;
            case Parameter::Kind::String:
                // Quotes inside the text are not doubled again, and a string sent in single quotes
                // is shown in double ones.
                text += "\"" + p.text + "\"";
                break;
        }
    }
    return text;
}

TEST(ScpiParser, MessagesAreTakenApartIntoUnitsFromTheRoot) {
    struct Case {
        const char* message;
        std::vector<std::string> units;
        int error;
    };
    // Letters are expected in upper case, suffixes too: "500 mV" gives "500 MV", with the 500 left
    // unscaled. Range is judged by the whole number and not by its exponent: 0.001e309 is 1e306
    // and fits a double, though 1e309 would not.
    const Case cases[] = {
        {"*IDN?\n", {"*IDN?"}, NoError},
        {"*idn?\r\n", {"*IDN?"}, NoError},
        {"VOLT 12\n", {"VOLT 12"}, NoError},
        {"sour:volt:lev 1.5E0", {"SOUR:VOLT:LEV 1.5"}, NoError},
        {"VOLT 500 mV", {"VOLT 500 MV"}, NoError},
        {"CURR 0.2A", {"CURR 0.2 A"}, NoError},
        {"CURR .5", {"CURR 0.5"}, NoError},
        {"VOLT -1e-3", {"VOLT -0.001"}, NoError},
        {"VOLT +12", {"VOLT 12"}, NoError},
        {"VOLT 1.2 E 1", {"VOLT 12"}, NoError},
        {"VOLT MAX", {"VOLT MAX"}, NoError},
        {"OUTP ON;OUTP?", {"OUTP ON", "OUTP?"}, NoError},
        // After ";" a header goes on from the previous one's path; ";:" starts from the root.
        {"SOUR:VOLT 1;CURR 2", {"SOUR:VOLT 1", "SOUR:CURR 2"}, NoError},
        {"SOUR:VOLT 1;:CURR 2", {"SOUR:VOLT 1", "CURR 2"}, NoError},
        {"SYST:ERR?;*CLS;COUN?", {"SYST:ERR?", "*CLS", "SYST:COUN?"}, NoError},
        {"PROG:LOAD \"a \"\"b\"\" c\"", {"PROG:LOAD \"a \"b\" c\""}, NoError},
        {"PROG:LOAD 'x'", {"PROG:LOAD \"x\""}, NoError},
        {"VOLT 1, 2", {"VOLT 1,2"}, NoError},
        {"  *RST ;  *CLS  ", {"*RST", "*CLS"}, NoError},
        {"VOLT 1;", {"VOLT 1"}, NoError},
        {"", {}, NoError},
        // A number no double holds is out of range, not bad syntax; one too small for it is 0.
        {"VOLT 1e400", {}, DataOutOfRange},
        {"VOLT -1.5E+400", {}, DataOutOfRange},
        {"VOLT 0.001e309", {"VOLT 1e+306"}, NoError},
        {"VOLT 1e-400", {"VOLT 0"}, NoError},
        {"VOLT 0.0000000001e-320", {"VOLT 0"}, NoError},
        {"VOLT 1e99999999999999999999", {}, DataOutOfRange},
        {"VOLT 1;CURR 1e400", {"VOLT 1"}, DataOutOfRange},
        // What went before an error still runs.
        {"VOLT 1;;CURR 2", {"VOLT 1"}, SyntaxError},
        {"VOLT 1;CURR 2,", {"VOLT 1"}, SyntaxError},
        {"VOLT,1", {}, SyntaxError},
        {"VOLT 1 2", {}, SyntaxError},
        {"VOLT \"open", {}, SyntaxError},
        {"VOLT #15hello", {}, DataTypeError},
        {"VOLT .", {}, SyntaxError},
        {":", {}, SyntaxError},
        {"*", {}, SyntaxError},
        {"VOLT:", {}, SyntaxError},
        {"12", {}, SyntaxError},
        {"VOLT\x01", {}, SyntaxError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const ParsedMessage parsed = ParseMessage(c.message);
        std::vector<std::string> units;
        for (const ProgramUnit& unit : parsed.units) units.push_back(Text(unit));
        // Units and error are compared in each case, as one does not exclude the other: "VOLT
        // 1;;CURR 2" yields one unit and a SyntaxError.
        EXPECT_EQ(units, c.units);
        EXPECT_EQ(parsed.error, c.error);
    }
}

TEST(ScpiParser, NumbersKeepTheirValueAndSuffixApart) {
    const ParsedMessage parsed = ParseMessage("VOLT 2.5E-1 MV");
    // The sizes are asserted first, because indexing an empty vector below would be undefined
    // behaviour.
    ASSERT_EQ(parsed.units.size(), 1u);
    ASSERT_EQ(parsed.units[0].parameters.size(), 1u);
    // The exponent is applied and the suffix is not: 2.5E-1 is 0.25, and "MV" stays beside it as
    // text.
    EXPECT_DOUBLE_EQ(parsed.units[0].parameters[0].number, 0.25);
    EXPECT_EQ(parsed.units[0].parameters[0].suffix, "MV");
    // An "E" without exponent digits is no exponent: a suffix, for the command to judge.
    const ParsedMessage bare = ParseMessage("VOLT 1e");
    ASSERT_EQ(bare.units.size(), 1u);
    EXPECT_EQ(bare.units[0].parameters[0].suffix, "E");
    EXPECT_DOUBLE_EQ(bare.units[0].parameters[0].number, 1.0);
}

}  // namespace
}  // namespace korvand::scpi
