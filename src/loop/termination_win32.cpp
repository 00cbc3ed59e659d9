// Windows has no POSIX signals: a console's close and break events arrive on a thread of their own
// through a console control handler.

#include <windows.h>

#include <QCoreApplication>
#include <QPointer>
#include <utility>

#include "termination.h"

namespace korvand {

namespace {

QPointer<QObject> g_context;
std::function<void()> g_handler;

BOOL WINAPI OnConsoleEvent(DWORD type) {
    // Runs on a thread the system creates: the handler runs on the context's thread. A program
    // without a console never gets here; it ends through its window only.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [] {
            if (g_context && g_handler) g_handler();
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

bool OnTerminationRequest(QObject& context, std::function<void()> handler) {
    g_context = &context;
    g_handler = std::move(handler);
    return ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE) != 0;
}

}  // namespace korvand
