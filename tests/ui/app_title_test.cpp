/*
 * Checks two text functions, ApplicationTitle and ErrorBoxText, against tables of literal inputs
 * and results. Each test walks its table and names the input, or the path's length, in a scoped
 * trace, so a failure points at its row. The cases share no state and need no window.
 */
#include <gtest/gtest.h>

#include "Unit1.h"
#include "window_support.h"

namespace korvand {
namespace {

struct TextCase {
    const char16_t* input;
    const char16_t* expected;
};

// Both kinds of slash end a folder, even mixed in one path. The first letter keeps its case:
// PROJECT1 gives Project1, but project1 stays as it is. A name that starts with a dot, or a path
// that ends in a slash, gives an empty title.
TEST(ApplicationTitle, TakesTheFileNameUpToTheFirstDotWithTheRestLowerCase) {
    const TextCase cases[] = {
        {u"C:\\Program Files\\Korvand\\PROJECT1.EXE", u"Project1"},
        {u"/usr/bin/Project1", u"Project1"},
        {u"/opt/x/my.app.bin", u"my"},
        {u"/opt/x/MY.APP.BIN", u"My"},
        {u"C:\\KORVAND\\project1.exe", u"project1"},
        {u"/mixed\\sep/back\\SLASH.exe", u"Slash"},
        {u"/home/u.v/Project1", u"Project1"},
        {u"relative", u"relative"},
        {u"Project1.", u"Project1"},
        {u"/tmp/.hidden", u""},
        {u"/tmp/trailing/", u""},
        {u"X", u"X"},
        {u"", u""},
        {u"/opt/\u041F\u0420\u0418\u0411\u041E\u0420.exe", u"\u041F\u0440\u0438\u0431\u043E\u0440"},
    };
    for (const TextCase& c : cases) {
        const QString input = QString::fromUtf16(c.input);
        SCOPED_TRACE(input.toStdString());
        EXPECT_EQ(ApplicationTitle(input), QString::fromUtf16(c.expected));
    }
}

// The folder is 1 + 240 + 1 = 242 characters, so 255 - 242 = 13 remain: twelve letters and their
// dot just fit, while the seventeen-letter name is cut after M.
TEST(ApplicationTitle, ReadsOnlyTheFirst255CharactersOfThePath) {
    const QString folder = QStringLiteral("/") + QString(240, QLatin1Char('d')) + QLatin1Char('/');
    struct {
        QString path;
        QString expected;
    } const cases[] = {
        // 242 characters of folder leave 13 for the file name.
        {folder + QStringLiteral("ABCDEFGHIJKL.exe"), QStringLiteral("Abcdefghijkl")},
        {folder + QStringLiteral("ABCDEFGHIJKLMNOPQ.exe"), QStringLiteral("Abcdefghijklm")},
        {folder + QStringLiteral("AB.exe"), QStringLiteral("Ab")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.size());
        EXPECT_EQ(ApplicationTitle(c.path), c.expected);
    }
}

// Only the last character counts, compared by code with the full stop (0x2E): a slash (0x2F) gets
// one, a hyphen (0x2D) does not.
TEST(ErrorBoxText, AddsAFullStopAfterCharactersAboveIt) {
    const TextCase cases[] = {
        {u"Error writing port", u"Error writing port."},
        {u"Error setting port mask", u"Error setting port mask."},
        {u"", u""},
        {u"Done.", u"Done."},
        {u"Ends with -", u"Ends with -"},
        {u"x!", u"x!"},
        {u"slash/", u"slash/."},
        {u"digit 0", u"digit 0."},
        {u"space ", u"space "},
        {u"comma,", u"comma,"},
        {u"\u041E\u0448\u0438\u0431\u043A\u0430", u"\u041E\u0448\u0438\u0431\u043A\u0430."},
    };
    for (const TextCase& c : cases) {
        const QString input = QString::fromUtf16(c.input);
        SCOPED_TRACE(input.toStdString());
        EXPECT_EQ(ErrorBoxText(input), QString::fromUtf16(c.expected));
    }
}

}  // namespace
}  // namespace korvand
