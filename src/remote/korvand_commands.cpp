/*
 * Builds the table of SCPI headers through which a remote client drives and reads the panel. A
 * row's handler checks the number of parameters, turns them into a step, a level or a switch
 * state, and then acts on the instrument, the session or the programs, or fills in the reply.
 * Errors take two routes. A command refused before it acts sets call.error, and the helpers that
 * read parameters return nothing, so the handler stops there. A command that ran without the
 * device, or a query with no valid reading, reports to the session directly, and the query still
 * gets a placeholder reply.
 */
#include "korvand_commands.h"

#include <cmath>
#include <cstdio>
#include <optional>
#include <string_view>
#include <utility>

#include "reading_value.h"
#include "scpi_session.h"

namespace korvand::scpi {

namespace {

// What MIN and MAX mean for a step. Numbers do not pass through these two: ToStep leaves their
// range to NearestStep, so both must agree on 0..255.
constexpr int MinStep = 0;
constexpr int MaxStep = 255;

// The number of parameters a unit must have; the error queued when it has not.
bool Arity(Call& call, std::size_t count) {
    // Callers read parameters[0] only after this returned true; with an empty list that would be
    // out of bounds. For a count of 1, two parameters give ParameterNotAllowed and none gives
    // MissingParameter.
    if (call.unit.parameters.size() > count) {
        call.error = ParameterNotAllowed;
        return false;
    }
    if (call.unit.parameters.size() < count) {
        call.error = MissingParameter;
        return false;
    }
    return true;
}

// The multiplier of a unit suffix for a quantity whose unit is unit ("V", "A"): none or the
// unit itself 1, with a milli, micro or kilo prefix; nullopt for any other suffix.
std::optional<double> SuffixMultiplier(const std::string& suffix, std::string_view unit) {
    // The comparison is exact, so the suffix has to arrive in upper case.
    if (suffix.empty() || suffix == unit) return 1.0;
    // The suffix is not empty here, so substr(1) and front() are valid. "MV" for the unit "V" is
    // one letter longer and ends in "V", so its M gives 1e-3 and 2500 MV is 2.5 V.
    if (suffix.size() != unit.size() + 1 || suffix.substr(1) != unit) return std::nullopt;
    switch (suffix.front()) {
        case 'M':
            // M is milli here, never mega.
            return 1e-3;
        case 'U':
            return 1e-6;
        case 'K':
            return 1e3;
        default:
            return std::nullopt;
    }
}

// MIN, MAX and DEF as steps; nullopt (with the error set) for any other mnemonic or a string.
std::optional<int> SpecialStep(Call& call, const Parameter& parameter) {
    if (parameter.kind == Parameter::Kind::String) {
        call.error = DataTypeError;
    } else if (parameter.text == "MIN" || parameter.text == "MINIMUM" || parameter.text == "DEF" ||
               parameter.text == "DEFAULT") {
        // DEF is the bottom for a set-point, the same 0 that *RST sets; for a protection level
        // LevelOf makes it the top.
        return MinStep;
    } else if (parameter.text == "MAX" || parameter.text == "MAXIMUM") {
        return MaxStep;
    } else {
        call.error = IllegalParameterValue;
    }
    // Both error branches end here, with call.error already set.
    return std::nullopt;
}

// The one place where a number becomes a step, shared by set-points in volts or amps, raw steps
// and register values. An empty result from NearestStep is reported as out of range, so the
// callers need no range check of their own.
std::optional<int> ToStep(Call& call, double value, double perStep) {
    const std::optional<int> step = NearestStep(value, perStep);
    if (!step) call.error = DataOutOfRange;
    return step;
}

// A set-point in the quantity's unit (volts, amps) as a step of perStep.
std::optional<int> StepOf(Call& call, double perStep, std::string_view unit) {
    if (!Arity(call, 1)) return std::nullopt;
    const Parameter& parameter = call.unit.parameters[0];
    // MIN, MAX and DEF are steps already, so they skip the suffix and the scale.
    if (parameter.kind != Parameter::Kind::Number) return SpecialStep(call, parameter);
    const std::optional<double> multiplier = SuffixMultiplier(parameter.suffix, unit);
    if (!multiplier) {
        call.error = InvalidSuffix;
        return std::nullopt;
    }
    // The prefix is applied first, so 500 MV reaches ToStep as 0.5 and is measured against volts
    // per step.
    return ToStep(call, parameter.number * *multiplier, perStep);
}

// A step given as it is, 0..255.
std::optional<int> RawStep(Call& call) {
    if (!Arity(call, 1)) return std::nullopt;
    const Parameter& parameter = call.unit.parameters[0];
    if (parameter.kind != Parameter::Kind::Number) return SpecialStep(call, parameter);
    // A raw step has no unit, so even "V" is refused.
    if (!parameter.suffix.empty()) {
        call.error = InvalidSuffix;
        return std::nullopt;
    }
    // With 1.0 per step the number is its own step.
    return ToStep(call, parameter.number, 1.0);
}

std::optional<bool> Boolean(Call& call) {
    if (!Arity(call, 1)) return std::nullopt;
    const Parameter& parameter = call.unit.parameters[0];
    if (parameter.kind == Parameter::Kind::Mnemonic) {
        if (parameter.text == "ON") return true;
        if (parameter.text == "OFF") return false;
    } else if (parameter.kind == Parameter::Kind::Number && parameter.suffix.empty()) {
        // Rounded before the test, as SCPI does for a numeric Boolean: 0.4 becomes 0 and is off,
        // 0.5 becomes 1 and is on, and -1 is on too.
        return std::round(parameter.number) != 0.0;
    }
    // Strings, words other than ON and OFF, and numbers with a suffix all end here; only the
    // string counts as a wrong type.
    call.error = parameter.kind == Parameter::Kind::String ? DataTypeError : IllegalParameterValue;
    return std::nullopt;
}

// A register value 0..255 for *ESE and *SRE.
std::optional<std::uint8_t> RegisterValue(Call& call) {
    // Going through RawStep, the registers also take MIN, MAX and DEF: *SRE MAX sets 255. The cast
    // below relies on the result being within 0..255.
    const std::optional<int> value = RawStep(call);
    if (!value) return std::nullopt;
    return static_cast<std::uint8_t>(*value);
}

// A protection level in the quantity's unit: 0..999.9, MIN 0, MAX and DEF the top.
std::optional<double> LevelOf(Call& call, std::string_view unit) {
    // Unlike StepOf, this keeps the level as a plain number and does not round it to a step,
    // because the limit is held against measured values and not against a slider.
    if (!Arity(call, 1)) return std::nullopt;
    const Parameter& parameter = call.unit.parameters[0];
    if (parameter.kind == Parameter::Kind::String) {
        call.error = DataTypeError;
        return std::nullopt;
    }
    if (parameter.kind != Parameter::Kind::Number) {
        if (parameter.text == "MIN" || parameter.text == "MINIMUM") return 0.0;
        // DEF is the top, the limit that trips last.
        if (parameter.text == "MAX" || parameter.text == "MAXIMUM" || parameter.text == "DEF" ||
            parameter.text == "DEFAULT") {
            return LimitGuard::MaxLevel;
        }
        call.error = IllegalParameterValue;
        return std::nullopt;
    }
    const std::optional<double> multiplier = SuffixMultiplier(parameter.suffix, unit);
    if (!multiplier) {
        call.error = InvalidSuffix;
        return std::nullopt;
    }
    const double level = parameter.number * *multiplier;
    // The finite test is needed for NaN, which would pass both comparisons. The prefix counts
    // before the range: 1 KV is 1000 and lies above the top of 999.9.
    if (!std::isfinite(level) || level < 0.0 || level > LimitGuard::MaxLevel) {
        call.error = DataOutOfRange;
        return std::nullopt;
    }
    return level;
}

// The error goes to the session and not into call.error, because the command did take effect. Each
// failing call queues its own error, so *RST can queue one for each of its three commands.
void Run(Call& call, Instrument& instrument, const Command& command) {
    // The state changed as for the operator; the device heard nothing of it.
    if (!instrument.execute(command)) call.session.error(HardwareError);
}

// The reading's value in volts or amps, 9.91E37 with the error when there is none to give.
void Value(Call& call, const Measurement& now, ReadingRow row) {
    // Set before any check, so each early return below still sends a reply and the client is not
    // left waiting for one.
    call.reply = NumberText(NotANumber);
    // Tested before staleness, so a lost link is reported as such even when the last reading is
    // old as well.
    if (!now.linkUp) {
        call.session.error(HardwareError);
        return;
    }
    // No reading yet, a stale one and a digit above 9 all end as an empty value and share one
    // error.
    const std::optional<int> tenths =
        now.digits && !now.stale ? RowTenths(*now.digits, row) : std::nullopt;
    if (!tenths) {
        call.session.error(DataCorruptOrStale);
        return;
    }
    call.reply = TenthsText(*tenths);
}

// The reading's eight digits as received, one hex character each, as a string: "0123 0456";
// "" with the error when there is none to give.
void Digits(Call& call, const Measurement& now) {
    // An empty quoted string, set first for the same reason as in Value.
    call.reply = "\"\"";
    if (!now.linkUp) {
        call.session.error(HardwareError);
        return;
    }
    // Digits above 9 are no error here: they show as A to F, so a client can see what the display
    // sent when the voltage or current query has no number to give.
    if (!now.digits || now.stale) {
        call.session.error(DataCorruptOrStale);
        return;
    }
    static constexpr char Hex[] = "0123456789ABCDEF";
    std::string text = "\"";
    for (std::size_t i = 0; i < now.digits->size(); ++i) {
        if (i == 4) text += ' ';
        // The mask keeps the index within the sixteen characters.
        text += Hex[(*now.digits)[i] & 0x0F];
    }
    call.reply = text + "\"";
}

using Answer = void (*)(Call&, const Measurement&);

// These two fix the row, so that Value fits the Answer signature Fetch and Measure take.
void VoltageValue(Call& call, const Measurement& now) { Value(call, now, ReadingRow::Voltage); }
void CurrentValue(Call& call, const Measurement& now) { Value(call, now, ReadingRow::Current); }

// FETCh: the last reading at once.
Handler Fetch(const Instrument& instrument, Answer answer) {
    // The measurement is taken when the command runs, not when the table is built. The handler
    // refers to the instrument and holds no copy of it.
    return [&instrument, answer](Call& call) {
        if (Arity(call, 0)) answer(call, instrument.measurement());
    };
}

// MEASure: the next reading. While readings are live the unit waits for one newer than those
// seen when it began; stale readings or a lost link are answered at once. Further measurements
// of the same message answer from the reading the first one took.
Handler Measure(const Instrument& instrument, Answer answer) {
    // The handler is written to be run again while it waits. With 41 readings counted, the first
    // pass stores 41 as the mark and asks to wait, and so does each pass that still finds 41. At
    // 42 it notes 42 as the message's reading and answers.
    return [&instrument, answer](Call& call) {
        if (!Arity(call, 0)) return;
        const Measurement now = instrument.measurement();
        std::optional<std::uint64_t>& mark = call.session.waitMark();
        const bool taken = call.session.messageReading() == now.readings;
        // A link lost or readings gone stale during the wait make this false, so the unit answers
        // with the error instead of waiting for a reading that may not come.
        if (now.linkUp && !now.stale && !taken && (!mark || *mark == now.readings)) {
            if (!mark) mark = now.readings;
            call.wait = true;
            return;
        }
        // A second measurement in the same message finds this count unchanged and answers at once,
        // so voltage and current come from the same reading.
        call.session.messageReading() = now.readings;
        answer(call, now);
    };
}

// For replies that take no parameters and cannot fail: the answer function never sees the call,
// and it runs only when no parameter was given.
Handler Query(std::function<std::string()> answer) {
    return [answer = std::move(answer)](Call& call) {
        if (Arity(call, 0)) call.reply = answer();
    };
}

// The headers of one PROTection subtree (the table keeps views of them).
struct ProtectionHeaders {
    std::string_view level, levelQuery, state, stateQuery, tripped, clear;
};

// The views point at string literals, which last as long as the program, so the table may keep
// them.
constexpr ProtectionHeaders VoltageProtection{
    "[SOURce:]VOLTage:PROTection[:LEVel]",  "[SOURce:]VOLTage:PROTection[:LEVel]?",
    "[SOURce:]VOLTage:PROTection:STATe",    "[SOURce:]VOLTage:PROTection:STATe?",
    "[SOURce:]VOLTage:PROTection:TRIPped?", "[SOURce:]VOLTage:PROTection:CLEar"};
constexpr ProtectionHeaders CurrentProtection{
    "[SOURce:]CURRent:PROTection[:LEVel]",  "[SOURce:]CURRent:PROTection[:LEVel]?",
    "[SOURce:]CURRent:PROTection:STATe",    "[SOURce:]CURRent:PROTection:STATe?",
    "[SOURce:]CURRent:PROTection:TRIPped?", "[SOURce:]CURRent:PROTection:CLEar"};

// The PROTection subtree of VOLTage or CURRent. Setting a level switches the limit on, as the
// command line's --ovp and --ocp do; STATe OFF switches it off and keeps the level.
void AddProtection(std::vector<Row>& rows, Instrument& instrument, const ProtectionHeaders& headers,
                   LimitKind kind, std::string_view unit) {
    // The handlers capture by value. Through the reference that would mean copying the instrument
    // itself; the pointer lets them all share the one object.
    Instrument* const device = &instrument;
    rows.push_back({headers.level, [=](Call& call) {
                        // When LevelOf returns nothing its error is set, and the limit stays as it
                        // was, switched on or off.
                        if (const std::optional<double> level = LevelOf(call, unit)) {
                            device->setLimit(kind, {true, *level});
                        }
                    }});
    rows.push_back(
        {headers.levelQuery, Query([=] { return NumberText(device->limit(kind).level); })});
    rows.push_back({headers.state, [=](Call& call) {
                        if (const std::optional<bool> on = Boolean(call)) {
                            // Level and state are set together, so the current setting is read
                            // first to carry the level over. STATe ON therefore brings back the
                            // level that was last set.
                            LimitSetting setting = device->limit(kind);
                            setting.enabled = *on;
                            device->setLimit(kind, setting);
                        }
                    }});
    rows.push_back({headers.stateQuery,
                    Query([=] { return std::string(device->limit(kind).enabled ? "1" : "0"); })});
    rows.push_back({headers.tripped,
                    Query([=] { return std::string(device->tripped(kind) ? "1" : "0"); })});
    rows.push_back({headers.clear, [=](Call& call) {
                        if (Arity(call, 0)) device->clearTrip(kind);
                    }});
}

// Hands a refusal over to the call, code and detail both; without one the call stays as it is and
// the command counts as done.
void Refuse(Call& call, const std::optional<ProgramRefusal>& refusal) {
    if (!refusal) return;
    call.error = refusal->code;
    call.detail = refusal->detail;
}

// PROGram: the panel's sequence. Without programs there is no folder to load from.
void AddPrograms(std::vector<Row>& rows, Programs* programs) {
    rows.push_back({"PROGram:LOAD", [programs](Call& call) {
                        if (!Arity(call, 1)) return;
                        const Parameter& parameter = call.unit.parameters[0];
                        // The type is checked before programs, so a wrong parameter gets the same
                        // error whether or not there is a folder.
                        if (parameter.kind != Parameter::Kind::String) {
                            call.error = DataTypeError;
                        } else if (programs == nullptr) {
                            call.error = SettingsConflict;
                            call.detail = "no sequence folder is served";
                        } else {
                            Refuse(call, programs->load(parameter.text));
                        }
                    }});
    rows.push_back({"PROGram[:SELected]:STATe", [programs](Call& call) {
                        if (!Arity(call, 1)) return;
                        const Parameter& parameter = call.unit.parameters[0];
                        const std::string& word = parameter.text;
                        // The words are compared only for a mnemonic, so the string "RUN" in
                        // quotes is refused as a wrong type.
                        if (parameter.kind != Parameter::Kind::Mnemonic) {
                            call.error = parameter.kind == Parameter::Kind::String
                                             ? DataTypeError
                                             : IllegalParameterValue;
                        } else if (word == "STOP") {
                            // Without programs nothing can be running, so STOP succeeds and does
                            // nothing, in line with the state query, which then answers STOP.
                            if (programs != nullptr) programs->stop();
                        } else if (word != "RUN" && word != "PAUS" && word != "PAUSE") {
                            // Unknown words are refused before programs is looked at, so they
                            // never get the settings conflict.
                            call.error = IllegalParameterValue;
                        } else if (programs == nullptr) {
                            call.error = SettingsConflict;
                            call.detail = "no sequence is loaded";
                        } else {
                            // Only RUN, PAUS and PAUSE get this far, so anything but RUN is a
                            // pause.
                            Refuse(call, word == "RUN" ? programs->run() : programs->pause());
                        }
                    }});
    rows.push_back({"PROGram[:SELected]:STATe?", Query([programs] {
                        // Without programs the state reads as stopped, and the step query below
                        // answers 0 to match.
                        switch (programs != nullptr ? programs->state() : ProgramState::Stopped) {
                            case ProgramState::Running:
                                return std::string("RUN");
                            case ProgramState::Paused:
                                return std::string("PAUS");
                            case ProgramState::Stopped:
                                break;
                        }
                        // Outside the switch, so that each path returns a text.
                        return std::string("STOP");
                    })});
    rows.push_back({"PROGram[:SELected]:STEP?", Query([programs] {
                        return std::to_string(programs != nullptr ? programs->step() : 0);
                    })});
}

}  // namespace

// The four fields *IDN? calls for, separated by commas: maker, model, serial number and version.
// The 0 says there is no serial number. A comma in the version would add a fifth field.
std::string Identity(const std::string& version) { return "Korvand,V1,0," + version; }

std::string NumberText(double value) {
    // Written out because %G would print the exponent with a sign, as 9.91E+37. Infinity takes
    // this way too.
    if (value >= NotANumber) return "9.91E37";
    char text[32];
    // Six significant digits with no trailing zeros: 12.5 stays "12.5", and 1234567 becomes
    // "1.23457E+06". The longest such text fits the buffer easily.
    std::snprintf(text, sizeof text, "%.6G", value);
    return text;
}

CommandTable KorvandCommands(Instrument& instrument, const Scale& scale, std::string version,
                             Programs* programs) {
    // The handlers keep pointers and no copies, so a change to the scale counts from the next
    // command on. Instrument, scale and programs must therefore outlive the table; the version is
    // copied.
    Instrument* const device = &instrument;
    const Scale* const units = &scale;
    const auto setPoint = [device](bool voltage, std::optional<int> step, Call& call) {
        // No step means the parameter was refused and its error is set, so the panel is left
        // alone.
        if (!step) return;
        Run(call, *device, voltage ? Command::SetVoltage(*step) : Command::SetCurrent(*step));
    };
    // In SCPI notation the capitals are a keyword's short form and brackets hold what may be left
    // out, so VOLT 5 and SOURCE:VOLTAGE:LEVEL 5 name the same row.
    std::vector<Row> rows{
        {"*IDN?", Query([version] { return Identity(version); })},
        {"*RST",
         [device](Call& call) {
             if (!Arity(call, 0)) return;
             // Off exactly as the switch does, then nothing remembered.
             Run(call, *device, Command::OutputOff());
             // Set once the output is off, so the zeros replace the remembered set-points that
             // voltageStep and currentStep then report.
             Run(call, *device, Command::SetVoltage(0));
             Run(call, *device, Command::SetCurrent(0));
         }},
        {"*CLS",
         [](Call& call) {
             if (!Arity(call, 0)) return;
             // Clears what has been reported, the queue and the event bits; the enable masks of
             // *ESE and *SRE stay.
             call.session.errors().clear();
             call.session.eventStatus() = 0;
         }},
        {"*ESE",
         [](Call& call) {
             // A refused value leaves the register as it was.
             if (const auto value = RegisterValue(call)) call.session.eventEnable() = *value;
         }},
        {"*ESE?",
         [](Call& call) {
             if (Arity(call, 0)) call.reply = std::to_string(call.session.eventEnable());
         }},
        {"*ESR?",
         [](Call& call) {
             if (!Arity(call, 0)) return;
             // Reading clears the register, so the reply has to be made before the zero is
             // written.
             call.reply = std::to_string(call.session.eventStatus());
             call.session.eventStatus() = 0;
         }},
        {"*OPC",
         [](Call& call) {
             // Every command is complete when the next one runs.
             if (Arity(call, 0)) call.session.eventStatus() |= Session::OperationComplete;
         }},
        {"*OPC?", Query([] { return std::string("1"); })},
        {"*SRE",
         [](Call& call) {
             if (const auto value = RegisterValue(call)) call.session.serviceEnable() = *value;
         }},
        {"*SRE?",
         [](Call& call) {
             if (Arity(call, 0)) call.reply = std::to_string(call.session.serviceEnable());
         }},
        {"*STB?",
         [](Call& call) {
             if (Arity(call, 0)) call.reply = std::to_string(call.session.statusByte());
         }},
        {"*TST?", Query([] { return std::string("0"); })},
        {"*WAI", [](Call& call) { Arity(call, 0); }},

        {"[SOURce:]VOLTage[:LEVel][:IMMediate][:AMPLitude]",
         [=](Call& call) { setPoint(true, StepOf(call, units->voltsPerStep, "V"), call); }},
        {"[SOURce:]VOLTage[:LEVel][:IMMediate][:AMPLitude]?",
         Query([=] { return NumberText(device->voltageStep() * units->voltsPerStep); })},
        {"[SOURce:]VOLTage[:LEVel][:IMMediate]:RAW",
         [=](Call& call) { setPoint(true, RawStep(call), call); }},
        {"[SOURce:]VOLTage[:LEVel][:IMMediate]:RAW?",
         Query([=] { return std::to_string(device->voltageStep()); })},
        {"[SOURce:]CURRent[:LEVel][:IMMediate][:AMPLitude]",
         [=](Call& call) { setPoint(false, StepOf(call, units->ampsPerStep, "A"), call); }},
        {"[SOURce:]CURRent[:LEVel][:IMMediate][:AMPLitude]?",
         Query([=] { return NumberText(device->currentStep() * units->ampsPerStep); })},
        {"[SOURce:]CURRent[:LEVel][:IMMediate]:RAW",
         [=](Call& call) { setPoint(false, RawStep(call), call); }},
        {"[SOURce:]CURRent[:LEVel][:IMMediate]:RAW?",
         Query([=] { return std::to_string(device->currentStep()); })},

        {"OUTPut[:STATe]",
         [device](Call& call) {
             // A refused parameter leaves the output as it is.
             if (const std::optional<bool> on = Boolean(call)) {
                 Run(call, *device, *on ? Command::OutputOn() : Command::OutputOff());
             }
         }},
        {"OUTPut[:STATe]?",
         Query([device] { return std::string(device->outputOn() ? "1" : "0"); })},

        {"FETCh[:SCALar]:VOLTage[:DC]?", Fetch(instrument, VoltageValue)},
        {"FETCh[:SCALar]:CURRent[:DC]?", Fetch(instrument, CurrentValue)},
        {"FETCh[:SCALar]:RAW?", Fetch(instrument, Digits)},
        {"MEASure[:SCALar]:VOLTage[:DC]?", Measure(instrument, VoltageValue)},
        {"MEASure[:SCALar]:CURRent[:DC]?", Measure(instrument, CurrentValue)},
        {"MEASure[:SCALar]:RAW?", Measure(instrument, Digits)},

        {"SYSTem:ERRor[:NEXT]?",
         [](Call& call) {
             if (Arity(call, 0)) call.reply = call.session.errors().pop();
         }},
        {"SYSTem:ERRor:COUNt?",
         [](Call& call) {
             if (Arity(call, 0)) call.reply = std::to_string(call.session.errors().count());
         }},
        {"SYSTem:VERSion?", Query([] { return std::string("1999.0"); })},
    };
    // The rows are added even when programs is null, so a client gets a conflict or a stopped
    // state and not an unknown header.
    AddPrograms(rows, programs);
    // One function fills both subtrees, so voltage and current limits behave alike; only headers,
    // kind and unit differ.
    AddProtection(rows, instrument, VoltageProtection, LimitKind::Voltage, "V");
    AddProtection(rows, instrument, CurrentProtection, LimitKind::Current, "A");
    return CommandTable(std::move(rows));
}

}  // namespace korvand::scpi
