#include "qt_widgets.h"

#include <QFontInfo>
#include <QFontMetricsF>
#include <QPainter>
#include <cmath>

namespace korvand {

QFont PixelFont(const QStringList& families, int cellHeight, bool bold) {
    QFont font;
    font.setFamilies(families);
    font.setBold(bold);
    if (cellHeight < 0) {
        font.setPixelSize(-cellHeight);
        return font;
    }
    // A cell height counts the whole ascent + descent, which is larger than the em the pixel
    // size sets; measure the installed face large to find its proportion.
    constexpr int probe = 1000;
    font.setPixelSize(probe);
    const QFontMetricsF metrics(font);
    const double cell = metrics.ascent() + metrics.descent();
    const int pixels =
        cell > 0 ? static_cast<int>(std::lround(cellHeight * probe / cell)) : cellHeight;
    font.setPixelSize(std::max(1, pixels));
    return font;
}

QtShape::QtShape(QWidget* parent) : QWidget(parent) { setFocusPolicy(Qt::NoFocus); }

void QtShape::setBrushColor(const QColor& color) {
    if (color == m_brush) return;
    m_brush = color;
    update();
}

void QtShape::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::black, 1));
    painter.setBrush(m_brush);
    // Corners a quarter of the shorter side across, inside a one-pixel pen.
    const qreal corner = std::min(width(), height()) / 8.0;
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), corner, corner);
}

QtDigitEdit::QtDigitEdit(QWidget* parent) : QLineEdit(parent) {}

void QtDigitEdit::focusInEvent(QFocusEvent* event) {
    QLineEdit::focusInEvent(event);
    // A mouse press that brought the focus goes on to place the cursor, which clears any
    // selection made now; select once that press has been handled.
    QMetaObject::invokeMethod(this, &QLineEdit::selectAll, Qt::QueuedConnection);
}

}  // namespace korvand
