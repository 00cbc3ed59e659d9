// POSIX signals reach the Qt event loop through a socket pair: the handler may only write a byte.

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QWidget>
#include <cerrno>

#include "termination.h"

namespace korvand {

namespace {

int g_signalWriter = -1;

extern "C" void OnTerminationSignal(int) {
    const int saved = errno;
    const char byte = 1;
    // A full pipe already holds a request; a lost byte changes nothing.
    [[maybe_unused]] const ssize_t written = ::write(g_signalWriter, &byte, 1);
    errno = saved;
}

}  // namespace

bool CloseOnTerminationRequest(QWidget& window) {
    int fds[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds) != 0) {
        return false;
    }
    g_signalWriter = fds[1];
    // The notifier lives as long as the window and is never disconnected: the descriptors stay
    // open for the rest of the run, which is what a handler that may fire at any time needs.
    auto* notifier = new QSocketNotifier(fds[0], QSocketNotifier::Read, &window);
    QObject::connect(notifier, &QSocketNotifier::activated, &window, [reader = fds[0], &window] {
        char bytes[16];
        while (::read(reader, bytes, sizeof bytes) > 0) {
        }
        window.close();
        // An error box may be open with its own loop, which closing the window does not end.
        QCoreApplication::exit(0);
    });

    struct sigaction action {};
    action.sa_handler = OnTerminationSignal;
    ::sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    bool caught = true;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        caught = ::sigaction(signal, &action, nullptr) == 0 && caught;
    }
    return caught;
}

}  // namespace korvand
