/*
 * Turns the panel's events into a bounded history of readings and marks, and cuts that history
 * into lines to draw. Events come in through panelEvent: readings go on to addReading, operator
 * actions to addMark, and a link event only sets a flag that the next stored reading uses up. A
 * stored point knows whether a line may reach it from the one before. connected joins that flag
 * with the validity of both neighbours, and since newest and segments both ask it, they agree on
 * where the gaps are. Decimate works on a finished segment and needs no model.
 */
#include "trend_model.h"

#include <algorithm>
#include <array>

#include "reading_value.h"

namespace korvand {

namespace {

using std::chrono::system_clock;

// A row in tenths, or -1 when a digit is above 9.
std::int16_t PointTenths(const ReadingDigits& digits, ReadingRow row) noexcept {
    // The -1 spares each point two optionals; readers test for a value below 0.
    return static_cast<std::int16_t>(RowTenths(digits, row).value_or(-1));
}

}  // namespace

std::chrono::seconds SpanLength(TrendSpan span) noexcept {
    switch (span) {
        case TrendSpan::OneMinute:
            return std::chrono::minutes{1};
        case TrendSpan::TenMinutes:
            return std::chrono::minutes{10};
        case TrendSpan::OneHour:
            return std::chrono::hours{1};
    }
    // Reached only by a value outside the enumerators; it gets the length of DefaultTrendSpan.
    return std::chrono::minutes{10};
}

std::string MarkLabel(const TrendMark& mark) {
    switch (mark.kind) {
        case TrendMarkKind::VoltageSetPoint:
            return "V " + std::to_string(mark.step);
        case TrendMarkKind::CurrentSetPoint:
            return "I " + std::to_string(mark.step);
        case TrendMarkKind::OutputOn:
            return "on";
        case TrendMarkKind::OutputOff:
            return "off";
        case TrendMarkKind::Limit:
            return "limit";
    }
    // A value outside the enumerators has no text.
    return {};
}

TrendSegment Decimate(const TrendSegment& segment, system_clock::time_point from,
                      system_clock::time_point to, int columns) {
    // An empty or reversed window would make the division below meaningless, and four points or
    // fewer already fit the limit of one column.
    if (columns <= 0 || to <= from || segment.size() <= 4) return segment;
    const double span = std::chrono::duration<double>(to - from).count();
    // Column of a moment: -1 before from, columns at or after to. With 600 s over 300 columns, a
    // sample 90 s in gives 90 / 600 * 300 = 45. The edges are tested before the cast, which would
    // turn -0.5 into column 0.
    const auto columnOf = [&](system_clock::time_point at) {
        const double x = std::chrono::duration<double>(at - from).count() / span * columns;
        if (x < 0) return -1;
        if (x >= columns) return columns;
        return static_cast<int>(x);
    };

    TrendSegment thinned;
    std::size_t runStart = 0;
    // Writes out the run from runStart up to but not including runEnd. The run must hold at least
    // one point, which the loop below ensures.
    const auto flush = [&](std::size_t runEnd) {
        std::size_t low = runStart;
        std::size_t high = runStart;
        for (std::size_t i = runStart; i < runEnd; ++i) {
            // Strict comparisons keep the earliest of equal values.
            if (segment[i].value < segment[low].value) low = i;
            if (segment[i].value > segment[high].value) high = i;
        }
        // Sorted indices restore time order, and repeats are skipped. A run 10..14 with its lowest
        // at 10 and highest at 12 gives 10, 10, 12, 14, so three points are kept.
        std::array<std::size_t, 4> keep{runStart, low, high, runEnd - 1};
        std::sort(keep.begin(), keep.end());
        for (std::size_t k = 0; k < keep.size(); ++k) {
            if (k == 0 || keep[k] != keep[k - 1]) thinned.push_back(segment[keep[k]]);
        }
    };
    int column = columnOf(segment.front().at);
    for (std::size_t i = 1; i < segment.size(); ++i) {
        const int next = columnOf(segment[i].at);
        if (next != column) {
            flush(i);
            runStart = i;
            column = next;
        }
    }
    // No change of column follows the last run, so it is written here.
    flush(segment.size());
    return thinned;
}

// Both rings take their full storage here, so recording an event later allocates nothing. A
// capacity of 0 keeps nothing.
TrendModel::TrendModel(std::size_t pointCapacity, std::size_t markCapacity)
    : m_points(pointCapacity), m_marks(markCapacity) {}

void TrendModel::panelEvent(const PanelEvent& event) noexcept {
    switch (event.kind) {
        case PanelEventKind::Reading:
            addReading(event);
            break;
        case PanelEventKind::SetPoint:
            // The event holds both sliders; only the one that moved gets a mark.
            if (m_voltageSetPoint != event.voltageSetPoint) {
                addMark(TrendMarkKind::VoltageSetPoint, event.at, event.voltageSetPoint);
            }
            if (m_currentSetPoint != event.currentSetPoint) {
                addMark(TrendMarkKind::CurrentSetPoint, event.at, event.currentSetPoint);
            }
            break;
        case PanelEventKind::Output:
            addMark(event.outputOn != 0 ? TrendMarkKind::OutputOn : TrendMarkKind::OutputOff,
                    event.at, 0);
            break;
        case PanelEventKind::Link:
            // There is no reading to store yet, so the break waits for the next one; several link
            // events in a row make one gap.
            m_breakPending = true;
            break;
        case PanelEventKind::Limit:
            addMark(TrendMarkKind::Limit, event.at, 0);
            break;
        case PanelEventKind::Stale:
        case PanelEventKind::Live:
            // Readings far apart already leave a gap.
            break;
    }
    // Done after the switch, because the SetPoint case compares with the old values, and for every
    // kind of event, so a step first seen in another event gets no mark later.
    m_voltageSetPoint = event.voltageSetPoint;
    m_currentSetPoint = event.currentSetPoint;
}

void TrendModel::addReading(const PanelEvent& event) noexcept {
    // An event without digits stores nothing and leaves a pending break for the next reading.
    if (!event.reading) return;
    Point point;
    point.at = event.at;
    point.voltageTenths = PointTenths(*event.reading, ReadingRow::Voltage);
    point.currentTenths = PointTenths(*event.reading, ReadingRow::Current);
    point.breakBefore = m_breakPending;
    if (!m_points.empty()) {
        const auto sinceLast = event.at - m_points.back().at;
        // Exactly 1000 ms still joins, 1001 ms does not; a negative difference means the clock was
        // set back.
        if (sinceLast > MaxReadingInterval || sinceLast < system_clock::duration::zero()) {
            point.breakBefore = true;
        }
    }
    m_points.push(point);
    m_breakPending = false;
}

void TrendModel::addMark(TrendMarkKind kind, system_clock::time_point at, int step) noexcept {
    const bool isSetPoint =
        kind == TrendMarkKind::VoltageSetPoint || kind == TrendMarkKind::CurrentSetPoint;
    if (isSetPoint && !m_marks.empty()) {
        TrendMark& last = m_marks.back();
        const auto sinceLast = at - last.at;
        // Only the newest mark can be moved, so a mark of another kind in between starts a new
        // one. Moving its time also restarts the interval: steps 40, 41 and 42 at 0, 600 and 1200
        // ms leave one mark, step 42 at 1200 ms.
        if (last.kind == kind && sinceLast >= system_clock::duration::zero() &&
            sinceLast <= MarkMergeInterval) {
            last.at = at;
            last.step = step;
            return;
        }
    }
    m_marks.push(TrendMark{at, kind, step});
}

std::optional<system_clock::time_point> TrendModel::latest() const {
    if (m_points.empty()) return std::nullopt;
    return m_points[m_points.size() - 1].at;
}

std::optional<TrendEnd> TrendModel::newest(TrendSeries series) const {
    if (m_points.empty()) return std::nullopt;
    const std::size_t last = m_points.size() - 1;
    TrendEnd end;
    const int value = tenths(m_points[last], series);
    // An invalid row leaves the value empty, and connected then reports no line either.
    if (value >= 0) end.value = value / 10.0;
    end.joined = connected(last, series);
    return end;
}

int TrendModel::tenths(const Point& point, TrendSeries series) noexcept {
    return series == TrendSeries::Voltage ? point.voltageTenths : point.currentTenths;
}

bool TrendModel::connected(std::size_t i, TrendSeries series) const noexcept {
    // i > 0 comes first, as i - 1 would wrap at 0. Once the ring drops a point, the new oldest one
    // loses its line the same way.
    return i > 0 && !m_points[i].breakBefore && tenths(m_points[i - 1], series) >= 0 &&
           tenths(m_points[i], series) >= 0;
}

std::vector<TrendSegment> TrendModel::segments(TrendSeries series, system_clock::time_point from,
                                               system_clock::time_point to) const {
    std::vector<TrendSegment> result;
    TrendSegment current;
    const auto finish = [&] {
        if (!current.empty()) result.push_back(std::move(current));
        // A moved-from vector has no specified content, so it is emptied explicitly.
        current.clear();
    };
    const auto sample = [&](std::size_t i) {
        return TrendSample{m_points[i].at, tenths(m_points[i], series) / 10.0};
    };
    // Walks the whole ring and never stops early, since a clock set back can put earlier times
    // after later ones.
    for (std::size_t i = 0; i < m_points.size(); ++i) {
        const Point& point = m_points[i];
        // Runs before the checks below, so an invalid point also ends the line.
        if (!connected(i, series)) finish();
        if (tenths(point, series) < 0) continue;
        if (point.at < from) continue;
        if (point.at > to) {
            // One point beyond the right edge carries the line to it.
            if (!current.empty() && connected(i, series)) current.push_back(sample(i));
            finish();
            continue;
        }
        // Likewise one point beyond the left edge.
        if (current.empty() && connected(i, series) && m_points[i - 1].at < from) {
            // With from at 100 s and readings at 99.8 and 100.1 s, the segment starts at 99.8.
            current.push_back(sample(i - 1));
        }
        current.push_back(sample(i));
    }
    finish();
    return result;
}

std::vector<TrendSegment> TrendModel::segments(TrendSeries series, TrendSpan span,
                                               system_clock::time_point now) const {
    return segments(series, now - SpanLength(span), now);
}

std::vector<TrendMark> TrendModel::marks(system_clock::time_point from,
                                         system_clock::time_point to) const {
    std::vector<TrendMark> result;
    for (std::size_t i = 0; i < m_marks.size(); ++i) {
        if (m_marks[i].at >= from && m_marks[i].at <= to) result.push_back(m_marks[i]);
    }
    return result;
}

void TrendModel::clear() noexcept {
    m_points.clear();
    m_marks.clear();
    // The first point after this has none before it, so no break is needed. The remembered
    // set-points stay, so a slider that has not moved gets no new mark.
    m_breakPending = false;
}

}  // namespace korvand
