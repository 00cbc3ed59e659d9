#pragma once

// Helpers of the window tests: a panel environment on a fake port, a watcher that answers the
// real error box, and frame builders.

#include <QMessageBox>
#include <QObject>
#include <QProcessEnvironment>
#include <QString>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "Unit1.h"
#include "fake_port.h"
#include "request_wire.h"
#include "wait.h"

/// Lets GoogleTest print texts in failures.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace korvand::testing {

/// The eight digit fields' object names, voltage digits 1..4 then current digits 1..4.
inline constexpr const char* DigitFields[] = {"Edit6",  "Edit7",  "Edit8",  "Edit9",
                                              "Edit10", "Edit11", "Edit12", "Edit13"};

/// The shared test deadline in milliseconds, as Qt's own waits take it.
inline constexpr int DeadlineMs = static_cast<int>(std::chrono::milliseconds(TestDeadline).count());

/// WaitUntil for the UI thread: handles events while it waits for predicate; false at the
/// deadline.
template <class Predicate>
bool WaitWithEvents(Predicate predicate, std::chrono::milliseconds deadline = TestDeadline) {
    return QTest::qWaitFor(predicate, static_cast<int>(deadline.count()));
}

/// A panel environment whose port is a FakePort (prepared by prepare before use), with no pauses.
/// port receives the fake once the panel opens it.
PanelEnvironment FakePortEnvironment(FakePort*& port, std::function<void(FakePort&)> prepare = {});

/// The real window on the port at path (a simulator's line), with no pauses, shown; null when it
/// was not exposed in time.
std::unique_ptr<TForm1> ShownWindowOn(const std::string& path);

/// What an error box showed when it was open.
struct SeenBox {
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString title;
    QString text;
    int buttons = 0;
    bool okButton = false;
    bool modal = false;
    QString note;  ///< whatever the test's inspector wrote down
};

/// Answers every error box that opens while it lives: writes down what it shows, lets an
/// inspector look at the program while the box is open, then presses OK.
class ErrorBoxWatcher : public QObject {
public:
    using Inspector = std::function<QString()>;

    explicit ErrorBoxWatcher(Inspector inspector = {});
    /// Boxes seen and answered so far.
    const std::vector<SeenBox>& seen() const { return m_seen; }
    /// Waits until count boxes were answered.
    bool waitForBoxes(std::size_t count) const;

private:
    void poll();

    Inspector m_inspector;
    QTimer m_timer;
    std::vector<SeenBox> m_seen;
};


/// The frames sent at once by operator actions: what remains when the two start-up frames and
/// every poll tick's triple (poll, set current, set voltage) are taken out of the sequence.
/// A sequence that does not read this way yields a marker frame {0xFF} where it breaks.
std::vector<std::vector<std::uint8_t>> ImmediateFrames(
    const std::vector<std::vector<std::uint8_t>>& frames);

/// An offscreen environment for a started Project1, as on a desktop session (without a runtime
/// folder Qt itself would add a line to stderr), with a settings folder of the test process's
/// own (XDG_CONFIG_HOME); in a ThreadSanitizer build, with the tests' suppressions for Qt.
QProcessEnvironment OffscreenEnvironment();

}  // namespace korvand::testing
