#include "trend_chart.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFontMetricsF>
#include <algorithm>
#include <cmath>
#include <initializer_list>

namespace korvand {

namespace {

using std::chrono::system_clock;

// Rows of mark labels under the time axis; a label that finds no room is left out.
// Output marks come first, so a set-point moved by the switch does not crowd out "on" or "off".
constexpr int MarkRows = 3;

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

}  // namespace

QRect TrendPlotArea(const QRectF& plot) { return plot.toAlignedRect().adjusted(0, 0, 1, 1); }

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

QString MarkText(const TrendMark& mark) {
    // The same words as MarkLabel, which the log and the tests read in English.
    switch (mark.kind) {
        case TrendMarkKind::VoltageSetPoint:
            return QCoreApplication::translate("korvand::TrendChart", "V %1", "voltage set-point")
                .arg(mark.step);
        case TrendMarkKind::CurrentSetPoint:
            return QCoreApplication::translate("korvand::TrendChart", "I %1", "current set-point")
                .arg(mark.step);
        case TrendMarkKind::OutputOn:
            return QCoreApplication::translate("korvand::TrendChart", "on", "output");
        case TrendMarkKind::OutputOff:
            return QCoreApplication::translate("korvand::TrendChart", "off", "output");
        case TrendMarkKind::Limit:
            return QCoreApplication::translate("korvand::TrendChart", "limit", "a limit tripped");
    }
    return QString::fromStdString(MarkLabel(mark));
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
        const double labelWidth = metrics.horizontalAdvance(MarkText(where.mark));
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
        return mark.kind == TrendMarkKind::OutputOn || mark.kind == TrendMarkKind::OutputOff ||
               mark.kind == TrendMarkKind::Limit;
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
    const int top = TrendPlotArea(m_painted->plot).top();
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

}  // namespace korvand
