// Saves a picture of the screen of the current display (or of one area of it), to look at the
// live panel where no screenshot tool is installed (for example under Xvfb).

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <cstdio>

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    int area[4] = {0, 0, -1, -1};
    bool ok = args.size() == 2 || args.size() == 6;
    for (qsizetype i = 2; ok && i < args.size(); ++i) area[i - 2] = args[i].toInt(&ok);
    if (!ok) {
        std::fprintf(stderr, "usage: korvand-grab OUTPUT.png [X Y WIDTH HEIGHT]\n");
        return 2;
    }
    QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr ||
        !screen->grabWindow(0, area[0], area[1], area[2], area[3]).save(args[1], "PNG")) {
        std::fprintf(stderr, "korvand-grab: cannot grab the screen into %s\n", qPrintable(args[1]));
        return 1;
    }
    return 0;
}
