// korvandctl: reads and sets the power device from scripts, over the panel's port and frames or
// through a SCPI server that holds the port.

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <exception>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>

#include "link.h"
#include "output.h"
#include "port.h"
#include "port_error.h"
#include "protection.h"
#include "reading_text.h"
#include "remote_link.h"
#include "scpi_text.h"
#include "sequence_file.h"
#include "sequence_run.h"

namespace {

using korvand::ctl::DeviceLink;
using korvand::ctl::Link;
using korvand::ctl::LinkError;
using korvand::ctl::OutputError;
using korvand::ctl::OutputFile;
using korvand::ctl::PollOutcome;
using korvand::ctl::Reading;
using korvand::ctl::RemoteLink;
using korvand::ctl::ServerAddress;

// Statuses that Run returns and main hands to the shell. The enumeration is unscoped so that its
// values convert to the plain int that the functions here return, beside ExitOutput,
// ExitReaderGone and the 128 + signal values, which are not listed here.
enum ExitStatus : int {
    ExitDone = 0,
    ExitLink = 1,
    ExitUsage = 2,
    ExitSilent = 3,
    // 4 is korvand::ctl::ExitOutput.
    ExitTripped = 5,
};

// How long the device has to answer a poll.
constexpr std::chrono::milliseconds ReadingLimit{1000};

// Help text shown after the option list. It repeats numbers that the code holds elsewhere, such as
// the default port 5025, the exit statuses and ReadingLimit as 1 s, so a change to one of those
// has to be made here as well.
constexpr const char* Footer = R"(Examples:
  korvandctl read
      one reading, e.g. "12.3 V  0.5 A"
  korvandctl --port /dev/ttyUSB0 read --count 50 --interval 100 --csv > run.csv
      50 readings 100 ms apart as CSV: time,volts,amps,raw
  korvandctl set --voltage 120 --current 30
      both set-points (steps 0 to 255), then one reading to confirm
  korvandctl off
      both set-points 0, then one reading to confirm
  korvandctl --remote 192.168.1.20 read --count 10 --json
      the same through the panel's or korvand-scpid's SCPI server, while it holds the port
  korvandctl run charge.csv --ocp 2.5
      the steps of a sequence file, with an over-current limit (korvandctl run --help)

Readings: volts and amps are the device's digits d1 d2 d3 . d4. "raw" is the eight digits as
received, voltage then current, one hex character each ("0123 0456"). A digit above 9 makes the
number unwritable: plain output shows "?" and that row's raw digits ("?[1A23] V"), CSV leaves the
number empty, JSON gives null. --json writes one object per line.

Port names: comN is /dev/ttyS<N-1> on Linux and COMN on Windows; anything else is a device path.
The port is held only while the command runs.

--remote HOST[:PORT] (port 5025 by default; an IPv6 address in brackets) runs the same commands
through a SCPI server over TCP instead of the port; --port and --remote exclude each other.
Output and exit statuses are the same. The server does set as VOLTage:RAW and CURRent:RAW and
off as OUTPut OFF, exactly as the panel's switch does. On the panel, set-points sent while its
output is off are only remembered: the panel sends them when its output is switched on.

Exit status: 0 done, 1 link failure (the port; or the server: refused, unknown host, no answer
within 3 s, closed connection, the device's link down behind it), 2 usage error,
3 no valid reading within 1 s,
4 the output could not be written (a full disk, an I/O error: the message says which),
5 run: a protection limit tripped (the output was switched off),
141 (128 + SIGPIPE) the output's reader has gone, e.g. "| head -1": ends at once, quietly,
128 + the signal's number when interrupted (130 for Ctrl-C).
The port (or the connection) is closed properly in every case.)";

constexpr const char* ReadFooter = R"(Examples:
  korvandctl read
  korvandctl read --count 10 --interval 500 --json
  korvandctl --port /dev/ttyUSB0 read --count 50 --interval 100 --csv > run.csv

Polls keep their cadence; each must be answered within 1 s (exit status 3 otherwise).)";

constexpr const char* SetFooter = R"(Examples:
  korvandctl set --voltage 120 --current 30
  korvandctl set --current 10

Frames go out as the panel sends them, voltage first, 20 ms apart; a poll then confirms that the
device answers, and its reading is printed. With --remote the server gets VOLTage:RAW and
CURRent:RAW; the panel only remembers them while its output is off, and sends them when it is
switched on.)";

constexpr const char* OffFooter = R"(Example:
  korvandctl off

Sends set voltage 0 and set current 0, 20 ms apart; a poll then confirms that the device answers,
and its reading is printed. With --remote the server gets OUTPut OFF and switches the output off
exactly as the panel's switch does.)";

// The limits quoted here for steps, durations and trip readings are plain text, not taken from the
// parser or from LimitGuard, so they have to follow any change there.
constexpr const char* RunFooter = R"(Examples:
  korvandctl run charge.csv
  korvandctl --port /dev/ttyUSB0 run burn_in.csv --repeat 0 --ovp 13 --ocp 1.5
  korvandctl run charge.csv --keep-last --csv > charge-log.csv

The file: a header row naming the columns, then one row a step.
  voltage,current,output,duration_s,until,ramp
  14.4,2.0,on,36000,voltage>14.3,
  13.6,1.0,on,86400,,
voltage, current   set-points in V and A, within steps 0..255 of --volts-per-step and
                   --amps-per-step (0.1 each: 0 to 25.5)
output             on or off (also 1 or 0)
duration_s         how long the step lasts, in seconds (more than 0, at most 30 days)
until              empty, or an end condition: voltage or current, < or >, a value in V or A
                   (current<0.2, voltage>14.3): the step ends early at the second reading
                   after its start that meets it
ramp               jump (or empty): the voltage goes to its set-point at once; ramp: it moves
                   there in a straight line over the step, from the step before's voltage
Numbers are plain decimals (14.4, 0.5). Spaces around fields and CRLF line ends are taken;
blank lines and lines starting with # are skipped. A bad row is an error naming its line
("line 4: voltage "abc" is not a number") and nothing is sent.

A step starts by sending its set-points and switch, the way the panel's switch does: with the
output on both set-points go out, a change while on goes out alone, switching off sends both
set-points 0. After the last step the list repeats (--repeat N; 0: until Ctrl-C); at the end
the output is switched off, or left as the last step has it with --keep-last. A poll every
200 ms; plain output prints each step as it starts and a reading about once a second, --csv a
row per reading (time,repeat,step,volts,amps,raw) with the step lines on stderr.
--ovp and --ocp switch the output off when --trip-readings readings in a row (1 by default)
go over the limit. With --remote the server's own limits are asked too, once a second.

Exit status: 0 every step done, 1 link failure, 2 usage error or a bad file (nothing sent),
3 no valid reading within 1 s (the output switched off), 4 the output could not be written
(the output switched off), 5 a limit tripped (the output switched off), 130 Ctrl-C (128 + the
signal's number; the output switched off).)";

// How read prints a reading. The run command has only a CSV switch, which travels in RunSettings
// instead.
enum class Format { Plain, Csv, Json };

// Set once by the signal handler and not cleared again. The wait in RunRead tests it directly; the
// links and RunSequence get it by reference, so that they can give up a wait of their own.
std::atomic<bool> g_interrupted{false};
// The signal behind the interruption, meaningful only once g_interrupted is true; until then it is
// 0.
std::atomic<int> g_signal{0};

// Only stores to two atomics, because little else may be done inside a signal handler. The number
// goes first, so that code which sees the flag set also finds the number for its exit status. The
// actual stop happens later, on the normal path, where destructors run.
extern "C" void OnSignal(int number) {
    g_signal.store(number);
    g_interrupted.store(true);
}

// Formats the reading without its newline and adds that in the single write. A failed write throws
// OutputError, which passes through the callers up to Run, closing the link on the way.
void PrintReading(OutputFile& output, const Reading& reading, Format format) {
    std::string line;
    switch (format) {
        case Format::Plain:
            line = korvand::ctl::PlainLine(reading);
            break;
        case Format::Csv:
            line = korvand::ctl::CsvRow(reading);
            break;
        case Format::Json:
            line = korvand::ctl::JsonLine(reading);
            break;
    }
    // One write a reading: a script reading the pipe sees each reading as it comes.
    output.write(line + "\n");
}

// Follows the shell's convention: Ctrl-C is SIGINT, number 2, and gives 130; SIGTERM, number 15,
// gives 143. Call it only after g_interrupted was seen set, otherwise the result is a bare 128.
int InterruptedStatus() { return 128 + g_signal.load(); }

/// Polls once; prints the reading, or says why there is none. Returns the exit status.
int PollAndPrint(DeviceLink& link, OutputFile& output, Format format) {
    Reading reading;
    // A failing link does not show up as an outcome: it throws LinkError, which Run turns into
    // status 1. The reading is used only for PollOutcome::Reading, since the other outcomes bring
    // none.
    switch (link.poll(ReadingLimit, reading, g_interrupted)) {
        case PollOutcome::Reading:
            PrintReading(output, reading, format);
            return ExitDone;
        case PollOutcome::Interrupted:
            return InterruptedStatus();
        case PollOutcome::Silent:
            break;
    }
    // Reached only for a silent device. The message goes to stderr, so CSV or JSON rows on
    // standard output stay free of it.
    std::cerr << "korvandctl: no valid reading from " << link.label() << " within "
              << ReadingLimit.count() << " ms\n";
    return ExitSilent;
}

// Prints up to count readings, one poll each, and stops at the first poll that brings none,
// returning that poll's status. The first poll goes out at once and nothing is waited for after
// the last, so a count of 1 never enters the wait.
int RunRead(DeviceLink& link, OutputFile& output, int count, int intervalMs, Format format) {
    if (format == Format::Csv) {
        // Written before the first poll, so the header is there even when the device then stays
        // silent.
        output.write(korvand::ctl::CsvHeader() + "\n");
    }
    const auto interval = std::chrono::milliseconds(intervalMs);
    // Due time of the current poll. The steady clock is used because setting the system's time
    // must not stretch or shorten the cadence.
    auto nextPoll = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) {
        if (i > 0) {
            // Polls keep their cadence; after an answer later than that the next poll goes at
            // once, and the cadence goes on from there rather than catching up in a burst.
            nextPoll = std::max(nextPoll + interval, std::chrono::steady_clock::now());
            // Example with an interval of 200 ms: polls are due at 0, 200 and 400. If the answer
            // to the first takes 350 ms, the second is due at max(200, 350) = 350 and the third at
            // 550. With an interval of 0 the due time is already reached, so this loop is skipped
            // and an interruption is left for link.poll to notice.
            while (std::chrono::steady_clock::now() < nextPoll) {
                if (g_interrupted.load()) {
                    return InterruptedStatus();
                }
                // Nobody will read the next reading: end now, not at the next write.
                if (output.readerGone()) {
                    return korvand::ctl::ExitReaderGone;
                }
                // Sleeps in slices of at most 20 ms, so a signal or a closed pipe is noticed soon
                // even when the interval is a whole day. The last slice is only the time left;
                // should that have just passed, the negative duration makes sleep_for return at
                // once. The template argument is spelled out because the two durations have
                // different types.
                std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
                    std::chrono::milliseconds(20), nextPoll - std::chrono::steady_clock::now()));
            }
        }
        // Any status but ExitDone ends the command here, so a silent device is not polled count
        // times over, each time waiting out the full limit.
        const int status = PollAndPrint(link, output, format);
        if (status != ExitDone) {
            return status;
        }
    }
    return ExitDone;
}

int RunFile(DeviceLink& link, OutputFile& output, const korvand::ctl::RunSettings& settings) {
    // Takes the lines that RunSequence reports about the run and sends them to stderr, apart from
    // what it writes to output.
    const std::function<void(const std::string&)> note = [](const std::string& line) {
        std::cerr << line << "\n";
    };
    // Translates the way the run ended into an exit status. Link and output failures are not among
    // the cases, because they arrive in Run as exceptions.
    switch (korvand::ctl::RunSequence(link, output, note, settings, ReadingLimit, g_interrupted)) {
        case korvand::ctl::RunEnd::Completed:
            return ExitDone;
        case korvand::ctl::RunEnd::Interrupted:
            return InterruptedStatus();
        case korvand::ctl::RunEnd::Tripped:
            return ExitTripped;
        case korvand::ctl::RunEnd::ReaderGone:
            return korvand::ctl::ExitReaderGone;
        case korvand::ctl::RunEnd::Silent:
            break;
    }
    std::cerr << "korvandctl: no valid reading from " << link.label() << " within "
              << ReadingLimit.count() << " ms\n";
    return ExitSilent;
}

// Keeps an option that was not given apart from one given as 0: without --voltage the result is
// empty, while --voltage 0 yields the step 0. The cast loses nothing, as the option's range check
// has already held the value to 0 to 255.
std::optional<std::uint8_t> Step(const CLI::Option* option, int value) {
    return option->count() ? std::optional<std::uint8_t>(static_cast<std::uint8_t>(value))
                           : std::nullopt;
}

/// The serial port, or the SCPI server when an address is given. Throws LinkError.
std::unique_ptr<DeviceLink> OpenDevice(const std::string& portName,
                                       const std::optional<ServerAddress>& server) {
    // The presence of an address decides, not the port name, since portName holds the default even
    // when --port was not given. RemoteLink gets the interrupt flag already here because
    // connecting can take time, and a signal has to be able to end that wait.
    if (server) {
        return std::make_unique<RemoteLink>(*server, g_interrupted);
    }
    return std::make_unique<Link>(portName);
}

// Returns the status as well as printing, so that a check can leave Run in one statement.
int UsageError(const std::string& message) {
    std::cerr << "korvandctl: " << message << "\nRun 'korvandctl --help' for usage.\n";
    return ExitUsage;
}

/// Says why the output failed, unless its reader has gone; returns the exit status.
int OutputFailed(const OutputError& error) {
    // An empty message stands for a closed pipe, which ends the program without a word.
    const korvand::ctl::OutputFailure failure = korvand::ctl::DescribeOutputFailure(error);
    if (!failure.message.empty()) {
        std::cerr << failure.message << "\n";
    }
    return failure.status;
}

// Works in a fixed order: declare the options, parse them, check everything that can be checked
// without the device, install the signal handlers, and only then open the link and run the
// command. A usage error therefore returns before anything is opened or sent. Only an OutputError
// from writing the help leaves this function as an exception; main catches it.
int Run(int argc, char** argv, OutputFile& output) {
    CLI::App app(
        "Reads and sets the Korvand v1 power device over its serial line or a SCPI server.",
        "korvandctl");
    app.footer(Footer);
    // The command is checked after parsing: a required one would hide a misspelt command
    // behind "a subcommand is required".
    app.require_subcommand(0, 1);
    // --port is taken before or after the command.
    app.fallthrough();

    // CLI11 keeps references to the variables bound below and fills them during parse, so they
    // have to live until then. An option that is not given leaves its variable at the initial
    // value, which serves as the default.
    std::string portName = korvand::DefaultPortName;
    CLI::Option* portOption =
        app.add_option("--port", portName, "serial port (default com1; Linux: /dev/ttyS0)")
            ->type_name("NAME");
    std::string remote;
    app.add_option("--remote", remote,
                   "through the SCPI server at HOST[:PORT] (port default 5025) instead of a port")
        ->type_name("HOST[:PORT]")
        ->excludes(portOption);

    CLI::App* read = app.add_subcommand("read", "read the measured voltage and current");
    int count = 1;
    int intervalMs = 200;
    bool csv = false;
    bool json = false;
    // The range check runs while parsing, so a bad number ends as a usage error. Clearing the
    // validator's description keeps the range out of the option's help line, as for the other
    // checks below.
    read->add_option("--count", count, "number of readings (default 1)")
        ->type_name("N")
        ->check(CLI::Range(1, 100'000'000).description(""));
    read->add_option("--interval", intervalMs,
                     "milliseconds from one poll to the next (default 200)")
        ->type_name("MS")
        ->check(CLI::Range(0, 86'400'000).description(""));
    // The pointer is kept so that --json can exclude this flag; with that, at most one of csv and
    // json is true after parsing.
    CLI::Option* csvFlag = read->add_flag("--csv", csv, "CSV: a header, then one row a reading");
    read->add_flag("--json", json, "JSON: one object a line")->excludes(csvFlag);

    CLI::App* set = app.add_subcommand("set", "send the set-points, then confirm with a reading");
    // This 0 is not a default that gets sent: whether a set-point goes out depends on the option's
    // count, through Step.
    int voltage = 0;
    int current = 0;
    CLI::Option* voltageOption =
        set->add_option("--voltage", voltage, "voltage set-point, 0 to 255")
            ->type_name("STEP")
            ->check(CLI::Range(0, 255).description(""));
    CLI::Option* currentOption =
        set->add_option("--current", current, "current set-point, 0 to 255")
            ->type_name("STEP")
            ->check(CLI::Range(0, 255).description(""));

    CLI::App* off = app.add_subcommand("off", "set both set-points to 0, then confirm");

    CLI::App* run = app.add_subcommand("run", "run the steps of a sequence file");
    std::string file;
    // 0 is let through by the range check below and means that the passes go on until a signal
    // ends the run.
    int repeats = 1;
    bool keepLast = false;
    bool runCsv = false;
    double overVoltage = 0.0;
    double overCurrent = 0.0;
    int tripReadings = 1;
    korvand::Scale scale;
    // Required only once run has been chosen, so the other commands work without a file.
    run->add_option("FILE.csv", file, "the sequence file")->required()->type_name("");
    run->add_option("--repeat", repeats, "passes through the steps (default 1; 0: until Ctrl-C)")
        ->type_name("N")
        ->check(CLI::Range(0, 1'000'000).description(""));
    run->add_flag("--keep-last", keepLast,
                  "leave the last step's set-points and switch at the end (default: off)");
    run->add_flag("--csv", runCsv, "CSV: a header, then one row a reading");
    // The option itself is kept because 0 is an allowed limit: overVoltage being 0.0 cannot tell a
    // limit of 0 V from no limit at all. The same holds for the current limit.
    CLI::Option* ovpOption =
        run->add_option("--ovp", overVoltage, "over-voltage limit in V: the output goes off")
            ->type_name("VOLTS")
            ->check(CLI::Range(0.0, korvand::LimitGuard::MaxLevel).description(""));
    CLI::Option* ocpOption =
        run->add_option("--ocp", overCurrent, "over-current limit in A: the output goes off")
            ->type_name("AMPS")
            ->check(CLI::Range(0.0, korvand::LimitGuard::MaxLevel).description(""));
    run->add_option("--trip-readings", tripReadings,
                    "readings in a row over a limit that trip it (1 to 10, default 1)")
        ->type_name("K")
        ->check(
            CLI::Range(korvand::LimitGuard::MinTripReadings, korvand::LimitGuard::MaxTripReadings)
                .description(""));
    run->add_option("--volts-per-step", scale.voltsPerStep, "what a voltage step is (default 0.1)")
        ->type_name("V")
        ->check(CLI::PositiveNumber.description(""));
    run->add_option("--amps-per-step", scale.ampsPerStep, "what a current step is (default 0.1)")
        ->type_name("A")
        ->check(CLI::PositiveNumber.description(""));

    read->footer(ReadFooter);
    set->footer(SetFooter);
    off->footer(OffFooter);
    run->footer(RunFooter);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // CLI11 reports a request for help as an exception too, one with exit code 0; real parse
        // errors carry another code.
        if (error.get_exit_code() == 0) {
            // --help, written and checked as every other output.
            std::ostringstream help;
            // The help is gathered in a string first, so that it goes out through output.write and
            // a full disk or closed pipe is noticed like with readings.
            const int status = app.exit(error, help, std::cerr);
            output.write(help.str());
            return status;
        }
        // CLI11's own exit code is dropped here, so that every parse error ends with status 2.
        return UsageError(error.what());
    }
    // Neither option is marked as required because either one alone is enough; only the lack of
    // both is an error.
    if (set->parsed() && voltageOption->count() == 0 && currentOption->count() == 0) {
        return UsageError("set: give --voltage, --current or both");
    }
    std::optional<ServerAddress> server;
    // Asks whether the option was given rather than looking at its text, so whatever was given has
    // to pass ParseServerAddress. Without it, server stays empty and OpenDevice takes the serial
    // port.
    if (app.count("--remote") != 0) {
        server = korvand::ctl::ParseServerAddress(remote);
        if (!server) {
            return UsageError("--remote: '" + remote +
                              "' is not HOST or HOST:PORT with a port from 1 to 65535");
        }
    }
    // With no more than one subcommand allowed, exactly one is parsed beyond this point. The
    // branches below rely on it: what is not read, run or set must be off.
    if (!read->parsed() && !set->parsed() && !off->parsed() && !run->parsed()) {
        return UsageError("give a command: read, set, off or run");
    }
    // Filled only for run; the other commands do not use it.
    korvand::ctl::RunSettings runSettings;
    if (run->parsed()) {
        // The whole file is checked before the device is reached: a bad row sends nothing.
        std::string reason;
        const std::optional<std::string> text = korvand::ReadSequenceText(file, reason);
        if (!text) {
            std::cerr << "korvandctl: cannot read " << file << ": " << reason << "\n";
            return ExitUsage;
        }
        // The scale has to be final here, with --volts-per-step and --amps-per-step already
        // parsed, because the file gives volts and amps that are checked against the range of
        // steps.
        korvand::SequenceFileResult parsed = korvand::ParseSequenceFile(*text, scale);
        if (parsed.error) {
            std::cerr << "korvandctl: " << file << ": " << parsed.error->text() << "\n";
            return ExitUsage;
        }
        // The steps are moved out of the parse result, which must not be used for them afterwards.
        runSettings.program = {
            std::move(parsed.steps), repeats,
            keepLast ? korvand::AtTheEnd::KeepLast : korvand::AtTheEnd::OutputOff};
        runSettings.scale = scale;
        runSettings.csv = runCsv;
        // Each limit is set only when its option was given, so that leaving it out differs from a
        // limit of 0.
        if (ovpOption->count() != 0) runSettings.overVoltage = overVoltage;
        if (ocpOption->count() != 0) runSettings.overCurrent = overCurrent;
        runSettings.tripReadings = tripReadings;
    }

    // Ending through the normal path closes the port properly, which also lifts its exclusive
    // mode; a killed process would leave a pseudo-terminal exclusive while others hold it open.
    // Both are standard signals, so setting their handlers cannot fail.
    static_cast<void>(std::signal(SIGINT, OnSignal));
    // Gives a plain kill the same orderly end as Ctrl-C, with status 143 instead of 130.
    static_cast<void>(std::signal(SIGTERM, OnSignal));

    try {
        // Owned by this block, so the link is destroyed on every way out: after a return value has
        // been worked out, and before the body of a handler below runs.
        const std::unique_ptr<DeviceLink> link = OpenDevice(portName, server);
        if (read->parsed()) {
            const Format format = csv ? Format::Csv : json ? Format::Json : Format::Plain;
            return RunRead(*link, output, count, intervalMs, format);
        }
        if (run->parsed()) {
            return RunFile(*link, output, runSettings);
        }
        if (set->parsed()) {
            // An option that was not given travels as an empty value: set --current 10 passes no
            // voltage and the current step 10, so the voltage set-point is left out rather than
            // sent as 0.
            link->setPoints(Step(voltageOption, voltage), Step(currentOption, current));
        } else {
            link->off();
        }
        // Shared by set and off: one poll shows that the device still answers. If it does not, the
        // status is 3 although the set-points have already gone out.
        return PollAndPrint(*link, output, Format::Plain);
    } catch (const LinkError& error) {
        // A signal ends a wait for a connection early, and the wait then looks like a timeout.
        if (g_interrupted.load()) {
            // The signal's status wins over the link's message, so Ctrl-C during a connection
            // attempt gives 130, not 1.
            return InterruptedStatus();
        }
        std::cerr << "korvandctl: " << error.what() << "\n";
        return ExitLink;
    } catch (const OutputError& error) {
        // The link has been closed by now, on the way here.
        return OutputFailed(error);
    } catch (const std::exception& error) {
        // Out of memory or no thread for the worker: the link could not be run either.
        std::cerr << "korvandctl: " << error.what() << "\n";
        // This handler has to stay last: OutputError derives from std::exception, so an earlier
        // place would catch it and lose its own status.
        return ExitLink;
    }
}

}  // namespace

// Holds the standard descriptors before anything else can take their numbers, then creates the
// output, which also makes a closed pipe fail a write instead of ending the process. The output
// outlives Run, so the link is closed before the output is.
int main(int argc, char** argv) {
    korvand::UseUtf8Console();
    korvand::ctl::HoldStandardDescriptors();
    OutputFile output = OutputFile::Standard();
    int status = ExitDone;
    try {
        status = Run(argc, argv, output);
    } catch (const OutputError& error) {
        status = OutputFailed(error);  // writing the help
    }
    // After a failed write the output is not closed explicitly, as that could report the same
    // trouble a second time; its destructor takes care of the descriptor.
    if (status == korvand::ctl::ExitOutput || status == korvand::ctl::ExitReaderGone) {
        return status;  // said once already, or quietly
    }
    // What the system still held may fail only now; an earlier failure keeps its status.
    try {
        output.close();
    } catch (const OutputError& error) {
        const int closeStatus = OutputFailed(error);
        // Only success is replaced: a full disk found on closing turns 0 into 4, while a silent
        // device keeps its 3 and the close failure merely adds its message.
        if (status == ExitDone) {
            status = closeStatus;
        }
    }
    return status;
}
