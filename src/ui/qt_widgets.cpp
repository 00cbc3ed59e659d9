#include "qt_widgets.h"

#include <qdrawutil.h>

#include <QFontInfo>
#include <QFontMetricsF>
#include <QPainter>
#include <QSlider>
#include <QStyleOptionSlider>
#include <algorithm>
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

void QtDigitEdit::showText(const QString& text) {
    setText(text);
    // A line edit scrolls to keep its cursor in view, and setText() puts it at the end: a
    // two-digit text in the narrow field would show only its last digit.
    setCursorPosition(0);
}

QtTrackBarStyle::QtTrackBarStyle(int thumbLength, QObject* parent) : m_thumbLength(thumbLength) {
    setParent(parent);
}

int QtTrackBarStyle::pixelMetric(PixelMetric metric, const QStyleOption* option,
                                 const QWidget* widget) const {
    switch (metric) {
        case PM_SliderLength:
            // A track bar's thumb is about half as wide as it is long, and odd, so that it has a
            // middle column.
            return (m_thumbLength / 2) | 1;
        case PM_SliderThickness:
        case PM_SliderControlThickness:
            return m_thumbLength;
        default:
            return QProxyStyle::pixelMetric(metric, option, widget);
    }
}

QRect QtTrackBarStyle::subControlRect(ComplexControl control, const QStyleOptionComplex* option,
                                      SubControl subControl, const QWidget* widget) const {
    const auto* slider = qstyleoption_cast<const QStyleOptionSlider*>(option);
    if (control != CC_Slider || slider == nullptr || slider->orientation != Qt::Horizontal ||
        (subControl != SC_SliderHandle && subControl != SC_SliderGroove)) {
        return QProxyStyle::subControlRect(control, option, subControl, widget);
    }
    const QRect& area = slider->rect;
    // The thumb sits in the middle of the room the tick marks below leave.
    const int ticks = (slider->tickPosition & QSlider::TicksBelow) != 0
                          ? QProxyStyle::pixelMetric(PM_SliderTickmarkOffset, option, widget)
                          : 0;
    const int top = area.top() + std::max(0, (area.height() - ticks - m_thumbLength) / 2);
    if (subControl == SC_SliderGroove) {
        // The whole span the thumb travels: the slider maps clicks and drags through it.
        return {area.left(), top, area.width(), m_thumbLength};
    }
    const int length = pixelMetric(PM_SliderLength, option, widget);
    const int offset =
        sliderPositionFromValue(slider->minimum, slider->maximum, slider->sliderPosition,
                                area.width() - length, slider->upsideDown);
    return {area.left() + offset, top, length, m_thumbLength};
}

void QtTrackBarStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                         QPainter* painter, const QWidget* widget) const {
    const auto* slider = qstyleoption_cast<const QStyleOptionSlider*>(option);
    if (control != CC_Slider || slider == nullptr || slider->orientation != Qt::Horizontal) {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        return;
    }
    QStyleOptionSlider rest(*slider);
    if ((slider->subControls & SC_SliderGroove) != 0) {
        // The channel runs between the thumb's middles at both ends, in the window's field
        // colour, with an empty selection: nothing of it is filled in.
        const QRect handle = subControlRect(CC_Slider, slider, SC_SliderHandle, widget);
        const int inset = handle.width() / 2;
        constexpr int ChannelHeight = 4;
        const QRect channel(slider->rect.left() + inset, handle.center().y() - ChannelHeight / 2,
                            slider->rect.width() - 2 * inset, ChannelHeight);
        const QBrush fill = slider->palette.brush(QPalette::Base);
        qDrawShadePanel(painter, channel, slider->palette, true, 1, &fill);
        rest.subControls &= ~SC_SliderGroove;
    }
    QProxyStyle::drawComplexControl(control, &rest, painter, widget);
}

}  // namespace korvand
