#pragma once

#include <QColor>
#include <QFont>
#include <QLineEdit>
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

protected:
    void focusInEvent(QFocusEvent* event) override;
};

}  // namespace korvand
