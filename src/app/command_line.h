// Project1's command line: its options, its help text, and the parse.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

#include "language.h"

namespace korvand {

/// What the command line asks for. A value given empty stays empty: it is wrong, and the
/// start-up says so.
struct CommandLine {
    std::optional<QString> port;  ///< --port; without it the remembered port, else com1
    bool trend = false;
    std::optional<QString> log;
    std::optional<QString> scpi;  ///< --scpi: serve SCPI there from the start
    std::optional<QString> voltsPerStep;
    std::optional<QString> ampsPerStep;
    std::optional<QString> ovp;           ///< --ovp: the voltage limit, switched on
    std::optional<QString> ocp;           ///< --ocp: the current limit, switched on
    std::optional<QString> tripReadings;  ///< --trip-readings
    std::optional<QString> sequenceDir;   ///< --sequence-dir: where SCPI clients load sequences
    bool help = false;
    bool version = false;
};

/// A command line read: the options, or the first argument that was not understood, as it was
/// typed (an unknown option, an option without its value or with one it takes none of, or an
/// argument that is no option).
struct ParsedCommandLine {
    std::optional<CommandLine> options;
    QString wrong;
    /// The option whose value cannot be used (wrong is then that value), empty when wrong is an
    /// argument that was not understood.
    QString badValueOf;
    /// --lang, when given a value it takes, also beside an argument that was not understood, so
    /// that the usage is said in it; without it the system's language.
    std::optional<Language> language;
};

/// Reads arguments (the program's name first) with QCommandLineParser. Needs no application
/// object, so that --help, --version and a wrong command line are answered without a display.
ParsedCommandLine ParseCommandLine(const QStringList& arguments);

/// The text that --help prints and that follows a wrong command line, in the language of the
/// application object's translations.
QString UsageText();

/// The values --lang takes, as the usage and its error name them.
inline constexpr const char* LanguageValues = "en, ru";

}  // namespace korvand
