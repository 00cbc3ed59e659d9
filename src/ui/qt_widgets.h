#pragma once

#include <QColor>
#include <QFont>
#include <QLineEdit>
#include <QProxyStyle>
#include <QStringList>
#include <QWidget>

namespace korvand {

/// A font of the first installed family of families. cellHeight > 0 asks for that character
/// cell (ascent + descent) in pixels, cellHeight < 0 for a character height of -cellHeight
/// pixels. Sizes are pixel sizes, so they follow the screen's scaling.
QFont PixelFont(const QStringList& families, int cellHeight, bool bold = false);

/// The output indicator: a rounded rectangle filled with its brush colour, in a black pen.
class QtShape final : public QWidget {
    Q_OBJECT

public:
    /// Starts with a white brush.
    explicit QtShape(QWidget* parent = nullptr);

    /// The fill colour.
    QColor brushColor() const { return m_brush; }
    /// Changes the fill colour and schedules a repaint; the same colour again does nothing.
    void setBrushColor(const QColor& color);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_brush{Qt::white};
};

/// A digit field: an ordinary line edit that selects all of its text whenever it takes the
/// focus, by keyboard or by mouse.
class QtDigitEdit final : public QLineEdit {
    Q_OBJECT

public:
    /// An empty field.
    explicit QtDigitEdit(QWidget* parent = nullptr);

    /// Sets the text from the program and shows it from its first character, also when it is
    /// wider than the field.
    void showText(const QString& text);

protected:
    void focusInEvent(QFocusEvent* event) override;
};

}  // namespace korvand

namespace korvand {

/// A horizontal set-point slider drawn as a track bar: a thumb thumbLength pixels across the
/// channel and (thumbLength / 2) | 1 along it, above the tick marks, on a plain sunken channel
/// that shows no filled selection. Everything else is the application style's.
class QtTrackBarStyle final : public QProxyStyle {
    Q_OBJECT

public:
    /// The style of one slider; parent owns it.
    QtTrackBarStyle(int thumbLength, QObject* parent);

    int pixelMetric(PixelMetric metric, const QStyleOption* option,
                    const QWidget* widget) const override;
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option,
                         SubControl subControl, const QWidget* widget) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                            QPainter* painter, const QWidget* widget) const override;

private:
    int m_thumbLength;
};

}  // namespace korvand
