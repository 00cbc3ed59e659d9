// Draws the panel's own artwork: the banner (252 x 57, 8-bit indexed, at most 39 colours) and
// the 32 x 32 window icon (24-bit), and writes them as PNG files into the given folder.

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <cstdio>

namespace {

// The drawing and BannerPalette() both use these colours, so a change here reaches the palette
// too.
constexpr QRgb Navy = qRgb(0x10, 0x2A, 0x5C);
constexpr QRgb Teal = qRgb(0x1C, 0x8C, 0xA8);
constexpr QRgb Amber = qRgb(0xFF, 0xC8, 0x1E);
constexpr QRgb Ember = qRgb(0xF0, 0x78, 0x10);

// Mixes a into b channel by channel, with t from 0 (a) to 1 (b). Adding 0.5 before the cast rounds
// to nearest: red from Amber to Ember at 1/7 is 255 - 2.14 + 0.5 = 253.36, so 253.
QRgb Mix(QRgb a, QRgb b, double t) {
    auto channel = [t](int x, int y) { return static_cast<int>(x + (y - x) * t + 0.5); };
    return qRgb(channel(qRed(a), qRed(b)), channel(qGreen(a), qGreen(b)),
                channel(qBlue(a), qBlue(b)));
}

// A lightning bolt in a box of the given size, anchored at its top-left.
QPolygonF Bolt(QPointF at, double w, double h) {
    // Corners as fractions of the box. They span only 0.10 to 0.90 across, so the banner's bolt at
    // x 8 with width 34 reaches from 11.4 to 38.6, clear of the wordmark that starts at 50.
    const QPointF points[] = {{0.62, 0.00}, {0.10, 0.56}, {0.44, 0.56}, {0.30, 1.00},
                              {0.90, 0.38}, {0.54, 0.38}, {0.74, 0.00}};
    QPolygonF bolt;
    for (const QPointF& p : points) bolt << at + QPointF(p.x() * w, p.y() * h);
    return bolt;
}

// 16 gradient steps, 8 amber-to-ember steps, 8 greys to white, black, and 6 steps from the
// gradient's end to white for the wordmark's edges: 39 colours.
QList<QRgb> BannerPalette() {
    QList<QRgb> colours;
    // Dividing by 15 makes the last of the 16 steps exactly Teal; the ramps of 8 divide by 7 for
    // the same reason.
    for (int i = 0; i < 16; ++i) colours << Mix(Navy, Teal, i / 15.0);
    for (int i = 0; i < 8; ++i) colours << Mix(Amber, Ember, i / 7.0);
    for (int i = 0; i < 8; ++i)
        colours << Mix(qRgb(0x60, 0x60, 0x60), qRgb(255, 255, 255), i / 7.0);
    colours << qRgb(0, 0, 0);
    // Runs from 1 to 6 because Navy and white, the ends at 0 and 7, are already in the palette.
    for (int i = 1; i <= 6; ++i) colours << Mix(Navy, qRgb(255, 255, 255), i / 7.0);
    return colours;
}

// Paints in full colour and reduces to the palette at the end, because QPainter cannot draw on an
// indexed image.
QImage Banner() {
    QImage canvas(252, 57, QImage::Format_RGB32);
    QPainter p(&canvas);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 252, 0);
    sky.setColorAt(0, QColor::fromRgb(Navy));
    sky.setColorAt(1, QColor::fromRgb(Teal));
    p.fillRect(canvas.rect(), sky);

    p.setPen(QPen(QColor::fromRgb(Ember), 2));
    p.drawLine(QPointF(0, 54), QPointF(252, 54));

    // The gradient is in canvas coordinates, not the bolt's own, so it has to be moved along with
    // the bolt, which covers y 5 to 51.
    QLinearGradient glow(0, 6, 0, 50);
    glow.setColorAt(0, QColor::fromRgb(Amber));
    glow.setColorAt(1, QColor::fromRgb(Ember));
    p.setPen(QPen(Qt::black, 1));
    p.setBrush(glow);
    p.drawPolygon(Bolt({8, 5}, 34, 46));

    QFont font;
    font.setFamilies({QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")});
    // A size in pixels keeps the lettering independent of the screen's resolution.
    font.setPixelSize(34);
    font.setBold(true);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 1.5);
    // Text as a path can be filled white and outlined in Navy in one call; the y of 42 is the
    // baseline.
    QPainterPath word;
    word.addText(QPointF(50, 42), font, QStringLiteral("KORVAND"));
    p.setPen(QPen(QColor::fromRgb(Navy), 1));
    p.setBrush(Qt::white);
    p.drawPath(word);
    p.end();

    // Each pixel takes a near palette colour without dithering, which would speckle the smooth
    // gradient.
    return canvas.convertToFormat(QImage::Format_Indexed8, BannerPalette(),
                                  Qt::ThresholdDither | Qt::AvoidDither);
}

QImage Icon() {
    QImage canvas(32, 32, QImage::Format_RGB32);
    // The grey shows outside the rounded corners, since the 24-bit result has no transparency.
    canvas.fill(qRgb(0xE0, 0xE0, 0xE0));
    QPainter p(&canvas);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 32, 32);
    sky.setColorAt(0, QColor::fromRgb(Navy));
    sky.setColorAt(1, QColor::fromRgb(Teal));
    p.setPen(Qt::NoPen);
    p.setBrush(sky);
    p.drawRoundedRect(QRectF(1, 1, 30, 30), 6, 6);
    p.setPen(QPen(Qt::black, 1));
    p.setBrush(QColor::fromRgb(Amber));
    p.drawPolygon(Bolt({5, 3}, 22, 26));
    p.end();
    return canvas.convertToFormat(QImage::Format_RGB888);
}

}  // namespace

int main(int argc, char** argv) {
    // Must come before the application object, which picks its platform plugin when constructed. A
    // platform already set by the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Needed although no window opens: drawing text uses the font system that it sets up.
    QGuiApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 2) {
        std::fprintf(stderr, "usage: make_art OUTPUT_FOLDER\n");
        return 2;
    }
    const QDir out(args[1]);
    const QImage banner = Banner();
    // Catches a palette that was extended past the limit before either file is written.
    if (banner.colorCount() > 39) {
        std::fprintf(stderr, "make_art: banner has %d colours\n", banner.colorCount());
        return 1;
    }
    if (!banner.save(out.filePath(QStringLiteral("banner.png")), "PNG") ||
        !Icon().save(out.filePath(QStringLiteral("icon.png")), "PNG")) {
        std::fprintf(stderr, "make_art: cannot write into %s\n", qPrintable(args[1]));
        return 1;
    }
    return 0;
}
