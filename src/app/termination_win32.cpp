// Windows has no POSIX signals: a console's close and break events arrive on a thread of their own
// through a console control handler.

#include <windows.h>

#include <QCoreApplication>
#include <QPointer>
#include <QWidget>

#include "termination.h"

namespace korvand {

namespace {

QPointer<QWidget> g_window;

BOOL WINAPI OnConsoleEvent(DWORD type) {
    // Runs on a thread the system creates: the window is closed on the UI thread. A program
    // without a console never gets here; it ends through its window only.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [] {
            if (g_window) g_window->close();
            QCoreApplication::exit(0);
        },
        Qt::QueuedConnection);
    if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT) {
        // Returning from these ends the process at once; the program's own exit ends this
        // thread instead, once the window has closed and the port is released.
        ::Sleep(INFINITE);
    }
    return TRUE;
}

}  // namespace

bool CloseOnTerminationRequest(QWidget& window) {
    g_window = &window;
    return ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE) != 0;
}

}  // namespace korvand
