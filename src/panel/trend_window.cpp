/*
 * Draws the voltage and current of the last minute, ten minutes or hour as two curves over one
 * time axis, with operator marks below. The chart keeps no readings: each paint asks the model for
 * the segments between now minus the span and now, picks a scale for each curve from them and
 * draws everything from that one view. The window adds the span box and a one-second timer. Events
 * and timer ticks only ask for a repaint, so the picture is as current as the model is when the
 * paint runs.
 */
#include "trend_window.h"

#include <QComboBox>
#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPolygonF>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace korvand {

namespace {

using std::chrono::system_clock;

// Each scale is cut in fifths by the grid.
constexpr int ScaleDivisions = 5;
// Rows of mark labels under the time axis; a label that finds no room is left out.
constexpr int MarkRows = 2;

// One row of the span table: the window fills its box from text and span, and the chart takes the
// grid spacing and label format from tick and tickFormat. A tick that divides an hour evenly keeps
// the grid on round times.
struct SpanChoice {
    TrendSpan span;
    const char* text;
    std::chrono::seconds tick;
    const char* tickFormat;
};

constexpr SpanChoice SpanChoices[] = {
    {TrendSpan::OneMinute, "1 minute", std::chrono::seconds{10}, "HH:mm:ss"},
    {TrendSpan::TenMinutes, "10 minutes", std::chrono::minutes{2}, "HH:mm"},
    {TrendSpan::OneHour, "1 hour", std::chrono::minutes{10}, "HH:mm"},
};

// A span without a row gets the ten-minute spacing and labels; the length of the time axis comes
// from SpanLength() and is not affected.
const SpanChoice& ChoiceOf(TrendSpan span) {
    for (const SpanChoice& choice : SpanChoices) {
        if (choice.span == span) return choice;
    }
    return SpanChoices[1];
}

qint64 Milliseconds(system_clock::time_point at) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
}

// Starts from zero, so an empty series, or one with no value above zero, returns 0.0, which
// ScaleTop() turns into a scale of 1.
double MaxValue(const std::vector<TrendSegment>& segments, system_clock::time_point from) {
    double highest = 0.0;
    for (const TrendSegment& segment : segments) {
        for (const TrendSample& sample : segment) {
            // The point beyond the left edge is drawn only up to the edge.
            if (sample.at >= from) highest = std::max(highest, sample.value);
        }
    }
    return highest;
}

// Four significant digits hide the rounding left by dividing the scale in fifths, and trailing
// zeros are dropped.
QString ScaleText(double value) { return QString::number(value, 'g', 4); }

}  // namespace

// Finds the first round figure at least five percent above the value, so the curve stays clear of
// the top edge. For 12 the figure wanted is 12.6 and the decade 10; 10 is too small, so the top is
// 15. Zero, a negative value or NaN gives 1, which lets the chart divide by the result.
double ScaleTop(double value) {
    if (!(value > 0.0)) return 1.0;
    const double wanted = value * 1.05;
    double decade = std::pow(10.0, std::floor(std::log10(wanted)));
    for (;;) {
        for (const double mantissa : {1.0, 1.5, 2.0, 2.5, 3.0, 4.0, 5.0, 6.0, 7.5, 10.0}) {
            // A little tolerance, so that 10^n computed as 0.99999... still fits exactly.
            if (mantissa * decade >= wanted * (1 - 1e-12)) return mantissa * decade;
        }
        // Reached only when rounding in the logarithm put the decade too low.
        decade *= 10.0;
    }
}

TrendChart::TrendChart(const TrendModel& model, Clock clock, QWidget* parent)
    : QWidget(parent), m_model(model), m_clock(std::move(clock)) {
    if (!m_clock) m_clock = [] { return system_clock::now(); };
    // Qt no longer clears the background before a paint, so paintEvent() has to fill the whole
    // widget itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setBackgroundRole(QPalette::Base);
}

void TrendChart::setSpan(TrendSpan span) {
    if (span == m_span) return;
    m_span = span;
    update();
}

TrendView TrendChart::view() const {
    std::vector<TrendSegment> voltage, current;
    return view(voltage, current);
}

// Reads the clock once and hands back the segments it fetched, so that curves, grid and marks of
// one paint share the same time range. The margins follow the font: at a line height of 16 the top
// takes 28 pixels and the bottom 64, which leaves a plot 208 high in a chart of 300. The plot
// never gets smaller than one pixel each way.
TrendView TrendChart::view(std::vector<TrendSegment>& voltage,
                           std::vector<TrendSegment>& current) const {
    TrendView view;
    view.to = m_clock();
    view.from = view.to - SpanLength(m_span);
    voltage = m_model.segments(TrendSeries::Voltage, view.from, view.to);
    current = m_model.segments(TrendSeries::Current, view.from, view.to);

    const QFontMetricsF metrics(font());
    const double line = metrics.height();
    const double side = metrics.horizontalAdvance(QStringLiteral("0000.0")) + 14;
    const double top = line + 12;
    const double bottom = line + 6 + MarkRows * (line + 2) + 6;
    view.plot = QRectF(side, top, std::max(1.0, width() - 2 * side),
                       std::max(1.0, height() - top - bottom));

    view.voltageTop = ScaleTop(MaxValue(voltage, view.from));
    view.currentTop = ScaleTop(MaxValue(current, view.from));
    return view;
}

void TrendChart::paintEvent(QPaintEvent*) {
    std::vector<TrendSegment> voltage, current;
    const TrendView v = view(voltage, current);
    const QRectF& plot = v.plot;
    const double span = std::chrono::duration<double>(v.to - v.from).count();
    // Maps v.from to the left edge and v.to to the right edge; with a ten-minute span on a plot
    // 600 pixels wide, one second is one pixel. A time before v.from lands left of the plot.
    const auto xOf = [&](system_clock::time_point at) {
        return plot.left() +
               std::chrono::duration<double>(at - v.from).count() / span * plot.width();
    };
    const QFontMetricsF metrics(font());
    const double line = metrics.height();

    QPainter painter(this);
    painter.fillRect(rect(), palette().window());
    painter.fillRect(plot, Qt::white);
    const QColor text = palette().color(QPalette::WindowText);
    const QColor grid(226, 226, 226);

    // Legend and units above the plot.
    painter.setPen(QPen(VoltageColour, 2));
    painter.drawLine(QPointF(plot.left(), line / 2 + 4), QPointF(plot.left() + 18, line / 2 + 4));
    painter.setPen(text);
    painter.drawText(QPointF(plot.left() + 24, metrics.ascent() + 4),
                     QStringLiteral("Voltage (V)"));
    const QString currentLegend = QStringLiteral("Current (A)");
    const double currentLegendWidth = metrics.horizontalAdvance(currentLegend);
    painter.drawText(QPointF(plot.right() - currentLegendWidth, metrics.ascent() + 4),
                     currentLegend);
    painter.setPen(QPen(CurrentColour, 2));
    painter.drawLine(QPointF(plot.right() - currentLegendWidth - 24, line / 2 + 4),
                     QPointF(plot.right() - currentLegendWidth - 6, line / 2 + 4));
    painter.setPen(VoltageColour);
    painter.drawText(QRectF(0, 0, plot.left() - 6, line + 8), Qt::AlignRight | Qt::AlignBottom,
                     QStringLiteral("V"));
    painter.setPen(CurrentColour);
    painter.drawText(QRectF(plot.right() + 6, 0, width() - plot.right() - 6, line + 8),
                     Qt::AlignLeft | Qt::AlignBottom, QStringLiteral("A"));

    // Value grid, voltage figures on the left, current on the right.
    for (int i = 0; i <= ScaleDivisions; ++i) {
        const double y = plot.bottom() - plot.height() * i / ScaleDivisions;
        painter.setPen(grid);
        painter.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
        const QRectF leftLabel(0, y - line / 2, plot.left() - 6, line);
        const QRectF rightLabel(plot.right() + 6, y - line / 2, width() - plot.right() - 6, line);
        painter.setPen(VoltageColour);
        painter.drawText(leftLabel, Qt::AlignRight | Qt::AlignVCenter,
                         ScaleText(v.voltageTop * i / ScaleDivisions));
        painter.setPen(CurrentColour);
        painter.drawText(rightLabel, Qt::AlignLeft | Qt::AlignVCenter,
                         ScaleText(v.currentTop * i / ScaleDivisions));
    }

    // Time grid at round local times.
    const SpanChoice& choice = ChoiceOf(m_span);
    const qint64 tickMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(choice.tick).count();
    // Ticks are rounded in local time because a zone's offset need not be a multiple of the tick:
    // at 5 h 45 min ahead of UTC, round local ten minutes fall on UTC minutes 5, 15, 25. The
    // offset at the right edge serves the whole span.
    const qint64 offsetMs =
        qint64{QDateTime::fromMSecsSinceEpoch(Milliseconds(v.to)).offsetFromUtc()} * 1000;
    const qint64 fromMs = Milliseconds(v.from);
    // The first tick is the first multiple strictly after the left edge. With ten-second ticks and
    // a left edge at 12:00:03 local time, 43203000 / 10000 gives 4320, and 4321 * 10000 is
    // 12:00:10. The offset is then taken off again, as xOf() and QDateTime expect UTC.
    qint64 tick = ((fromMs + offsetMs) / tickMs + 1) * tickMs - offsetMs;
    for (; tick <= Milliseconds(v.to); tick += tickMs) {
        const double x = xOf(system_clock::time_point{std::chrono::milliseconds{tick}});
        painter.setPen(grid);
        painter.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
        painter.setPen(text);
        const QString label =
            QDateTime::fromMSecsSinceEpoch(tick).toString(QString::fromLatin1(choice.tickFormat));
        const double labelWidth = metrics.horizontalAdvance(label);
        painter.drawText(QPointF(x - labelWidth / 2, plot.bottom() + 4 + metrics.ascent()), label);
    }
    painter.setPen(QColor(150, 150, 150));
    painter.drawRect(plot);

    // Operator marks: a dashed line through the plot, a notch on the axis, the label below.
    const double lanesTop = plot.bottom() + 6 + line;
    double laneEnd[MarkRows];
    // Each entry holds the right end of the last label in its row; the start value lets the first
    // label fit anywhere. With labels 40 wide at x = 100, 120 and 130, the first takes row 0 and
    // ends at 120, the second starts at 100 and moves to row 1, and the third fits neither row, so
    // only its line and notch show. One end per row is enough as long as marks come in time order.
    std::fill(std::begin(laneEnd), std::end(laneEnd), -1e9);
    for (const TrendMark& mark : m_model.marks(v.from, v.to)) {
        const double x = xOf(mark.at);
        QColor faint = MarkColour;
        faint.setAlpha(110);
        painter.setPen(QPen(faint, 1, Qt::DashLine));
        painter.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
        painter.setPen(Qt::NoPen);
        painter.setBrush(MarkColour);
        painter.drawPolygon(QPolygonF{QPointF(x, plot.bottom() - 6), QPointF(x - 4, plot.bottom()),
                                      QPointF(x + 4, plot.bottom())});
        const QString label = QString::fromStdString(MarkLabel(mark));
        const double labelWidth = metrics.horizontalAdvance(label);
        for (int row = 0; row < MarkRows; ++row) {
            if (x - labelWidth / 2 <= laneEnd[row] + 4) continue;
            painter.setPen(MarkColour);
            painter.drawText(
                QPointF(x - labelWidth / 2, lanesTop + row * (line + 2) + metrics.ascent()), label);
            laneEnd[row] = x + labelWidth / 2;
            break;
        }
    }
    painter.setBrush(Qt::NoBrush);

    // The series, thinned to what the plot's columns can show; gaps stay empty.
    painter.setClipRect(plot);
    painter.setRenderHint(QPainter::Antialiasing);
    const int columns = std::max(1, static_cast<int>(plot.width()));
    const auto drawSeries = [&](const std::vector<TrendSegment>& segments, double top,
                                const QColor& colour) {
        const auto yOf = [&](double value) { return plot.bottom() - value / top * plot.height(); };
        painter.setPen(QPen(colour, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        for (const TrendSegment& segment : segments) {
            const TrendSegment thin = Decimate(segment, v.from, v.to, columns);
            QPolygonF points;
            points.reserve(static_cast<qsizetype>(thin.size()));
            for (const TrendSample& sample : thin)
                points.append({xOf(sample.at), yOf(sample.value)});
            if (points.size() == 1) {
                // A lone reading between two gaps.
                painter.setPen(QPen(colour, 4, Qt::SolidLine, Qt::RoundCap));
                // A polyline through a single point would draw nothing, so the reading becomes a
                // dot, and the thinner pen is put back for the segments that follow.
                painter.drawPoint(points.front());
                painter.setPen(QPen(colour, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            } else {
                painter.drawPolyline(points);
            }
        }
    };
    // The current goes first, so the voltage lies on top where the curves cross.
    drawSeries(current, v.currentTop, CurrentColour);
    drawSeries(voltage, v.voltageTop, VoltageColour);

    if (!m_model.latest() || *m_model.latest() < v.from) {
        painter.setPen(QColor(140, 140, 140));
        painter.drawText(plot, Qt::AlignCenter, QStringLiteral("No readings in this span"));
    }
}

TrendWindow::TrendWindow(const TrendModel& model, TrendChart::Clock clock, QWidget* parent)
    : QWidget(parent) {
    setWindowTitle(QStringLiteral("Trend"));
    m_chart = new TrendChart(model, std::move(clock), this);

    m_spanBox = new QComboBox(this);
    m_spanBox->setObjectName(QStringLiteral("span"));
    for (const SpanChoice& choice : SpanChoices) {
        m_spanBox->addItem(QString::fromLatin1(choice.text), static_cast<int>(choice.span));
    }
    // The box takes its start from the chart, so the chart has to exist by now. The signal is
    // connected afterwards, and from then on the box drives the chart.
    m_spanBox->setCurrentIndex(m_spanBox->findData(static_cast<int>(m_chart->span())));
    connect(m_spanBox, &QComboBox::currentIndexChanged, this, [this](int index) {
        m_chart->setSpan(static_cast<TrendSpan>(m_spanBox->itemData(index).toInt()));
    });

    auto* label = new QLabel(QStringLiteral("&Show the last"), this);
    label->setBuddy(m_spanBox);
    auto* bar = new QHBoxLayout;
    bar->addWidget(label);
    bar->addWidget(m_spanBox);
    bar->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(bar);
    layout->addWidget(m_chart, 1);

    // Moves the time axis on while no readings come; each reading restarts it.
    m_idle = new QTimer(this);
    m_idle->setInterval(1000);
    connect(m_idle, &QTimer::timeout, m_chart, qOverload<>(&QWidget::update));
}

// Has to run on the UI thread, since it touches a widget and a timer. Starting a running timer
// begins its second anew, so while readings come faster than that, they alone move the chart. The
// visibility check keeps a reading from restarting the timer that hideEvent() stopped.
void TrendWindow::panelEvent(const PanelEvent& event) noexcept {
    m_chart->update();
    if (event.kind == PanelEventKind::Reading && isVisible()) m_idle->start();
}

// Goes through the box, whose change signal passes the span on to the chart, so the two cannot
// show different spans.
void TrendWindow::setSpan(TrendSpan span) {
    m_spanBox->setCurrentIndex(m_spanBox->findData(static_cast<int>(span)));
}

void TrendWindow::showEvent(QShowEvent* event) {
    m_idle->start();
    QWidget::showEvent(event);
}

void TrendWindow::hideEvent(QHideEvent* event) {
    m_idle->stop();
    QWidget::hideEvent(event);
}

}  // namespace korvand
