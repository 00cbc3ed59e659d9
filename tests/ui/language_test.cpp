/*
 * Checks which texts follow the chosen language and which stay fixed, at three levels. The first
 * test builds the real window with its additions on a fake port, once per language, and compares
 * what they show with a table. The next two call the locale choice and the translation of the open
 * advice directly. The last two start Project1 as a process and read its output and exit code. In
 * the tests within this process a Translations object sets the language for its scope, so it has
 * to exist before the texts under test are made.
 */
#include "language.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "Unit1.h"
#include "open_advice.h"
#include "open_advice_text.h"
#include "port_chooser.h"
#include "port_switch.h"
#include "program_support.h"
#include "recording.h"
#include "remote_control.h"
#include "window_support.h"

namespace korvand {
namespace {

using testing::DeadlineMs;
using testing::WaitWithEvents;

// What the operator reads of the additions in one language.
struct Speech {
    // Used only to label a failure with the language it happened in.
    const char* name;
    Language language;
    QStringList menu;  // the background's menu, in order
    QString trendTitle;
    QString remoteTitle;
    QString staleTip;            // the digits' tooltip before the first reading
    QStringList chooserButtons;  // Connect, Try again, Quit
    QString portCancel;          // Quit, while the panel runs
    QString logOpenFailure;      // how the box about a log file that will not open begins
};

// One row for each language. A new language needs its row here, with every text filled in, or the
// window test does not cover it.
const Speech Speeches[] = {
    {"English",
     Language::English,
     {"Trend…", "Log to file…", "Stop logging", "Remote control…", "Port…"},
     "Trend",
     "Remote control",
     "No reading yet",
     {"Connect", "Try again", "Quit"},
     "Cancel",
     "Cannot open log file \""},
    {"Russian",
     Language::Russian,
     {"Тренд…", "Журнал в файл…", "Остановить журнал", "Дистанционное управление…", "Порт…"},
     "Тренд",
     "Дистанционное управление",
     "Показаний ещё не было",
     {"Подключить", "Повторить", "Выход"},
     "Отмена",
     "Не удаётся открыть файл журнала \""},
};

// The main window's own captions and title, and its fixed error text: the same in every
// language.
const std::map<std::string, QString> Captions{
    {"Button1", "+"},        {"Button2", "-"},     {"Button3", "+"},   {"Button4", "-"},
    {"Button5", "Вкл/Выкл"}, {"Button7", "ВЫХОД"}, {"Label80", "ТОК"}, {"Label81", "НАПРЯЖЕНИЕ"},
};
const QString Title = QStringLiteral("Korvand v1");
// ErrorBoxText makes this from "Error writing port" by adding the full stop.
const QString WriteFailure = QStringLiteral("Error writing port.");

// Gathers the visible texts by object name, searching all descendants of the form. The result is
// compared as a whole map, so a missing, changed or additional caption fails the test. Buttons are
// taken even when their text is empty.
std::map<std::string, QString> CaptionsOf(const TForm1& form) {
    std::map<std::string, QString> captions;
    for (const QPushButton* button : form.findChildren<QPushButton*>()) {
        captions[button->objectName().toStdString()] = button->text();
    }
    for (const QLabel* label : form.findChildren<QLabel*>()) {
        // Labels that are empty or show a lone point carry no caption, so they are left out;
        // otherwise they would appear as entries that Captions does not have.
        if (!label->text().isEmpty() && label->text() != QStringLiteral(".")) {
            captions[label->objectName().toStdString()] = label->text();
        }
    }
    return captions;
}

// The real window and its additions, built while the language's translations are installed, on
// a port whose fifth write fails.
TEST(Language, TheAdditionsSpeakItAndTheMainWindowStaysAsItWas) {
    for (const Speech& speech : Speeches) {
        SCOPED_TRACE(speech.name);
        // Declared first in the loop body, so it is in place before any widget is built and is
        // destroyed after all of them. Each round thus starts without the previous round's
        // language.
        const Translations translations(speech.language);
        // English is the language of the source texts, so nothing is installed for it.
        EXPECT_EQ(translations.installed(), speech.language != Language::English);

        testing::FakePort* port = nullptr;
        // Declared before the form so that it already exists when the form is built and outlives
        // it.
        testing::ErrorBoxWatcher boxes;
        TForm1 form(testing::FakePortEnvironment(
            port, [](testing::FakePort& fake) { fake.failOn("write", 5); }));
        form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form, DeadlineMs));
        // Comes before the other two additions because they take its menu.
        Recording recording(form);
        RemoteControl remote(form, *recording.menu(), scpi::Scale{}, "1.0.0");
        // The port list is an empty one supplied here, so the result does not depend on the ports
        // of the machine running the test.
        PortSwitch ports(form, *recording.menu(), nullptr,
                         [] { return std::vector<SerialPortEntry>{}; });

        QStringList menu;
        for (const QAction* action : recording.menu()->actions()) {
            // Separators have no text and would put empty entries in the comparison.
            if (!action->isSeparator()) menu << action->text();
        }
        EXPECT_EQ(menu, speech.menu);
        recording.showTrend();
        ASSERT_NE(recording.trendWindow(), nullptr);
        EXPECT_EQ(recording.trendWindow()->windowTitle(), speech.trendTitle);
        remote.showWindow();
        ASSERT_NE(remote.window(), nullptr);
        EXPECT_EQ(remote.window()->windowTitle(), speech.remoteTitle);

        EXPECT_EQ(form.windowTitle(), Title);
        // Captions mixes Russian words and signs, and both rounds compare with the same map:
        // neither language may change it.
        EXPECT_EQ(CaptionsOf(form), Captions);

        // The write fails with the first poll: the fixed text, then the grey digits' tooltip.
        ASSERT_TRUE(boxes.waitForBoxes(1));
        // The same English sentence is expected in the Russian round too.
        EXPECT_EQ(boxes.seen().front().text, WriteFailure);
        const QWidget* digit = form.findChild<QWidget*>(QStringLiteral("Edit6"));
        ASSERT_NE(digit, nullptr);
        // The tooltip may change only after the box has been seen, so it is waited for while
        // events run. No bytes are ever queued on the fake port, so no first reading can arrive
        // and replace this text.
        EXPECT_TRUE(WaitWithEvents([&] { return digit->toolTip() == speech.staleTip; }))
            << digit->toolTip().toStdString();

        PortChooser chooser([] { return std::vector<SerialPortEntry>{}; });
        chooser.showFailure(
            OpenError("/dev/ttyUSB9", std::make_error_code(std::errc::no_such_file_or_directory)));
        // The extra parentheses keep the macro from taking the commas inside the braces as
        // separators of its own arguments.
        EXPECT_EQ((QStringList{chooser.connectButton()->text(), chooser.tryAgainButton()->text(),
                               chooser.quitButton()->text()}),
                  speech.chooserButtons);
        // With a current port shown, the same third button reads Cancel instead of Quit, so this
        // has to come after the check of the three captions above.
        chooser.showCurrent(QStringLiteral("/dev/ttyUSB9"));
        EXPECT_EQ(chooser.quitButton()->text(), speech.portCancel);

        // The folder does not exist, so the file cannot be created and the call must return false
        // as well as show a box.
        EXPECT_FALSE(recording.startLog("/nonexistent-korvand-folder/run.csv"));
        // The count includes the box about the failed write, so this one is the second.
        ASSERT_TRUE(boxes.waitForBoxes(2));
        // The expected text ends at the opening quote; the file name and whatever follows it are
        // not compared.
        EXPECT_TRUE(boxes.seen().back().text.startsWith(speech.logOpenFailure))
            << boxes.seen().back().text.toStdString();
    }
}

// The territory plays no part: ru_UA gives Russian just as ru_RU does. A language the panel does
// not speak, such as German, and the plain C locale fall back to English.
TEST(Language, SystemLanguageIsTheFirstUiLanguageThePanelSpeaks) {
    const struct {
        const char* locale;
        Language expected;
    } cases[] = {
        {"ru_RU", Language::Russian}, {"ru_UA", Language::Russian}, {"en_US", Language::English},
        {"en_GB", Language::English}, {"de_DE", Language::English}, {"C", Language::English},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale);
        EXPECT_EQ(SystemLanguage(QLocale(QLatin1String(c.locale))), c.expected);
    }
}

// The advice on a port that will not open, as the serial layer words it for each failure: in
// English it is shown as it is; in Russian every line of its own is translated, while the
// system's reason and the machine's ports stay as they are.
TEST(Language, TheAdviceOnAPortThatWillNotOpenIsTranslatedLineByLine) {
    // Fourteen ports are more than the advice lists, which brings out its wording for a shortened
    // list.
    std::vector<std::string> many;
    for (int i = 0; i < 14; ++i) many.push_back("/dev/ttyS" + std::to_string(i));
    const struct {
        const char* name;
        std::errc error;
        OpenAdviceFacts facts;
    } cases[] = {
        {"no such port, none on the machine", std::errc::no_such_file_or_directory, {}},
        {"no such port, more than are listed", std::errc::no_such_file_or_directory, {many, {}}},
        {"permission, the group known", std::errc::permission_denied, {{}, "dialout"}},
        {"permission, the group unknown", std::errc::permission_denied, {}},
        {"held by another program", std::errc::device_or_resource_busy, {}},
        {"not a serial port", std::errc::inappropriate_io_control_operation, {}},
        {"another failure", std::errc::io_error, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const OpenError error("/dev/ttyUSB7", std::make_error_code(c.error));
        const std::string advice = OpenFailureAdvice(error, c.facts);
        // The untranslated lines are the yardstick for the Russian ones below.
        const QStringList english = QString::fromStdString(advice).split(QLatin1Char('\n'));
        // Has to run before the Russian translations are installed, since it shows that without
        // them the advice passes through unchanged.
        EXPECT_EQ(OpenAdviceShown(advice), QString::fromStdString(advice));

        const Translations translations(Language::Russian);
        const QStringList russian = OpenAdviceShown(advice).split(QLatin1Char('\n'));
        // Stops here on a difference, because the loop below indexes both lists with one counter.
        ASSERT_EQ(russian.size(), english.size());
        // Lines that must come through untouched: blank ones, the system's reason, and each port
        // with its indent of four spaces. The match is on the whole line, so if the advice indents
        // ports differently, they count as untranslated and fail below. Ports that the advice
        // leaves out simply match nothing.
        QStringList kept{QString(), QString::fromStdString(error.reason())};
        for (const std::string& port : c.facts.ports) kept << QString::fromStdString("    " + port);
        for (qsizetype i = 0; i < english.size(); ++i) {
            if (kept.contains(english[i])) {
                EXPECT_EQ(russian[i], english[i]);
            } else {
                // Only a difference is asked for, not a particular wording, so a sentence added to
                // the advice without a translation is caught here.
                EXPECT_NE(russian[i], english[i]) << "no Russian for this line";
            }
        }
        EXPECT_TRUE(russian.front().contains(QStringLiteral("/dev/ttyUSB7")))
            << russian.front().toStdString();
    }
}

// Project1 itself: the language of its help and of its usage errors, from --lang or the system.
TEST(Language, Project1SpeaksTheLanguageOfLangOrOfTheSystem) {
    // These two describe the same option in the two help texts, so finding one and not the other
    // tells which language was used.
    const QString russianHelp = QStringLiteral("показать эту справку и выйти");
    const QString englishHelp = QStringLiteral("show this help and exit");
    // An explicit --lang wins over the environment, where LC_ALL comes before LC_MESSAGES and that
    // before LANG. When the value of --lang is not usable, the complaint itself is in the system's
    // language: "de" under ru_RU is refused in Russian. A valid --lang still decides the language
    // when another argument is wrong.
    const struct {
        const char* name;
        QStringList arguments;
        std::map<QString, QString> environment;  // over the tests' English one
        // Zero after the help, 2 after a usage error.
        int status;
        QString out;      // in stdout, when not empty
        QStringList err;  // each in stderr
    } cases[] = {
        {"--lang ru", {"--lang", "ru", "--help"}, {}, 0, russianHelp, {}},
        {"--lang=RU", {"--lang=RU", "--help"}, {}, 0, russianHelp, {}},
        {"--lang en over a Russian system",
         {"--lang", "en", "--help"},
         {{"LANG", "ru_RU.UTF-8"}},
         0,
         englishHelp,
         {}},
        {"a Russian system", {"--help"}, {{"LANG", "ru_RU.UTF-8"}}, 0, russianHelp, {}},
        {"LC_ALL before LANG",
         {"--help"},
         {{"LANG", "ru_RU.UTF-8"}, {"LC_ALL", "C.UTF-8"}},
         0,
         englishHelp,
         {}},
        {"LC_MESSAGES before LANG",
         {"--help"},
         {{"LANG", "en_US.UTF-8"}, {"LC_MESSAGES", "ru_RU.UTF-8"}},
         0,
         russianHelp,
         {}},
        {"a German system", {"--help"}, {{"LANG", "de_DE.UTF-8"}}, 0, englishHelp, {}},
        {"--lang de",
         {"--lang", "de"},
         {},
         2,
         {},
         {"Project1: the value of --lang \"de\" is not one of en, ru", "Usage: Project1"}},
        {"--lang empty",
         {"--lang="},
         {},
         2,
         {},
         {"Project1: the value of --lang \"\" is not one of en, ru"}},
        {"--lang de on a Russian system",
         {"--lang", "de"},
         {{"LANG", "ru_RU.UTF-8"}},
         2,
         {},
         {"Project1: значение --lang «de» не из списка: en, ru", "Использование: Project1"}},
        {"--lang without its value",
         {"--lang"},
         {},
         2,
         {},
         {"Project1: unrecognised argument \"--lang\""}},
        {"--lang ru beside an unknown option",
         {"--lang", "ru", "--colour"},
         {},
         2,
         {},
         {"Project1: неизвестный аргумент «--colour»", "Использование: Project1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Made afresh for each case, so variables set for one row do not reach the next.
        QProcessEnvironment environment = testing::OffscreenEnvironment();
        for (const auto& [name, value] : c.environment) environment.insert(name, value);
        const testing::ProgramRun run = testing::RunProgram(c.arguments, environment);
        // The exit code means something only if the process ended by itself, so a crash ends the
        // test here.
        ASSERT_EQ(run.status, QProcess::NormalExit) << run.err.toStdString();
        EXPECT_EQ(run.exitCode, c.status) << run.err.toStdString();
        if (!c.out.isEmpty()) {
            EXPECT_TRUE(run.out.contains(c.out)) << run.out.toStdString();
        }
        for (const QString& line : c.err) {
            EXPECT_TRUE(run.err.contains(line)) << run.err.toStdString();
        }
        // One language at a time: no English option text in a Russian help, and the reverse.
        if (c.out == russianHelp) {
            // Rows that expect a usage error leave out empty and skip both of these checks.
            EXPECT_FALSE(run.out.contains(englishHelp));
        } else if (c.out == englishHelp) {
            EXPECT_FALSE(run.out.contains(russianHelp));
        }
    }
}

// A port that will not open at the start, said on stderr in Russian; the system's reason and the
// port's name as they are.
TEST(Language, Project1SaysAFailedOpenInRussian) {
    // Started by hand because the helper below takes a process that is already running.
    QProcess process;
    process.setProcessEnvironment(testing::OffscreenEnvironment());
    process.start(QStringLiteral(KORVAND_PROJECT1),
                  {QStringLiteral("--lang"), QStringLiteral("ru"), QStringLiteral("--port"),
                   QStringLiteral("/nonexistent-korvand-port")});
    ASSERT_TRUE(process.waitForStarted(DeadlineMs));
    const testing::ProgramRun run = testing::EndInOpenFailureBox(process);
    // Compared up to the colon only; the system's reason follows it and is not part of the check.
    EXPECT_TRUE(run.err.contains(
        QStringLiteral("Project1: не удаётся открыть порт /nonexistent-korvand-port: ")))
        << run.err.toStdString();
    // Differs from the 2 of a usage error: the arguments were accepted and the open failed.
    EXPECT_EQ(run.exitCode, 1);
}

}  // namespace
}  // namespace korvand
