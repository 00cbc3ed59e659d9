/*
 * Drives the port chooser box as an operator would, with clicks and keys sent to its widgets, and
 * checks what it shows and which answer and port come back. The box blocks in its own event loop,
 * so an answer is queued on a zero timer before that loop starts and then waits until the box is
 * visible. A fixed list of ports is used except in one test, which compares the box with the
 * machine's real list. The last test runs the start-up loop against a simulated device, with the
 * box asking again after each failed open.
 */
#include "port_chooser.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <optional>
#include <system_error>
#include <vector>

#include "Unit1.h"
#include "device_simulator.h"
#include "open_advice.h"
#include "window_support.h"

namespace korvand {
namespace {

using testing::DeadlineMs;
using testing::WaitWithEvents;

// The second member, when not empty, is shown in parentheses after the path; the order gives the
// indexes 0 to 2 that the cases below select by.
const std::vector<SerialPortEntry> FakePorts{
    {"/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K4Q2B-if00-port0", "/dev/ttyUSB0"},
    {"/dev/ttyUSB0", ""},
    {"/dev/ttyS0", ""},
};

// Makes the error directly, without trying to open the port, so the result does not depend on
// which devices the machine has.
OpenError Missing(const std::string& port) {
    return OpenError(port, std::make_error_code(std::errc::no_such_file_or_directory));
}

QStringList Items(const QComboBox& box) {
    QStringList items;
    for (int i = 0; i < box.count(); ++i) items.append(box.itemText(i));
    return items;
}

// Opens the box and, once it shows, lets act answer it; the box must be closed by then.
void ExecAndAnswer(PortChooser& chooser, const std::function<void()>& act) {
    bool acted = false;
    // Queued before exec(), which blocks, and fired by the event loop inside it. The captured
    // references stay valid because exec() cannot return while this callback is still running in
    // its loop.
    QTimer::singleShot(0, &chooser, [&] {
        if (WaitWithEvents([&] { return chooser.isVisible(); })) act();
        acted = true;
        // Whatever the act did not do, the test must not hang on.
        if (chooser.isVisible()) {
            ADD_FAILURE() << "the box is still open";
            chooser.done(QDialog::Rejected);
        }
    });
    chooser.exec();
    EXPECT_TRUE(acted);
}

TEST(PortChooser, ShowsTheAdviceAndListsThePortsWithTheFailedOneOffered) {
    struct Case {
        std::string failed;
        // An index into FakePorts: "/dev/ttyS0" is the third entry, so 2.
        int current;  // the listed port offered, or -1 when the failed one is typed in
    } const cases[] = {
        {"/nonexistent/<b>port</b>", -1},
        {"/dev/ttyS0", 2},
        {"/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K4Q2B-if00-port0", 0},
    };
    // Counts the calls of the lister, to prove that it runs once for each failure shown and not
    // just at construction.
    int listings = 0;
    PortChooser chooser([&] {
        ++listings;
        return FakePorts;
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failed);
        const OpenError error = Missing(c.failed);
        // The same box is reused for the three cases, so each call must replace the text, the list
        // and the offered port of the one before.
        chooser.showFailure(error);
        EXPECT_EQ(chooser.windowTitle(), ApplicationTitle(QCoreApplication::applicationFilePath()));
        EXPECT_EQ(chooser.text(), QString::fromStdString(OpenFailureAdvice(error)));
        const auto* advice = chooser.findChild<QLabel*>(QStringLiteral("advice"));
        ASSERT_NE(advice, nullptr);
        // The first case has markup in its port name; as plain text the label shows the tags
        // literally instead of making the word bold.
        EXPECT_EQ(advice->textFormat(), Qt::PlainText);
        EXPECT_EQ(Items(*chooser.ports()),
                  (QStringList{QStringLiteral("/dev/serial/by-id/"
                                              "usb-FTDI_FT232R_USB_UART_A10K4Q2B-if00-port0 "
                                              "(/dev/ttyUSB0)"),
                               QStringLiteral("/dev/ttyUSB0"), QStringLiteral("/dev/ttyS0")}));
        EXPECT_EQ(chooser.ports()->currentIndex(), c.current);
        // Holds for listed and typed ports alike: for index 0 the item reads "path
        // (/dev/ttyUSB0)", yet the port is the path alone.
        EXPECT_EQ(chooser.port(), QString::fromStdString(c.failed));
    }
    // Listed afresh for each failure: an adapter plugged in meanwhile shows up.
    EXPECT_EQ(listings, 3);
    // The list twice over would mean the old entries were kept.
    EXPECT_EQ(chooser.ports()->count(), 3);

    const auto buttons = chooser.findChildren<QPushButton*>();
    QStringList captions;
    for (const QPushButton* button : buttons) captions.append(button->text());
    // Sorted so that the check does not depend on the order in which the buttons are found as
    // children.
    captions.sort();
    EXPECT_EQ(captions, (QStringList{QStringLiteral("Connect"), QStringLiteral("Quit"),
                                     QStringLiteral("Try again")}));
    EXPECT_TRUE(chooser.quitButton()->isDefault());
    for (const QPushButton* button : buttons) {
        if (button != chooser.quitButton()) {
            // In a QDialog, an auto-default button acts as the default one while it has the focus.
            // With that off, Return means Quit even when the focus is on Connect, which the next
            // test tries.
            EXPECT_FALSE(button->isDefault() || button->autoDefault())
                << button->text().toStdString();
        }
    }
}

// Each way of answering, as the operator gives it: the answer, and the port that goes with it.
TEST(PortChooser, AnswersConnectTryAgainOrQuitWithThePort) {
    struct Case {
        const char* what;
        std::function<void(PortChooser&)> act;
        PortChooser::Answer answer;
        // Compared for Connect and Try again only; the Quit cases leave it empty.
        QString port;
    } const cases[] = {
        {"Connect on a listed port",
         [](PortChooser& c) {
             c.ports()->setCurrentIndex(0);
             QTest::mouseClick(c.connectButton(), Qt::LeftButton);
         },
         PortChooser::Answer::Connect,
         QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K4Q2B-if00-port0")},
        {"Connect on a typed port",
         [](PortChooser& c) {
             // The field still holds the failed "/gone/port", and typed keys would be added to it.
             // The blanks typed around the new path must be gone from the answer.
             c.ports()->lineEdit()->clear();
             QTest::keyClicks(c.ports()->lineEdit(), QStringLiteral(" /dev/pts/7 "));
             QTest::mouseClick(c.connectButton(), Qt::LeftButton);
         },
         PortChooser::Answer::Connect, QStringLiteral("/dev/pts/7")},
        {"Try again with another port in the list",
         [](PortChooser& c) {
             // Selecting "/dev/ttyS0" here must have no effect: Try again answers with the port
             // that failed, "/gone/port".
             c.ports()->setCurrentIndex(2);
             QTest::mouseClick(c.tryAgainButton(), Qt::LeftButton);
         },
         PortChooser::Answer::TryAgain, QStringLiteral("/gone/port")},
        {"Quit",
         [](PortChooser& c) { QTest::mouseClick(c.quitButton(), Qt::LeftButton); },
         PortChooser::Answer::Quit,
         {}},
        {"Return in the port list",
         [](PortChooser& c) {
             c.ports()->setCurrentIndex(1);
             QTest::keyClick(c.ports()->lineEdit(), Qt::Key_Return);
         },
         PortChooser::Answer::Quit,
         {}},
        {"Return on Connect",
         [](PortChooser& c) {
             // The focus is put on Connect so that Return would press it if it could act as the
             // default button.
             c.connectButton()->setFocus();
             QTest::keyClick(c.connectButton(), Qt::Key_Return);
         },
         PortChooser::Answer::Quit,
         {}},
        {"Escape",
         [](PortChooser& c) { QTest::keyClick(c.ports()->lineEdit(), Qt::Key_Escape); },
         PortChooser::Answer::Quit,
         {}},
        {"closed", [](PortChooser& c) { c.close(); }, PortChooser::Answer::Quit, {}},
    };
    PortChooser chooser([] { return FakePorts; });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Puts "/gone/port" back as the offered port, so a selection or typed text from the
        // previous case does not leak into this one.
        chooser.showFailure(Missing("/gone/port"));
        ExecAndAnswer(chooser, [&] { c.act(chooser); });
        EXPECT_EQ(chooser.answer(), c.answer);
        if (c.answer != PortChooser::Answer::Quit) {
            EXPECT_EQ(chooser.port(), c.port);
        }
    }
}

// The machine's own ports, as the open failure's advice lists them.
TEST(PortChooser, ListsTheMachinesPorts) {
    // Built without a lister, so the box uses its own source of ports.
    PortChooser chooser;
    chooser.showFailure(Missing("/nonexistent/port"));
    const std::vector<std::string> ports = ListSerialPorts();
    // Fatal on a mismatch, since the loop below indexes the items by the positions in ports.
    ASSERT_EQ(chooser.ports()->count(), static_cast<int>(ports.size()));
    for (std::size_t i = 0; i < ports.size(); ++i) {
        const int index = static_cast<int>(i);
        EXPECT_EQ(chooser.ports()->itemData(index).toString(), QString::fromStdString(ports[i]));
        // Only the start is compared, as the text may go on with a second path in parentheses; the
        // item's data holds the bare path.
        EXPECT_TRUE(chooser.ports()->itemText(index).startsWith(QString::fromStdString(ports[i])));
    }
}

// The start-up's loop, driven as an operator drives the box: each failure shown with its own
// reason, and the port that opens gets the whole start-up.
TEST(BuildOnChosenPort, KeepsAskingUntilAPortOpensOrTheOperatorQuits) {
    using Act = std::function<void(PortChooser&)>;
    const auto typeAndConnect = [](const std::string& port) -> Act {
        // Captures the port by value, because the act runs long after typeAndConnect has returned.
        return [port](PortChooser& c) {
            c.ports()->lineEdit()->clear();
            QTest::keyClicks(c.ports()->lineEdit(), QString::fromStdString(port));
            QTest::mouseClick(c.connectButton(), Qt::LeftButton);
        };
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Only a name for now: nothing exists there until the Try again case makes a link to the
    // device.
    const std::string later = dir.filePath(QStringLiteral("plugged-in-later")).toStdString();
    sim::DeviceSimulator device;
    const std::string slave = device.slavePath();

    struct Case {
        const char* what;
        std::string first;
        std::vector<Act> answers;  // one per failure
        // The ports in the order they failed; a port that opens is not among them, so the second
        // case lists two although it tries three.
        std::vector<std::string> failures;
        std::optional<std::string> opened;
    } const cases[] = {
        {"Quit",
         "/nonexistent/first",
         {[](PortChooser& c) { QTest::mouseClick(c.quitButton(), Qt::LeftButton); }},
         {"/nonexistent/first"},
         std::nullopt},
        {"another wrong port, then the device's",
         "/nonexistent/first",
         {typeAndConnect("/nonexistent/second"), typeAndConnect(slave)},
         {"/nonexistent/first", "/nonexistent/second"},
         slave},
        {"Try again once the adapter is there",
         later,
         {[&](PortChooser& c) {
             // The link has to exist before the click, so that the same path that failed now leads
             // to the device. The opened port is then the link's path, not the slave's.
             std::filesystem::create_symlink(slave, later);
             QTest::mouseClick(c.tryAgainButton(), Qt::LeftButton);
         }},
         {later},
         later},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one device, so the frames of this case are counted from here.
        const std::size_t before = device.frames().size();
        PanelEnvironment environment;
        environment.portName = c.first;
        // Pauses return at once, which keeps the test from waiting them out.
        environment.pause = [](std::chrono::milliseconds) {};
        std::vector<std::string> failures;
        std::optional<TForm1> form;
        const std::optional<std::string> opened = BuildOnChosenPort(
            form, environment,
            [&](PortChooser& chooser, const OpenError& error) {
                failures.push_back(error.portName());
                // The box tells this failure, not the one before.
                EXPECT_EQ(chooser.text(), QString::fromStdString(OpenFailureAdvice(error)));
                const std::size_t n = failures.size() - 1;
                // Copied into the timer's callback, which outlives this scope. An empty act marks
                // a failure beyond the planned ones: with one answer given, the second failure has
                // n = 1 and gets none.
                const Act act = n < c.answers.size() ? c.answers[n] : Act{};
                QTimer::singleShot(0, &chooser, [&chooser, act] {
                    if (!WaitWithEvents([&] { return chooser.isVisible(); })) return;
                    if (act) {
                        act(chooser);
                    } else {
                        ADD_FAILURE() << "asked once more than expected";
                        // Ends the unexpected box, so that the test fails instead of blocking.
                        chooser.done(QDialog::Rejected);
                    }
                });
            },
            [] { return FakePorts; });
        EXPECT_EQ(failures, c.failures);
        EXPECT_EQ(opened, c.opened);
        EXPECT_EQ(form.has_value(), c.opened.has_value());
        if (!form) {
            // After Quit there is no window, and nothing may have been sent to the device.
            EXPECT_EQ(device.frames().size(), before);
            continue;
        }
        // The set-points to 0, then polling.
        ASSERT_TRUE(WaitWithEvents([&] { return device.frames().size() >= before + 5; }));
        const auto frames = device.frames();
        EXPECT_EQ(frames[before].bytes, testing::Wire(SetVoltageFrame(0)));
        EXPECT_EQ(frames[before + 1].bytes, testing::Wire(SetCurrentFrame(0)));
        EXPECT_EQ(frames[before + 2].bytes, testing::Wire(PollFrame()));
        // The window goes before the next case takes its frame count from the shared device.
        form.reset();
    }
}

}  // namespace
}  // namespace korvand
