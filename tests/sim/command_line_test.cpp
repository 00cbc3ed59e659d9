/*
 * Feeds lists of words to ParseCommandLine as if typed after the program name, and checks both the
 * CommandLine it returns and the text it writes to standard error. Parse builds the argv array,
 * catches std::cerr and hands both results back together. One table holds accepted command lines,
 * which must print nothing and fill in the load options; the other holds refused ones, which must
 * ask for exit code 2 and print a message and the usage text. Both tests put the row's words into
 * the failure trace.
 */
#include "command_line.h"

#include <gtest/gtest.h>

#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace korvand::sim {
namespace {

/// What ParseCommandLine made of the words, and what it wrote to standard error.
struct Parsed {
    CommandLine command;
    std::string err;
};

// The argv pointers point into the strings of words, so those strings must stay alive and
// unchanged until ParseCommandLine returns. The program name comes first and counts towards argc:
// {"--load", "5"} gives an argc of 3.
Parsed Parse(const std::vector<std::string>& words) {
    std::vector<const char*> argv = {"korvand-sim"};
    for (const std::string& word : words) {
        argv.push_back(word.c_str());
    }
    std::ostringstream err;
    // The old buffer has to go back before err is destroyed, or the next write to std::cerr would
    // reach a dead buffer.
    std::streambuf* const saved = std::cerr.rdbuf(err.rdbuf());
    Parsed parsed{ParseCommandLine(static_cast<int>(argv.size()), argv.data()), {}};
    std::cerr.rdbuf(saved);
    parsed.err = err.str();
    return parsed;
}

std::string Words(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& word : words) {
        text += word + " ";
    }
    return text;
}

TEST(CommandLine, ChoosesTheLoad) {
    struct Case {
        std::vector<std::string> words;
        double ohms;                             // the resistor, when there is no battery
        std::optional<BatterySettings> battery;  // capacity, internal ohms, charge
    };
    // With no words the load is a 10 ohm resistor, and a battery without --charge starts at 0.2.
    // The rows also mix the "--name value" and "--name=value" spellings and change the order of
    // the options.
    const Case cases[] = {
        {{}, 10.0, std::nullopt},
        {{"--load", "5"}, 5.0, std::nullopt},
        {{"--load=0.25"}, 0.25, std::nullopt},
        {{"--load", "resistor"}, 10.0, std::nullopt},
        {{"--load", "resistor", "--ohms", "4.7"}, 4.7, std::nullopt},
        {{"--ohms=3"}, 3.0, std::nullopt},
        {{"--load", "battery", "--capacity", "0.002", "--internal-ohms", "0.5"},
         10.0,
         BatterySettings{0.002, 0.5, 0.2}},
        {{"--charge", "0.75", "--internal-ohms=0.05", "--capacity", "60", "--load", "battery"},
         10.0,
         BatterySettings{60.0, 0.05, 0.75}},
        {{"--load", "battery", "--capacity", "1", "--internal-ohms", "1", "--charge", "0"},
         10.0,
         BatterySettings{1.0, 1.0, 0.0}},
        {{"--load", "battery", "--capacity", "1", "--internal-ohms", "1", "--charge", "1"},
         10.0,
         BatterySettings{1.0, 1.0, 1.0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Words(c.words));
        const Parsed parsed = Parse(c.words);
        EXPECT_FALSE(parsed.command.exitNow.has_value());
        EXPECT_EQ(parsed.err, "");
        const SimOptions& options = parsed.command.options;
        // The command line describes a load only through battery or loadOhms; the pointer for a
        // plugged-in load model stays null.
        EXPECT_EQ(options.load, nullptr);
        // This must stop the row on a mismatch, because the lines below dereference
        // options.battery.
        ASSERT_EQ(options.battery.has_value(), c.battery.has_value());
        if (c.battery) {
            EXPECT_EQ(options.battery->capacityAh, c.battery->capacityAh);
            EXPECT_EQ(options.battery->internalOhms, c.battery->internalOhms);
            EXPECT_EQ(options.battery->charge, c.battery->charge);
        } else {
            EXPECT_EQ(options.loadOhms, c.ohms);
        }
    }
}

TEST(CommandLine, RefusesLoadOptionsThatDoNotGoTogether) {
    struct Case {
        std::vector<std::string> words;
        const char* message;
    };
    // "--load 0" is read as a number and then refused for its range, while "--load -3" is not
    // taken as a number of ohms at all, so the two give different messages. With both battery
    // values missing, --capacity is the one asked for.
    const Case cases[] = {
        {{"--load", "0"}, "--load: must be above 0 ohms"},
        {{"--load", "-3"}, "not resistor, battery or a number of ohms"},
        {{"--load", "capacitor"}, "not resistor, battery or a number of ohms"},
        {{"--load", "Battery"}, "not resistor, battery or a number of ohms"},
        {{"--load", "nan"}, "not resistor, battery or a number of ohms"},
        {{"--load"}, "--load"},
        {{"--load", "resistor", "--ohms", "0"}, "--ohms: must be above 0 ohms"},
        {{"--ohms", "-1"}, "not a number from 0 to"},
        {{"--load", "5", "--ohms", "5"}, "--ohms: not with --load OHMS"},
        {{"--load", "resistor", "--capacity", "1"}, "--capacity: only goes with --load battery"},
        {{"--capacity", "1"}, "--capacity: only goes with --load battery"},
        {{"--internal-ohms", "0.1", "--load", "resistor"},
         "--internal-ohms: only goes with --load battery"},
        {{"--load", "5", "--charge", "0.5"}, "--charge: only goes with --load battery"},
        {{"--load", "battery", "--capacity", "1", "--internal-ohms", "0.1", "--ohms", "3"},
         "--ohms: not for --load battery"},
        {{"--load", "battery"}, "--load battery: needs --capacity"},
        {{"--load", "battery", "--internal-ohms", "0.1"}, "--load battery: needs --capacity"},
        {{"--load", "battery", "--capacity", "1"}, "--load battery: needs --internal-ohms"},
        {{"--load", "battery", "--capacity", "0", "--internal-ohms", "0.1"},
         "--capacity: must be above 0 ampere-hours"},
        {{"--load", "battery", "--capacity", "1", "--internal-ohms", "0"},
         "--internal-ohms: must be above 0 ohms"},
        {{"--load", "battery", "--capacity", "inf", "--internal-ohms", "1"},
         "not a number from 0 to"},
        {{"--load", "battery", "--capacity", "1", "--internal-ohms", "1", "--charge", "1.5"},
         "not a number from 0 to 1"},
        {{"--load", "battery", "--capacity", "1", "--internal-ohms", "1", "--charge", "-0.1"},
         "not a number from 0 to 1"},
        {{"--load", "battery", "--capacity", "1", "--internal-ohms", "1", "--charge", "20%"},
         "not a number from 0 to 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Words(c.words));
        const Parsed parsed = Parse(c.words);
        // An empty exitNow never equals 2, so a command line that was wrongly accepted fails here
        // too.
        EXPECT_EQ(parsed.command.exitNow, 2);
        EXPECT_NE(parsed.err.find(std::string("korvand-sim: ")), std::string::npos) << parsed.err;
        EXPECT_NE(parsed.err.find(c.message), std::string::npos) << parsed.err;
        EXPECT_NE(parsed.err.find("Usage: korvand-sim"), std::string::npos) << parsed.err;
    }
}

}  // namespace
}  // namespace korvand::sim
