/*
 * Turns the simulator's arguments into a CommandLine. Validators check the text of each value and
 * rewrite it in plain decimal, and CLI11 then stores it through references into the options or
 * into a LoadWords. Rules that involve several options wait until everything is parsed, when
 * ChooseLoad() and CheckTogether() run. Both they and the parser report by throwing, and one
 * handler in ParseCommandLine() turns that into the messages and the exit status.
 */
#include "command_line.h"

#include <CLI/CLI.hpp>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>

namespace korvand::sim {

namespace {

constexpr const char* Description =
    "A power device on a pseudo-terminal. Prints the line's path first (and again each time it\n"
    "comes back after a vanish), then runs until SIGINT or SIGTERM, or until it hangs up for\n"
    "good (--vanish-after without --vanish-for).";

// The example's numbers: 0.002 Ah is 7.2 coulombs, of which 80 percent or 5.76 are missing at a
// charge of 0.2, so 2 A needs at least 2.9 s.
constexpr const char* Battery =
    "a 12 V lead-acid battery: the supply charges it (never discharges it); its voltage rises\n"
    "from 11.8 V as it fills, steeply near full. One that charges in seconds at 14.4 V and 2 A\n"
    "(steps 144 and 20 at the default 0.1 per step):\n"
    "  korvand-sim --load battery --capacity 0.002 --internal-ohms 0.5 --charge 0.2";

constexpr const char* Signals =
    "signals:\n"
    "  SIGUSR2                 pulls the cable: the line hangs up now (and a timed cycle stops);\n"
    "                          the next SIGUSR2 plugs it back in, on a new pseudo-terminal";

// The checks below read each value strictly, then leave its plain decimal text for CLI11 to
// convert: its own reading takes "010" as octal and "nan" as a number.

/// A number from low to high, as strtod reads it.
CLI::Validator Decimal(double low, double high) {
    // CLI11 takes an empty result as accepted and other text as the error message. The text comes
    // by reference, so the rewritten form is what gets converted.
    const auto check = [low, high](std::string& text) -> std::string {
        // strtod sets errno on a range error but does not clear it on success, so an old value
        // would be mistaken for one.
        errno = 0;
        char* end = nullptr;
        const double value = std::strtod(text.c_str(), &end);
        // The end pointer rejects trailing characters such as in "5x", and isfinite rejects "nan"
        // and "inf", which strtod reads as numbers.
        if (text.empty() || end != text.c_str() + text.size() || errno == ERANGE ||
            !std::isfinite(value) || value < low || value > high) {
            // Only the two bounds go through the fixed buffer; the user's text, of any length, is
            // appended as a string.
            char range[64];
            std::snprintf(range, sizeof range, "not a number from %g to %g: '", low, high);
            return range + text + "'";
        }
        // 17 significant digits restore the same double when read again. Hexadecimal input is
        // turned into decimal: "0x10" becomes "16".
        char exact[32];
        std::snprintf(exact, sizeof exact, "%.17g", value);
        text = exact;
        return {};
    };
    return {check, ""};
}

/// A whole number from 0 to high, in decimal digits only.
CLI::Validator Whole(unsigned long high) {
    const auto check = [high](std::string& text) -> std::string {
        errno = 0;
        char* end = nullptr;
        const unsigned long value = std::strtoul(text.c_str(), &end, 10);
        // The digit check is needed besides strtoul, which also takes leading spaces and signs and
        // would turn "-1" into a huge number.
        if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos ||
            end != text.c_str() + text.size() || errno == ERANGE || value > high) {
            return "not a whole number from 0 to " + std::to_string(high) + ": '" + text + "'";
        }
        // Drops leading zeros, so "010" arrives as "10" and stays ten.
        text = std::to_string(value);
        return {};
    };
    return {check, ""};
}

// An empty path would otherwise pass unnoticed, since Cable takes an empty link as no link wanted.
const CLI::Validator NotEmpty(
    [](const std::string& text) { return text.empty() ? std::string("needs a path") : ""; }, "");

// Rounds to the nearest millisecond: 0.0016 s becomes 2 ms, and 0.0004 s becomes 0. The options'
// limit of 1e6 seconds keeps the result far inside the range.
std::chrono::milliseconds Milliseconds(double seconds) {
    return std::chrono::milliseconds(std::llround(seconds * 1000.0));
}

/// The load options as given; nullopt where an option was not.
struct LoadWords {
    std::string kind = "resistor";  // resistor, battery, or a number of ohms
    // Kept apart from the options until parsing ends, because the load kind may come after its
    // values on the command line.
    std::optional<double> ohms;
    std::optional<double> capacity;
    std::optional<double> internalOhms;
    std::optional<double> charge;
};

/// --load: resistor, battery, or a number of ohms as before there was a choice.
CLI::Validator LoadKind() {
    // Captured by value below, since the returned validator outlives this call.
    const CLI::Validator ohms = Decimal(0.0, 1e9);
    const auto check = [ohms](std::string& text) -> std::string {
        if (text == "resistor" || text == "battery") {
            return {};
        }
        // On success this call has also rewritten the text as plain decimal, which ChooseLoad()
        // reads later.
        if (ohms(text).empty()) {
            return {};
        }
        // Replaces the number check's own message, which would not mention the two words that are
        // allowed here.
        return "not resistor, battery or a number of ohms from 0 to 1e+09: '" + text + "'";
    };
    return {check, ""};
}

/// Puts the load the options describe into options; throws CLI::ValidationError for options
/// that do not go together or a value of 0.
void ChooseLoad(const LoadWords& words, SimOptions& options) {
    // Throws only if the option was given, which is why the values are optionals and not plain
    // numbers with defaults.
    const auto refuse = [](const char* name, const std::optional<double>& value,
                           const char* reason) {
        if (value) {
            throw CLI::ValidationError(name, reason);
        }
    };
    if (words.kind == "battery") {
        refuse("--ohms", words.ohms, "not for --load battery (its own is --internal-ohms)");
        if (!words.capacity) {
            throw CLI::ValidationError("--load battery", "needs --capacity");
        }
        if (!words.internalOhms) {
            throw CLI::ValidationError("--load battery", "needs --internal-ohms");
        }
        // The range check on the option lets 0 through, as its bounds are inclusive; capacity and
        // resistance are both divided by later, so 0 stops here.
        if (*words.capacity <= 0.0) {
            throw CLI::ValidationError("--capacity", "must be above 0 ampere-hours");
        }
        if (*words.internalOhms <= 0.0) {
            throw CLI::ValidationError("--internal-ohms", "must be above 0 ohms");
        }
        BatterySettings battery;
        battery.capacityAh = *words.capacity;
        battery.internalOhms = *words.internalOhms;
        // Without --charge the default of BatterySettings stays.
        battery.charge = words.charge.value_or(battery.charge);
        options.battery = battery;
        return;
    }
    const char* onlyBattery = "only goes with --load battery";
    // Reached for a resistor by name and for a plain number of ohms; both refuse the battery's
    // options.
    refuse("--capacity", words.capacity, onlyBattery);
    refuse("--internal-ohms", words.internalOhms, onlyBattery);
    refuse("--charge", words.charge, onlyBattery);
    if (words.kind == "resistor") {
        options.loadOhms = words.ohms.value_or(options.loadOhms);
        if (options.loadOhms <= 0.0) {
            throw CLI::ValidationError("--ohms", "must be above 0 ohms");
        }
        return;
    }
    // Refused even when both values agree, so --load 8 --ohms 8 is an error.
    refuse("--ohms", words.ohms, "not with --load OHMS: give the ohms once");
    options.loadOhms = std::strtod(words.kind.c_str(), nullptr);  // checked by LoadKind
    if (options.loadOhms <= 0.0) {
        throw CLI::ValidationError("--load", "must be above 0 ohms");
    }
}

/// The rules between options, which no single value breaks; throws CLI::ValidationError.
void CheckTogether(const SimOptions& options) {
    // A time to stay away means nothing without a hang-up to apply it to.
    if (options.vanishFor && !options.vanishAfter && !options.vanishEvery) {
        throw CLI::ValidationError("--vanish-for", "needs --vanish-after or --vanish-every");
    }
    // CheckVanishTimings() keeps the same rules for options built in code. Here they name the
    // command-line options, and both places must change together.
    if (options.vanishEvery) {
        if (!options.vanishFor) {
            throw CLI::ValidationError("--vanish-every", "needs --vanish-for");
        }
        // Compared after rounding to milliseconds, so 2.0004 against 2 is 2000 against 2000 and is
        // refused.
        if (*options.vanishEvery <= *options.vanishFor) {
            throw CLI::ValidationError("--vanish-every", "must be longer than --vanish-for");
        }
    }
}

}  // namespace

CommandLine ParseCommandLine(int argc, const char* const* argv) {
    CommandLine command;
    // CLI11 writes through references into this object while parsing, so options not given keep
    // the defaults of SimOptions.
    SimOptions& options = command.options;

    CLI::App app(Description, "korvand-sim");
    app.get_formatter()->column_width(26);
    app.set_help_flag("-h,--help", "this text");
    app.set_version_flag("--version", "korvand-sim " KORVAND_VERSION, "the version");
    app.footer(std::string(Battery) + "\n\n" + Signals);

    app.add_option("--link", options.link, "also put a symbolic link to the line at PATH")
        ->type_name("PATH")
        ->check(NotEmpty);
    // Without the override a value such as --log=false is not accepted; the flag can only switch
    // on.
    app.add_flag("--log", command.log, "one line on standard output per frame received and sent")
        ->disable_flag_override();
    app.add_option("--volts-per-step", options.voltsPerStep,
                   "output voltage limit per voltage step (default 0.1)")
        ->type_name("X")
        ->transform(Decimal(0.0, 1000.0));
    app.add_option("--amps-per-step", options.ampsPerStep,
                   "output current limit per current step (default 0.1)")
        ->type_name("X")
        ->transform(Decimal(0.0, 1000.0));
    // Must stay alive until parse() has run, because the callbacks below write into it.
    LoadWords load;
    const std::string loads = "load";
    app.add_option("--load", load.kind,
                   "what the output drives: resistor (--ohms), battery (--capacity,\n"
                   "--internal-ohms, --charge), or a resistor of OHMS (default resistor)")
        ->type_name("KIND|OHMS")
        ->transform(LoadKind())
        ->group(loads);
    // value refers to a member of load, so the stored callback still has a valid target after this
    // helper returns.
    const auto loadValue = [&app, &loads](const char* name, const char* unit,
                                          std::optional<double>& value, double high,
                                          const char* description) {
        app.add_option_function<double>(
               name, [&value](double given) { value = given; }, description)
            ->type_name(unit)
            ->transform(Decimal(0.0, high))
            ->group(loads);
    };
    // The range includes 0 although the help says above 0; ChooseLoad() refuses it, with a message
    // of its own.
    loadValue("--ohms", "R", load.ohms, 1e9, "the resistor's ohms, above 0 (default 10)");
    loadValue("--capacity", "AH", load.capacity, 1e6,
              "the battery's capacity in ampere-hours, above 0");
    loadValue("--internal-ohms", "R", load.internalOhms, 1e9,
              "the battery's internal resistance in ohms, above 0");
    loadValue("--charge", "FRACTION", load.charge, 1.0,
              "the battery's state of charge at start, 0 to 1 (default 0.2)");

    const std::string faults = "faults";
    app.add_option_function<unsigned long>(
           "--split-ms",
           [&options](unsigned long ms) { options.splitReadings = std::chrono::milliseconds(ms); },
           "write each reading in two pieces N ms apart")
        ->type_name("N")
        ->transform(Whole(60'000))
        ->group(faults);
    app.add_option("--corrupt-every", options.corruptEvery,
                   "flip the checksum of every K-th reading")
        ->type_name("K")
        ->transform(Whole(1'000'000))
        ->group(faults);
    app.add_option("--garbage", options.garbageBytes,
                   "N random bytes (never 0x33) before every reading")
        ->type_name("N")
        ->transform(Whole(4096))
        ->group(faults);
    app.add_flag("--silent", options.silent, "never answer polls")
        ->disable_flag_override()
        ->group(faults);
    // Like loadValue, but converts the seconds to whole milliseconds. An option not given leaves
    // its time empty, which Cable reads as not planned.
    const auto seconds = [&app, &faults](const char* name, const char* unit,
                                         std::optional<std::chrono::milliseconds>& time,
                                         const char* description) {
        app.add_option_function<double>(
               name, [&time](double value) { time = Milliseconds(value); }, description)
            ->type_name(unit)
            ->transform(Decimal(0.0, 1e6))
            ->group(faults);
    };
    seconds("--vanish-after", "S", options.vanishAfter,
            "hang up the line S seconds after start, then exit");
    seconds("--vanish-for", "S", options.vanishFor,
            "... and come back S seconds later on a new pseudo-terminal\n"
            "(--link then points at it), instead of exiting");
    seconds("--vanish-every", "T", options.vanishEvery,
            "vanish again every T seconds (T above S; the first time at\n"
            "--vanish-after, else at T), each time for S seconds");

    try {
        // The two checks after the parse throw CLI::ValidationError, which is a ParseError, so
        // they end in the same handler as a mistyped option.
        app.parse(argc, argv);
        ChooseLoad(load, options);
        CheckTogether(options);
    } catch (const CLI::ParseError& error) {
        // CLI11 reports --help and --version by throwing as well, with exit code 0; exit() prints
        // their text and returns that code.
        if (error.get_exit_code() == 0) {
            command.exitNow = app.exit(error);  // --help, --version
        } else {
            // Errors and the help that follows them go to standard error, since standard output is
            // where the line's path is printed. The status is 2 whatever code CLI11 gives the
            // error.
            std::cerr << "korvand-sim: " << error.what() << "\n" << app.help();
            command.exitNow = 2;
        }
    }
    return command;
}

}  // namespace korvand::sim
