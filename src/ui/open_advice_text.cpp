/*
 * Translates the advice on a port that will not open by recognising its English lines. Each known
 * line becomes a pattern whose places catch the names, such as a port or a group; LineShown()
 * finds the pattern that fits, looks up the translation of its English text and puts the caught
 * names back in. OpenAdviceShown() does this line by line, and a line that fits no pattern passes
 * through unchanged.
 */
#include "open_advice_text.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QStringList>
#include <vector>

namespace korvand {

namespace {

// The lines of the serial layer's advice (open_advice*.cpp), %1 and %2 for what they name.
const char* const AdviceLines[] = {
    QT_TRANSLATE_NOOP("korvand::OpenAdvice", "Cannot open port %1:"),
    QT_TRANSLATE_NOOP("korvand::OpenAdvice", "No serial port was found on this machine."),
    QT_TRANSLATE_NOOP("korvand::OpenAdvice", "Connect the device and start the panel again,"),
    QT_TRANSLATE_NOOP("korvand::OpenAdvice", "with --port PATH if its port is not %1."),
    QT_TRANSLATE_NOOP("korvand::OpenAdvice", "The serial ports this machine has:"),
    QT_TRANSLATE_NOOP("korvand::OpenAdvice", "    and %1 more"),
    QT_TRANSLATE_NOOP("korvand::OpenAdvice",
                      "Start the panel with --port PATH to use one of them."),
    QT_TRANSLATE_NOOP("korvand::OpenAdvice",
                      "A USB adapter is best named by its /dev/serial/by-id/... link,"),
    QT_TRANSLATE_NOOP("korvand::OpenAdvice",
                      "which keeps its name when the adapter comes back as another ttyUSBn."),
    QT_TRANSLATE_NOOP("korvand::OpenAdvice",
                      "Another program holds the port (is another panel or korvandctl running?)."),
    QT_TRANSLATE_NOOP("korvand::OpenAdvice", "Close it and start again."),
    QT_TRANSLATE_NOOP("korvand::OpenAdvice", "%1 is not a serial port."),
    QT_TRANSLATE_NOOP("korvand::OpenAdvice",
                      "Start the panel with --port PATH to name a serial port."),
    QT_TRANSLATE_NOOP("korvand::OpenAdvice",
                      "Start the panel with --port PATH to use another port."),
    QT_TRANSLATE_NOOP("korvand::OpenAdvice", "Your user may not open %1."),
    QT_TRANSLATE_NOOP("korvand::OpenAdvice",
                      "Ask the administrator of this machine for access to it."),
    QT_TRANSLATE_NOOP("korvand::OpenAdvice", "%1 belongs to the group %2;"),
    QT_TRANSLATE_NOOP("korvand::OpenAdvice", "your user must be a member of it."),
    QT_TRANSLATE_NOOP("korvand::OpenAdvice",
                      "Add yourself to the group %1 (sudo usermod -aG %2 $USER),"),
    QT_TRANSLATE_NOOP("korvand::OpenAdvice", "then log out and in again."),
    QT_TRANSLATE_NOOP("korvand::OpenAdvice", "Windows refused access to %1."),
    QT_TRANSLATE_NOOP("korvand::OpenAdvice", "Another program may hold the port,"),
    QT_TRANSLATE_NOOP("korvand::OpenAdvice", "or opening it may need administrator rights."),
};

// The English text serves both as the source of the pattern and as the key for the translation, so
// the two cannot drift apart. The pointer refers to a string literal and stays valid for the whole
// run.
struct AdviceLine {
    const char* english;
    QRegularExpression pattern;
};

// Each line as a pattern: the text as it is, what it names caught.
const std::vector<AdviceLine>& Patterns() {
    // Built on the first call and kept, so the patterns are not made anew for every line.
    static const std::vector<AdviceLine> patterns = [] {
        std::vector<AdviceLine> made;
        for (const char* line : AdviceLines) {
            // Escaping puts a backslash before the percent sign too, which is why the places are
            // looked for as "\%1" and "\%2". "%1 is not a serial port." ends up as a group "(.+)"
            // followed by the escaped rest. Groups are numbered from left to right, so a line must
            // have %1 before %2 for the names to return to their own places.
            QString pattern = QRegularExpression::escape(QString::fromUtf8(line));
            for (const char* place : {"\\%1", "\\%2"}) {
                pattern.replace(QLatin1String(place), QStringLiteral("(.+)"));
            }
            // The anchors make the pattern fit a whole line, so a longer line that merely contains
            // a known text is left alone.
            made.push_back(
                {line, QRegularExpression(QLatin1Char('^') + pattern + QLatin1Char('$'))});
        }
        return made;
    }();
    return patterns;
}

QString LineShown(const QString& line) {
    // The first pattern that fits decides, so the order of the table matters if a line could fit
    // two.
    for (const AdviceLine& known : Patterns()) {
        const QRegularExpressionMatch match = known.pattern.match(line);
        if (!match.hasMatch()) continue;
        // The context must equal the one the table's texts are marked with. When no translation is
        // found, the English text comes back and is filled in the same way.
        const QString shown = QCoreApplication::translate("korvand::OpenAdvice", known.english);
        // In one pass, so that a "%2" in a port's name is never taken for a place.
        switch (match.lastCapturedIndex()) {
            case 0:
                return shown;
            case 1:
                return shown.arg(match.captured(1));
            default:
                return shown.arg(match.captured(1), match.captured(2));
        }
    }
    return line;
}

}  // namespace

QString OpenAdviceShown(const std::string& advice) {
    // Empty parts are kept by split(), so blank lines and a final line break survive the join:
    // "a\n\nb" gives three parts, and the empty one fits no pattern.
    QStringList lines = QString::fromStdString(advice).split(QLatin1Char('\n'));
    for (QString& line : lines) line = LineShown(line);
    return lines.join(QLatin1Char('\n'));
}

}  // namespace korvand
