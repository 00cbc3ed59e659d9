/*
 * Helpers for the window tests: they build a panel window on a real path or on a fake port, answer
 * the error boxes it raises, and sort the frames a device received. The box watcher works from a
 * timer, so it sees a box only while events are being handled, which the box's own loop also does.
 * The frame sorter relies on the order start-up frames first, then whole ticks mixed with the
 * operator's frames.
 */
#include "window_support.h"

#include <QAbstractButton>
#include <QApplication>
#include <QTemporaryDir>
#include <QTest>

namespace korvand::testing {

// Gives null when the window is not exposed within the deadline; the form is then already
// destroyed.
std::unique_ptr<TForm1> ShownWindowOn(const std::string& path) {
    PanelEnvironment environment;
    environment.portName = path;
    environment.pause = [](std::chrono::milliseconds) {};
    auto form = std::make_unique<TForm1>(std::move(environment));
    form->show();
    if (!QTest::qWaitForWindowExposed(form.get(), DeadlineMs)) return nullptr;
    return form;
}

// The environment keeps a reference to port, so that variable must outlive it. Each opening points
// it at the newest fake.
PanelEnvironment FakePortEnvironment(FakePort*& port, std::function<void(FakePort&)> prepare) {
    PanelEnvironment environment;
    environment.portName = "fake";
    environment.openPort = [&port, prepare](const std::string&) {
        auto fake = std::make_unique<FakePort>();
        if (prepare) prepare(*fake);
        // Taken before the move below: the result owns the fake, and port only observes it,
        // dangling once the owner lets go.
        port = fake.get();
        return OpenResult{std::move(fake), {}};
    };
    environment.pause = [](std::chrono::milliseconds) {};
    return environment;
}

ErrorBoxWatcher::ErrorBoxWatcher(Inspector inspector) : m_inspector(std::move(inspector)) {
    m_timer.setInterval(10);
    connect(&m_timer, &QTimer::timeout, this, [this] { poll(); });
    m_timer.start();
}

bool ErrorBoxWatcher::waitForBoxes(std::size_t count) const {
    return WaitWithEvents([&] { return m_seen.size() >= count; });
}

void ErrorBoxWatcher::poll() {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr || !box->isVisible()) return;
    SeenBox seen;
    seen.icon = box->icon();
    seen.title = box->windowTitle();
    seen.text = box->text();
    seen.buttons = static_cast<int>(box->buttons().size());
    seen.okButton = box->button(QMessageBox::Ok) != nullptr;
    seen.modal = box->isModal();
    // Runs while the box is still open, so the note records the state during the box.
    if (m_inspector) seen.note = m_inspector();
    m_seen.push_back(seen);
    if (QAbstractButton* ok = box->button(QMessageBox::Ok)) {
        ok->click();
    } else {
        box->reject();
    }
}

// With V, C, poll, C, V, V received, the first two are skipped, the next three form a tick, and
// only the last V is returned.
std::vector<std::vector<std::uint8_t>> ImmediateFrames(
    const std::vector<std::vector<std::uint8_t>>& frames) {
    std::vector<std::vector<std::uint8_t>> immediate;
    std::size_t i = 2;  // the start-up's set voltage and set current
    while (i < frames.size()) {
        if (frames[i].size() > 1 && frames[i][1] == CmdPoll) {
            if (i + 2 >= frames.size()) break;  // a tick still on its way
            if (frames[i + 1][1] != CmdSetCurrent || frames[i + 2][1] != CmdSetVoltage) {
                // A poll without its two set-points leaves this one-byte entry, so a comparison
                // with the expected frames fails instead of passing unnoticed.
                immediate.push_back({0xFF});
                break;
            }
            i += 3;
        } else {
            immediate.push_back(frames[i]);
            ++i;
        }
    }
    return immediate;
}

QProcessEnvironment OffscreenEnvironment() {
    // Static, so later calls share the directories and they last until this process exits.
    static const QTemporaryDir runtime;
    // Settings of its own: never the user's, and none left over from another test's program.
    static const QTemporaryDir config;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
    // English, whatever the tester's language: the tests that want another say so.
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES"}) {
        environment.remove(QLatin1String(name));
    }
    // LANG counts only where the variables removed above are unset.
    environment.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
#ifdef KORVAND_TSAN_SUPPRESSIONS
    // A sanitized Project1 reports on its stderr, which the tests read: it needs the same
    // suppressions for Qt as this process.
    environment.insert(QStringLiteral("TSAN_OPTIONS"),
                       QStringLiteral("suppressions=" KORVAND_TSAN_SUPPRESSIONS));
#endif
    return environment;
}

}  // namespace korvand::testing
