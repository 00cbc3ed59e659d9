// The floor of any Qt panel: an empty window of the panel's size, shown, with a 200 ms timer that
// does nothing of substance. It prints "ready" once its event loop runs, so that its start can be
// timed, and then runs until it is ended by a signal.

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <cstdio>

int main(int, char** argv) {
    int qtArgc = 1;
    QApplication app(qtArgc, argv);

    QWidget window;
    // The panel's client area, so that both hold a backing store of the same size.
    window.resize(1240, 275);
    window.setWindowTitle(QStringLiteral("bare"));
    window.show();

    unsigned ticks = 0;
    QTimer timer;
    timer.setInterval(200);
    QObject::connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
    timer.start();

    QTimer::singleShot(0, [] {
        std::puts("ready");
        std::fflush(stdout);
    });
    return QApplication::exec();
}
