/*
 * Turns the argument list into a ParsedCommandLine and builds the usage text, both from the
 * Options table. Parsing registers each row with QCommandLineParser, then either copies the values
 * found, still as text, or gives back the argument that stopped it. The table holds untranslated
 * texts, which are looked up in the translations when the usage is built, so parsing works before
 * an application object exists. A new option needs its row and also a line in ParseCommandLine
 * that copies its value.
 */
#include "command_line.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <algorithm>
#include <utility>


namespace korvand {

namespace {

// One row per option: the parser and the help text are made from it.
struct OptionText {
    // Without dashes, as the parser expects it; Spelling() adds them for the help.
    const char* name;
    const char* valueName;  // empty for a switch
    const char* description;
    // Also shown in the usage line; the list below that line has every option.
    bool inSynopsis;
};

constexpr OptionText Options[] = {
    {"port", "PATH",
     QT_TRANSLATE_NOOP("Project1",
                       "use the serial port PATH, not the last one that worked (or com1)"),
     true},
    {"trend", "", QT_TRANSLATE_NOOP("Project1", "open the trend window at the start"), true},
    {"log", "FILE",
     QT_TRANSLATE_NOOP("Project1",
                       "log the readings to the CSV file FILE from the start (appends if it "
                       "exists)"),
     true},
    {"scpi", "[ADDR:]PORT",
     QT_TRANSLATE_NOOP("Project1",
                       "serve SCPI over TCP (ADDR 127.0.0.1 and PORT 5025 unless given)"),
     true},
    {"volts-per-step", "X",
     QT_TRANSLATE_NOOP("Project1", "volts a voltage step stands for in SCPI (0.1)"), false},
    {"amps-per-step", "Y",
     QT_TRANSLATE_NOOP("Project1", "amps a current step stands for in SCPI (0.1)"), false},
    {"ovp", "VOLTS",
     QT_TRANSLATE_NOOP("Project1", "switch the output off when a reading goes over VOLTS"), false},
    {"ocp", "AMPS",
     QT_TRANSLATE_NOOP("Project1", "switch the output off when a reading goes over AMPS"), false},
    {"trip-readings", "K",
     QT_TRANSLATE_NOOP("Project1", "readings in a row over a limit that trip it, 1 to 10 (1)"),
     false},
    {"sequence-dir", "DIR",
     QT_TRANSLATE_NOOP("Project1", "let SCPI clients load sequence files from DIR (PROGram:LOAD)"),
     false},
    {"lang", "en|ru",
     QT_TRANSLATE_NOOP("Project1", "speak English (en) or Russian (ru), not the system's language"),
     false},
    {"help", "", QT_TRANSLATE_NOOP("Project1", "show this help and exit"), false},
    {"version", "", QT_TRANSLATE_NOOP("Project1", "show the version and exit"), false},
};

constexpr const char* Description = QT_TRANSLATE_NOOP(
    "Project1", "Control panel for the Korvand bench power device on a serial line.\n");

constexpr const char* PortNote =
#ifdef _WIN32
    QT_TRANSLATE_NOOP("Project1",
                      "The port com1 is the first serial port, COM1; any COMn may be given with "
                      "--port.\nWithout --port the panel opens the last port that worked, and "
                      "com1 the first time.\n");
#else
    QT_TRANSLATE_NOOP("Project1",
                      "The port com1 is the first serial port, /dev/ttyS0 (comN is "
                      "/dev/ttyS<N-1>).\nA USB serial adapter is best named by its link under "
                      "/dev/serial/by-id/, which keeps\nits name when the adapter comes back as "
                      "another /dev/ttyUSBn.\nWithout --port the panel opens the last port that "
                      "worked, and com1 the first time.\n");
#endif

// The context must be the one in the QT_TRANSLATE_NOOP marks, or the lookup misses and the English
// text comes back.
QString Translated(const char* text) { return QCoreApplication::translate("Project1", text); }

// The option as the help shows it: "--port PATH" with a value, "--trend" for a switch. UsageText()
// measures and prints this same text, which keeps its columns aligned.
QString Spelling(const OptionText& option) {
    QString spelling = QStringLiteral("--") + QLatin1String(option.name);
    if (*option.valueName != '\0') {
        spelling += QStringLiteral(" ") + QLatin1String(option.valueName);
    }
    return spelling;
}

// Finds a switch given a value: "--trend=1" fails the parse although "trend" is a known name. An
// unknown name gives false.
bool IsSwitch(const QString& name) {
    return std::any_of(std::begin(Options), std::end(Options), [&](const OptionText& option) {
        return name == QLatin1String(option.name) && *option.valueName == '\0';
    });
}

// The argument a failed parse stopped at, as it was typed: Qt names an unknown option without its
// dashes and its value.
QString WrongArgument(const QCommandLineParser& parser, const QStringList& arguments) {
    const QStringList unknown = parser.unknownOptionNames();
    for (const QString& argument : arguments.mid(1)) {
        if (argument == QStringLiteral("--")) break;
        // A bare word is an option's value or a positional argument, and neither makes the parse
        // fail.
        if (!argument.startsWith(QLatin1Char('-'))) continue;
        // Cuts the argument down to the name Qt reports: "-platform=xcb" loses one dash and the
        // part from "=", and "platform" is then found among the unknown names.
        const qsizetype dashes = argument.startsWith(QStringLiteral("--")) ? 2 : 1;
        const QString name = argument.mid(dashes).section(QLatin1Char('='), 0, 0);
        if (unknown.contains(name)) return argument;
        if (argument.contains(QLatin1Char('=')) && IsSwitch(name)) return argument;
    }
    // What is left is an option without its value, which only the last argument can be.
    return arguments.last();
}

}  // namespace

ParsedCommandLine ParseCommandLine(const QStringList& arguments) {
    QCommandLineParser parser;
    // "-platform" is read as one unknown option, not as eight unknown letters, so that the
    // message can name it as it was typed.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    // An empty value name makes the option a switch for Qt too.
    for (const OptionText& option : Options) {
        parser.addOption(QCommandLineOption(QString::fromLatin1(option.name),
                                            QString::fromLatin1(option.description),
                                            QString::fromLatin1(option.valueName)));
    }
    // Unlike process(), parse() does not print or exit on a mistake. It also goes on after one, so
    // a --lang later in the line is still found.
    const bool parsed = parser.parse(arguments);
    const QString lang = QStringLiteral("lang");
    // Read before the failure checks because their results carry it: "--bogus --lang ru" is
    // refused but can still be answered in the chosen language.
    const std::optional<Language> language =
        parser.isSet(lang) ? ParseLanguage(parser.value(lang)) : std::nullopt;
    if (!parsed) return {std::nullopt, WrongArgument(parser, arguments), {}, language};
    // Positional arguments do not fail the parse, so they are refused here. Everything after a
    // bare "--" counts as one, so "-- --trend" reports "--trend".
    if (!parser.positionalArguments().isEmpty()) {
        return {std::nullopt, parser.positionalArguments().first(), {}, language};
    }
    // The one value judged here; the other options keep their text unchecked for the caller.
    if (parser.isSet(lang) && !language) {
        return {std::nullopt, parser.value(lang), QStringLiteral("--lang"), std::nullopt};
    }

    CommandLine options;
    const QString port = QStringLiteral("port");
    // isSet() tells "--port=", an empty value, from no --port at all. When an option is repeated,
    // value() gives the last one.
    if (parser.isSet(port)) options.port = parser.value(port);
    options.trend = parser.isSet(QStringLiteral("trend"));
    if (parser.isSet(QStringLiteral("log"))) options.log = parser.value(QStringLiteral("log"));
    if (parser.isSet(QStringLiteral("scpi"))) options.scpi = parser.value(QStringLiteral("scpi"));
    // Each pair ties a name to the field it fills. The name must match its row in Options, since
    // isSet() is false for a name the parser does not know and the option would be ignored.
    for (const auto& [name, value] : {std::pair{"volts-per-step", &options.voltsPerStep},
                                      std::pair{"amps-per-step", &options.ampsPerStep},
                                      std::pair{"ovp", &options.ovp}, std::pair{"ocp", &options.ocp},
                                      std::pair{"trip-readings", &options.tripReadings},
                                      std::pair{"sequence-dir", &options.sequenceDir}}) {
        if (parser.isSet(QLatin1String(name))) *value = parser.value(QLatin1String(name));
    }
    // Only recorded, for the caller to act on. Beside a wrong argument they are not reported, as
    // the function has returned by then.
    options.help = parser.isSet(QStringLiteral("help"));
    options.version = parser.isSet(QStringLiteral("version"));
    return {options, {}, {}, language};
}

QString UsageText() {
    // The widest spelling sets the column: "--volts-per-step X" has 18 characters, so "--help" is
    // padded with 12 spaces and the descriptions line up.
    qsizetype width = 0;
    for (const OptionText& option : Options) width = std::max(width, Spelling(option).size());
    QString synopsis =
        QCoreApplication::translate("Project1", "Usage:") + QStringLiteral(" Project1");
    QString list;
    for (const OptionText& option : Options) {
        if (option.inSynopsis) {
            synopsis += QStringLiteral(" [") + Spelling(option) + QStringLiteral("]");
        }
        list += QStringLiteral("  ") + Spelling(option).leftJustified(width) +
                QStringLiteral("  ") + Translated(option.description) + QStringLiteral("\n");
    }
    // Description and each list row end with their own line break, so the breaks added after them
    // make blank lines between the blocks.
    return synopsis + QStringLiteral("\n") + Translated(Description) + QStringLiteral("\n") + list +
           QStringLiteral("\n") + Translated(PortNote);
}

}  // namespace korvand
