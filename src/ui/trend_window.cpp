#include "trend_window.h"

#include <QComboBox>
#include <QDateTime>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QPolygonF>
#include <QStaticText>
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
// Output marks come first, so a set-point moved by the switch does not crowd out "on" or "off".
constexpr int MarkRows = 3;
constexpr QColor GridColour{226, 226, 226};
constexpr QColor FrameColour{150, 150, 150};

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

const SpanChoice& ChoiceOf(TrendSpan span) {
    for (const SpanChoice& choice : SpanChoices) {
        if (choice.span == span) return choice;
    }
    return SpanChoices[1];
}

qint64 Milliseconds(system_clock::time_point at) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
}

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

QString ScaleText(double value) { return QString::number(value, 'g', 4); }

// The plot and the frame line around it, whose right and bottom edges fall one pixel outside
// the plot's rectangle. The plot's corners are whole pixels.
QRect PlotArea(const QRectF& plot) { return plot.toAlignedRect().adjusted(0, 0, 1, 1); }

// The white plot, its value grid and its frame line: drawn at every paint, since filling is
// cheaper than copying the same pixels from a pixmap. One-pixel fills put each line on the pixels
// a one-pixel pen would (the row below a line between two rows), without the pen's machinery.
void DrawPlotBackground(QPainter& painter, const QRectF& plot) {
    const QRect area = PlotArea(plot);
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

double ScaleTop(double value) {
    if (!(value > 0.0)) return 1.0;
    const double wanted = value * 1.05;
    double decade = std::pow(10.0, std::floor(std::log10(wanted)));
    for (;;) {
        for (const double mantissa : {1.0, 1.5, 2.0, 2.5, 3.0, 4.0, 5.0, 6.0, 7.5, 10.0}) {
            // A little tolerance, so that 10^n computed as 0.99999... still fits exactly.
            if (mantissa * decade >= wanted * (1 - 1e-12)) return mantissa * decade;
        }
        decade *= 10.0;
    }
}

TrendChart::TrendChart(const TrendModel& model, Clock clock, QWidget* parent)
    : QWidget(parent), m_model(model), m_clock(std::move(clock)) {
    if (!m_clock) m_clock = [] { return system_clock::now(); };
    setAttribute(Qt::WA_OpaquePaintEvent);
    setBackgroundRole(QPalette::Base);
}

void TrendChart::setSpan(TrendSpan span) {
    if (span == m_span) return;
    m_span = span;
    m_tickTexts.clear();
    update();
}

TrendView TrendChart::view() const {
    std::vector<TrendSegment> voltage, current;
    return view(voltage, current);
}

TrendView TrendChart::view(std::vector<TrendSegment>& voltage,
                           std::vector<TrendSegment>& current) const {
    TrendView view;
    view.to = m_clock();
    view.from = view.to - SpanLength(m_span);
    voltage = m_model.segments(TrendSeries::Voltage, view.from, view.to);
    current = m_model.segments(TrendSeries::Current, view.from, view.to);

    const Margins& room = margins();
    view.plot = QRectF(room.side, room.top, std::max(1.0, width() - 2 * room.side),
                       std::max(1.0, height() - room.top - room.bottom));

    view.voltageTop = ScaleTop(MaxValue(voltage, view.from));
    view.currentTop = ScaleTop(MaxValue(current, view.from));
    return view;
}

const TrendChart::Margins& TrendChart::margins() const {
    if (!m_margins) {
        // Whole pixels, so that the grid and the frame stay sharp without antialiasing.
        const QFontMetricsF metrics(font());
        const double line = metrics.height();
        m_margins = Margins{std::ceil(metrics.horizontalAdvance(QStringLiteral("0000.0")) + 14),
                            std::ceil(line + 12),
                            std::ceil(line + 6 + MarkRows * (line + 2) + 6)};
    }
    return *m_margins;
}

std::vector<TrendMarkPlace> TrendChart::markPlaces() const { return markPlaces(view()); }

std::vector<TrendMarkPlace> TrendChart::markPlaces(const TrendView& v) const {
    const double span = std::chrono::duration<double>(v.to - v.from).count();
    const QFontMetricsF metrics(font());
    const double line = metrics.height();
    const double lanesTop = v.plot.bottom() + 6 + line;

    std::vector<TrendMarkPlace> places;
    for (const TrendMark& mark : m_model.marks(v.from, v.to)) {
        const double x = v.plot.left() +
                         std::chrono::duration<double>(mark.at - v.from).count() / span *
                             v.plot.width();
        places.push_back({mark, x, QRectF()});
    }
    // Labels taken, per row, as left and right ends.
    std::vector<std::pair<double, double>> taken[MarkRows];
    const auto place = [&](TrendMarkPlace& where, std::initializer_list<int> rows) {
        const double labelWidth =
            metrics.horizontalAdvance(QString::fromStdString(MarkLabel(where.mark)));
        const double left = where.x - labelWidth / 2;
        const double right = where.x + labelWidth / 2;
        for (const int row : rows) {
            auto& inRow = taken[row];
            const bool free = std::none_of(inRow.begin(), inRow.end(), [&](const auto& other) {
                return left <= other.second + 4 && right >= other.first - 4;
            });
            if (!free) continue;
            inRow.emplace_back(left, right);
            where.label = QRectF(left, lanesTop + row * (line + 2), labelWidth, line);
            return;
        }
    };
    const auto isOutput = [](const TrendMark& mark) {
        return mark.kind == TrendMarkKind::OutputOn || mark.kind == TrendMarkKind::OutputOff;
    };
    // The switch first, on the top row if it can; set-points below it, where there is room.
    for (TrendMarkPlace& where : places) {
        if (isOutput(where.mark)) place(where, {0, 1, 2});
    }
    for (TrendMarkPlace& where : places) {
        if (!isOutput(where.mark)) place(where, {1, 2, 0});
    }
    return places;
}

std::optional<TrendChart::End> TrendChart::end(const TrendView& v) const {
    const auto voltage = m_model.newest(TrendSeries::Voltage);
    const auto current = m_model.newest(TrendSeries::Current);
    if (!voltage || !current) return std::nullopt;
    const auto rowOf = [&](const TrendEnd& e, double top) -> std::optional<int> {
        if (!e.value) return std::nullopt;
        return static_cast<int>(std::lround(v.plot.bottom() - *e.value / top * v.plot.height()));
    };
    return End{rowOf(*voltage, v.voltageTop), rowOf(*current, v.currentTop), voltage->joined,
               current->joined};
}

void TrendChart::updateMoving() {
    if (!m_painted) {
        update();
        return;
    }
    // One rectangle, the plot and all below it, since Qt's painter takes its quick paths only
    // inside a rectangular clip. The time axis's labels may reach past the plot's sides.
    const int top = PlotArea(m_painted->plot).top();
    update(0, top, width(), height() - top);
}

void TrendChart::readingArrived() {
    if (!m_painted) {
        update();
        return;
    }
    const TrendView& painted = *m_painted;
    const double pixelsPerSecond =
        painted.plot.width() / std::chrono::duration<double>(painted.to - painted.from).count();
    const double moved =
        std::chrono::duration<double>(m_clock() - painted.to).count() * pixelsPerSecond;
    if (std::abs(moved) >= 1.0 || end(painted) != m_paintedEnd) updateMoving();
}

void TrendChart::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange || event->type() == QEvent::PaletteChange ||
        event->type() == QEvent::StyleChange) {
        m_frame = QPixmap();
        m_labels.clear();
        m_margins.reset();
    }
    QWidget::changeEvent(event);
}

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
    for (const QRect& part : event->region() - PlotArea(plot)) {
        painter.drawPixmap(part, around,
                           QRectF(part.topLeft() * ratio, QSizeF(part.size()) * ratio).toRect());
    }
    DrawPlotBackground(painter, plot);
    const QColor text = palette().color(QPalette::WindowText);

    // Time grid at round local times, inside the frame.
    const SpanChoice& choice = ChoiceOf(m_span);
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
        painter.drawImage(place.label.topLeft(),
                          label(QString::fromStdString(MarkLabel(place.mark)), MarkColour).image);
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
        painter.drawText(plot, Qt::AlignCenter, QStringLiteral("No readings in this span"));
    }
    m_painted = v;
    m_paintedEnd = end(v);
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
    connect(m_idle, &QTimer::timeout, m_chart, [this] { m_chart->updateMoving(); });
}

void TrendWindow::panelEvent(const PanelEvent& event) noexcept {
    if (event.kind == PanelEventKind::Reading) {
        m_chart->readingArrived();
    } else {
        m_chart->updateMoving();
    }
    if (event.kind == PanelEventKind::Reading && isVisible()) m_idle->start();
}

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
