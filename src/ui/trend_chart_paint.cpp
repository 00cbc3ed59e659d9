// The trend chart's painting: the frame around the plot kept in a pixmap, the plot, its time
// axis, the marks and the series drawn at every paint.
#include <QCoreApplication>
#include <QDateTime>
#include <QPaintEvent>
#include <QPainter>
#include <QPolygonF>
#include <QStaticText>
#include <algorithm>
#include <cmath>

#include "trend_chart.h"

namespace korvand {

namespace {

using std::chrono::system_clock;

// Each scale is cut in fifths by the grid.
constexpr int ScaleDivisions = 5;
constexpr QColor GridColour{226, 226, 226};
constexpr QColor FrameColour{150, 150, 150};

const TrendSpanChoice& ChoiceOf(TrendSpan span) {
    for (const TrendSpanChoice& choice : TrendSpanChoices) {
        if (choice.span == span) return choice;
    }
    return TrendSpanChoices[1];
}

qint64 Milliseconds(system_clock::time_point at) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
}

QString ScaleText(double value) { return QString::number(value, 'g', 4); }

// The white plot, its value grid and its frame line: drawn at every paint, since filling is
// cheaper than copying the same pixels from a pixmap. One-pixel fills put each line on the pixels
// a one-pixel pen would (the row below a line between two rows), without the pen's machinery.
void DrawPlotBackground(QPainter& painter, const QRectF& plot) {
    const QRect area = TrendPlotArea(plot);
    painter.fillRect(plot, Qt::white);
    for (int i = 0; i <= ScaleDivisions; ++i) {
        const double y = plot.bottom() - plot.height() * i / ScaleDivisions;
        painter.fillRect(QRect(area.left(), static_cast<int>(std::floor(y)), area.width(), 1),
                         GridColour);
    }
    for (const QRect& edge : {QRect(area.left(), area.top(), area.width(), 1),
                              QRect(area.left(), area.bottom(), area.width(), 1),
                              QRect(area.left(), area.top(), 1, area.height()),
                              QRect(area.right(), area.top(), 1, area.height())}) {
        painter.fillRect(edge, FrameColour);
    }
}

// Drops the middle of three points on one row: a flat stretch costs the stroker two points
// however long it is, and the line looks the same.
void DropFlatMiddles(QPolygonF& points) {
    if (points.size() < 3) return;
    qsizetype kept = 1;
    for (qsizetype i = 1; i + 1 < points.size(); ++i) {
        const bool flat =
            points[kept - 1].y() == points[i].y() && points[i].y() == points[i + 1].y();
        if (!flat) points[kept++] = points[i];
    }
    points[kept++] = points.back();
    points.resize(kept);
}

}  // namespace

const TrendChart::Label& TrendChart::label(const QString& text, const QColor& colour) {
    const std::pair<QRgb, QString> key{colour.rgba(), text};
    auto found = m_labels.find(key);
    if (found == m_labels.end()) {
        // Tick and mark labels come and go; a bounded cache keeps it from growing for ever.
        if (m_labels.size() > 512) m_labels.clear();
        QStaticText laidOut(text);
        laidOut.setTextFormat(Qt::PlainText);
        laidOut.prepare(QTransform(), font());
        const qreal ratio = devicePixelRatioF();
        const QSizeF size = laidOut.size();
        Label drawn;
        drawn.width = size.width();
        drawn.image = QImage(static_cast<int>(std::ceil(size.width() * ratio)),
                             static_cast<int>(std::ceil(size.height() * ratio)),
                             QImage::Format_ARGB32_Premultiplied);
        drawn.image.setDevicePixelRatio(ratio);
        drawn.image.fill(Qt::transparent);
        QPainter painter(&drawn.image);
        painter.setFont(font());
        painter.setPen(colour);
        painter.drawStaticText(QPointF(0, 0), laidOut);
        painter.end();
        found = m_labels.insert(key, drawn);
    }
    return *found;
}

const QString& TrendChart::tickText(qint64 tickMs) {
    // The ticks of the last paint, mostly the same as this one's.
    for (const auto& [tick, text] : m_tickTexts) {
        if (tick == tickMs) return text;
    }
    if (m_tickTexts.size() > 64) m_tickTexts.clear();
    m_tickTexts.emplace_back(tickMs, QDateTime::fromMSecsSinceEpoch(tickMs).toString(
                                         QString::fromLatin1(ChoiceOf(m_span).tickFormat)));
    return m_tickTexts.back().second;
}

qint64 TrendChart::utcOffsetMs(system_clock::time_point at) {
    // Asking for local time reads the zone file's status each time; the offset changes only at
    // a quarter hour, in every zone there is.
    const qint64 quarter = Milliseconds(at) / (15 * 60 * 1000);
    if (!m_utcOffset || m_utcOffset->first != quarter) {
        m_utcOffset.emplace(
            quarter,
            qint64{QDateTime::fromMSecsSinceEpoch(Milliseconds(at)).offsetFromUtc()} * 1000);
    }
    return m_utcOffset->second;
}

std::pair<const QPixmap&, bool> TrendChart::frame(const TrendView& v) {
    const qreal ratio = devicePixelRatioF();
    if (!m_frame.isNull() && m_frame.size() == size() * ratio && m_framePlot == v.plot &&
        m_frameVoltageTop == v.voltageTop && m_frameCurrentTop == v.currentTop) {
        return {m_frame, false};
    }
    m_frame = QPixmap(size() * ratio);
    m_frame.setDevicePixelRatio(ratio);
    m_framePlot = v.plot;
    m_frameVoltageTop = v.voltageTop;
    m_frameCurrentTop = v.currentTop;

    const QRectF& plot = v.plot;
    const QFontMetricsF metrics(font());
    const double line = metrics.height();
    QPainter painter(&m_frame);
    painter.setFont(font());
    painter.fillRect(rect(), palette().window());
    const QColor text = palette().color(QPalette::WindowText);

    // Legend and units above the plot.
    painter.setPen(QPen(VoltageColour, 2));
    painter.drawLine(QPointF(plot.left(), line / 2 + 4), QPointF(plot.left() + 18, line / 2 + 4));
    painter.setPen(text);
    painter.drawText(QPointF(plot.left() + 24, metrics.ascent() + 4),
                     QCoreApplication::translate("korvand::TrendChart", "Voltage (V)"));
    const QString currentLegend = QCoreApplication::translate("korvand::TrendChart", "Current (A)");
    const double currentLegendWidth = metrics.horizontalAdvance(currentLegend);
    painter.drawText(QPointF(plot.right() - currentLegendWidth, metrics.ascent() + 4),
                     currentLegend);
    painter.setPen(QPen(CurrentColour, 2));
    painter.drawLine(QPointF(plot.right() - currentLegendWidth - 24, line / 2 + 4),
                     QPointF(plot.right() - currentLegendWidth - 6, line / 2 + 4));
    painter.setPen(VoltageColour);
    painter.drawText(QRectF(0, 0, plot.left() - 6, line + 8), Qt::AlignRight | Qt::AlignBottom,
                     QCoreApplication::translate("korvand::TrendChart", "V", "volts"));
    painter.setPen(CurrentColour);
    painter.drawText(QRectF(plot.right() + 6, 0, width() - plot.right() - 6, line + 8),
                     Qt::AlignLeft | Qt::AlignBottom,
                     QCoreApplication::translate("korvand::TrendChart", "A", "amperes"));

    // Voltage figures on the left of the value grid, current on the right.
    for (int i = 0; i <= ScaleDivisions; ++i) {
        const double y = plot.bottom() - plot.height() * i / ScaleDivisions;
        const QRectF leftLabel(0, y - line / 2, plot.left() - 6, line);
        const QRectF rightLabel(plot.right() + 6, y - line / 2, width() - plot.right() - 6, line);
        painter.setPen(VoltageColour);
        painter.drawText(leftLabel, Qt::AlignRight | Qt::AlignVCenter,
                         ScaleText(v.voltageTop * i / ScaleDivisions));
        painter.setPen(CurrentColour);
        painter.drawText(rightLabel, Qt::AlignLeft | Qt::AlignVCenter,
                         ScaleText(v.currentTop * i / ScaleDivisions));
    }
    return {m_frame, true};
}

void TrendChart::paintEvent(QPaintEvent* event) {
    std::vector<TrendSegment> voltage, current;
    const TrendView v = view(voltage, current);
    const QRectF& plot = v.plot;
    const double span = std::chrono::duration<double>(v.to - v.from).count();
    const auto xOf = [&](system_clock::time_point at) {
        return plot.left() +
               std::chrono::duration<double>(at - v.from).count() / span * plot.width();
    };
    QPainter painter(this);
    const auto [around, redrawn] = frame(v);
    // A paint of the moving parts that finds new scales asks for the rest as well.
    if (redrawn && !(QRegion(rect()) - event->region()).isEmpty()) update();
    const qreal ratio = around.devicePixelRatio();
    for (const QRect& part : event->region() - TrendPlotArea(plot)) {
        painter.drawPixmap(part, around,
                           QRectF(part.topLeft() * ratio, QSizeF(part.size()) * ratio).toRect());
    }
    DrawPlotBackground(painter, plot);
    const QColor text = palette().color(QPalette::WindowText);

    // Time grid at round local times, inside the frame.
    const TrendSpanChoice& choice = ChoiceOf(m_span);
    const qint64 tickMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(choice.tick).count();
    const qint64 offsetMs = utcOffsetMs(v.to);
    const qint64 fromMs = Milliseconds(v.from);
    qint64 tick = ((fromMs + offsetMs) / tickMs + 1) * tickMs - offsetMs;
    for (; tick <= Milliseconds(v.to); tick += tickMs) {
        const double x = xOf(system_clock::time_point{std::chrono::milliseconds{tick}});
        // A one-pixel fill is a plain memory fill; a line goes through the pen's machinery.
        painter.fillRect(QRectF(std::round(x), plot.top() + 1, 1, plot.height() - 2), GridColour);
        const Label& drawn = label(tickText(tick), text);
        painter.drawImage(QPointF(x - drawn.width / 2, plot.bottom() + 4), drawn.image);
    }

    // Operator marks: a dashed line through the plot, a notch on the axis, the label below.
    QColor faint = MarkColour;
    faint.setAlpha(110);
    for (const TrendMarkPlace& place : markPlaces(v)) {
        const double x = place.x;
        painter.setPen(QPen(faint, 0, Qt::DashLine));
        painter.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
        painter.setPen(Qt::NoPen);
        painter.setBrush(MarkColour);
        painter.drawPolygon(QPolygonF{QPointF(x, plot.bottom() - 6), QPointF(x - 4, plot.bottom()),
                                      QPointF(x + 4, plot.bottom())});
        if (place.label.isEmpty()) continue;
        painter.drawImage(place.label.topLeft(), label(MarkText(place.mark), MarkColour).image);
    }
    painter.setBrush(Qt::NoBrush);

    // The series, thinned to what the plot's columns can show; gaps stay empty.
    painter.setClipRect(plot);
    painter.setRenderHint(QPainter::Antialiasing);
    const int columns = std::max(1, static_cast<int>(plot.width()));
    QPolygonF& points = m_line;
    const auto drawSeries = [&](const std::vector<TrendSegment>& segments, double top,
                                const QColor& colour) {
        const auto yOf = [&](double value) { return plot.bottom() - value / top * plot.height(); };
        // Bevel joins look the same at this width and cost the stroker no arcs per point.
        const QPen linePen(colour, 2, Qt::SolidLine, Qt::RoundCap, Qt::BevelJoin);
        painter.setPen(linePen);
        for (const TrendSegment& segment : segments) {
            const TrendSegment thin = Decimate(segment, v.from, v.to, columns);
            points.clear();
            for (const TrendSample& sample : thin)
                points.append({xOf(sample.at), yOf(sample.value)});
            DropFlatMiddles(points);
            if (points.size() == 1) {
                // A lone reading between two gaps.
                painter.setPen(QPen(colour, 4, Qt::SolidLine, Qt::RoundCap));
                painter.drawPoint(points.front());
                painter.setPen(linePen);
            } else {
                painter.drawPolyline(points);
            }
        }
    };
    drawSeries(current, v.currentTop, CurrentColour);
    drawSeries(voltage, v.voltageTop, VoltageColour);

    if (!m_model.latest() || *m_model.latest() < v.from) {
        painter.setPen(QColor(140, 140, 140));
        painter.drawText(
            plot, Qt::AlignCenter,
            QCoreApplication::translate("korvand::TrendChart", "No readings in this span"));
    }
    m_painted = v;
    m_paintedEnd = end(v);
}

}  // namespace korvand
