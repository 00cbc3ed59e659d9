// The trend's strip chart: what it shows and where, and when a reading calls for a paint. Its
// painting is in trend_chart_paint.cpp.
#pragma once

#include <QColor>
#include <QHash>
#include <QImage>
#include <QPixmap>
#include <QPolygonF>
#include <QRect>
#include <QRectF>
#include <QWidget>
#include <chrono>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "trend_model.h"

namespace korvand {

/// A span the chart can show: its name in the span chooser, and the spacing and format of its
/// time axis's ticks.
struct TrendSpanChoice {
    TrendSpan span;
    const char* text;
    std::chrono::seconds tick;
    const char* tickFormat;
};

/// The spans, shortest first.
inline constexpr TrendSpanChoice TrendSpanChoices[] = {
    {TrendSpan::OneMinute, QT_TRANSLATE_NOOP("korvand::TrendWindow", "1 minute"),
     std::chrono::seconds{10}, "HH:mm:ss"},
    {TrendSpan::TenMinutes, QT_TRANSLATE_NOOP("korvand::TrendWindow", "10 minutes"),
     std::chrono::minutes{2}, "HH:mm"},
    {TrendSpan::OneHour, QT_TRANSLATE_NOOP("korvand::TrendWindow", "1 hour"),
     std::chrono::minutes{10}, "HH:mm"},
};

/// A mark's text as the chart draws it, in the language of the window: MarkLabel's ("V 120",
/// "on"), translated.
QString MarkText(const TrendMark& mark);

/// What the chart shows: the time window, where the series are drawn, and the value at the top
/// of each scale (the bottom is 0).
struct TrendView {
    std::chrono::system_clock::time_point from;
    std::chrono::system_clock::time_point to;
    QRectF plot;
    double voltageTop = 1.0;
    double currentTop = 1.0;
};

/// Where a mark is drawn: its place on the time axis and its label's box, empty when the label
/// found no room under the axis.
struct TrendMarkPlace {
    TrendMark mark;
    double x = 0.0;
    QRectF label;
};

/// The smallest of 1, 1.5, 2, 2.5, 3, 4, 5, 6, 7.5 times a power of ten that holds value with 5% to
/// spare, so that the grid's fifths of it are short numbers; 1 for nothing above 0.
double ScaleTop(double value);

/// The pixels of a plot and of the frame line around it, whose right and bottom edges fall one
/// pixel outside the plot's rectangle. The plot's corners are whole pixels.
QRect TrendPlotArea(const QRectF& plot);

/// A strip chart of a TrendModel: voltage on the left scale, current on the right, operator
/// marks on the time axis, nothing drawn across a gap. Drawn with QPainter.
class TrendChart final : public QWidget {
public:
    /// Gives the time at the chart's right edge.
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    /// The voltage line and its scale.
    static constexpr QColor VoltageColour{200, 30, 30};
    /// The current line and its scale.
    static constexpr QColor CurrentColour{20, 90, 210};
    /// Operator marks.
    static constexpr QColor MarkColour{0, 130, 60};

    /// The model must outlive the chart.
    TrendChart(const TrendModel& model, Clock clock, QWidget* parent = nullptr);

    /// The span shown, up to the clock's time.
    TrendSpan span() const noexcept { return m_span; }
    /// Shows another span.
    void setSpan(TrendSpan span);

    /// What a paint at this moment shows.
    TrendView view() const;
    /// Where a paint at this moment puts the marks in view, oldest first. Labels go in rows
    /// under the axis; output marks take their places first, so a set-point mark at the same
    /// moment never hides "on" or "off".
    std::vector<TrendMarkPlace> markPlaces() const;

    /// Asks for a paint if a reading that has just come changes the picture: the time axis has
    /// moved by a pixel or more since the last paint, or the newest reading of a series lands
    /// on another pixel row, leaves or joins a gap. Anything else is drawn by the next paint.
    void readingArrived();
    /// Asks for a paint of what moves with time: the plot and the time axis under it. The
    /// legend and the scales are left as they are unless the paint finds that they changed.
    void updateMoving();

    /// Room for an hour's figures and the marks under the axis.
    QSize sizeHint() const override { return {800, 420}; }
    /// Below this the labels crowd out the plot.
    QSize minimumSizeHint() const override { return {360, 220}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // What decides whether a new reading moves a pixel: the newest reading's row per series
    // (none in a gap) and whether it is joined to the reading before.
    struct End {
        std::optional<int> voltageRow;
        std::optional<int> currentRow;
        bool voltageJoined = false;
        bool currentJoined = false;
        bool operator==(const End&) const = default;
    };

    // view, also handing out the segments it was measured from.
    TrendView view(std::vector<TrendSegment>& voltage, std::vector<TrendSegment>& current) const;
    std::vector<TrendMarkPlace> markPlaces(const TrendView& view) const;
    std::optional<End> end(const TrendView& view) const;
    // The parts around the plot that change only with the size, the scales or the style; the
    // second is true when it had to be drawn again.
    std::pair<const QPixmap&, bool> frame(const TrendView& view);

    // A label drawn once into an image, which later paints copy: a copy costs a fraction of
    // laying glyphs out again.
    struct Label {
        QImage image;
        double width = 0.0;
    };
    const Label& label(const QString& text, const QColor& colour);
    // The time axis's label for a tick, in the span's format.
    const QString& tickText(qint64 tickMs);
    // Milliseconds that local time is ahead of UTC at a moment.
    qint64 utcOffsetMs(std::chrono::system_clock::time_point at);

    // The room around the plot: the scales' figures at the sides, the legend above, the time
    // axis and the mark labels below. It depends on the font alone.
    struct Margins {
        double side = 0.0;
        double top = 0.0;
        double bottom = 0.0;
    };
    const Margins& margins() const;

    const TrendModel& m_model;
    Clock m_clock;
    TrendSpan m_span = DefaultTrendSpan;

    // The last paint.
    std::optional<TrendView> m_painted;
    std::optional<End> m_paintedEnd;

    QPixmap m_frame;
    QRectF m_framePlot;
    double m_frameVoltageTop = 0.0;
    double m_frameCurrentTop = 0.0;
    QHash<std::pair<QRgb, QString>, Label> m_labels;
    std::vector<std::pair<qint64, QString>> m_tickTexts;
    std::optional<std::pair<qint64, qint64>> m_utcOffset;  // quarter hour, offset
    mutable std::optional<Margins> m_margins;
    // The points of one line, kept between paints so that its storage is reused.
    QPolygonF m_line;
};

}  // namespace korvand
