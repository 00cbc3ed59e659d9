// POSIX signals reach the Qt event loop through a socket pair: the handler may only write a byte.

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QObject>
#include <QSocketNotifier>
#include <cerrno>
#include <utility>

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

bool OnTerminationRequest(QObject& context, std::function<void()> handler) {
    int fds[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds) != 0) {
        return false;
    }
    g_signalWriter = fds[1];
    // Both descriptors stay open for the rest of the run: a handler may fire at any time.
    auto* notifier = new QSocketNotifier(fds[0], QSocketNotifier::Read, &context);
    QObject::connect(notifier, &QSocketNotifier::activated, &context,
                     [reader = fds[0], handler = std::move(handler)] {
                         char bytes[16];
                         while (::read(reader, bytes, sizeof bytes) > 0) {
                         }
                         handler();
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
