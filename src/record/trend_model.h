#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "panel_event.h"

namespace korvand {

/// The two measured series.
enum class TrendSeries { Voltage, Current };

/// How much time the trend shows, up to now.
enum class TrendSpan { OneMinute, TenMinutes, OneHour };

/// The span shown until the operator picks another.
inline constexpr TrendSpan DefaultTrendSpan = TrendSpan::TenMinutes;

/// The length of a span.
std::chrono::seconds SpanLength(TrendSpan span) noexcept;

/// One point of a series: a moment and the measured value (volts or amps).
struct TrendSample {
    std::chrono::system_clock::time_point at;
    double value = 0.0;
};

/// Consecutive points to join with a line; a gap lies between two segments.
using TrendSegment = std::vector<TrendSample>;

/// The newest reading of one series: its value, none for a digit above 9, and whether a line
/// joins it to the reading before.
struct TrendEnd {
    std::optional<double> value;
    bool joined = false;
};

/// What the operator did.
enum class TrendMarkKind { VoltageSetPoint, CurrentSetPoint, OutputOn, OutputOff, Limit };

/// An operator action on the time axis; step is the set-point step (0..255) of a set-point mark.
struct TrendMark {
    std::chrono::system_clock::time_point at;
    TrendMarkKind kind = TrendMarkKind::VoltageSetPoint;
    int step = 0;
};

/// A mark's text: "V 120", "I 30", "on", "off", "limit".
std::string MarkLabel(const TrendMark& mark);

/// Thins a segment to at most four points per column (first, lowest, highest, last, in time
/// order) when the span from..to is drawn over the given number of columns, so the line keeps its
/// peaks. Points outside from..to keep a column of their own at each end.
TrendSegment Decimate(const TrendSegment& segment, std::chrono::system_clock::time_point from,
                      std::chrono::system_clock::time_point to, int columns);

/// The history behind the trend: the readings shown and the operator's actions, each in a
/// bounded ring (the oldest drops first). Fed with the panel's events on the UI thread; it keeps
/// recording whether or not a trend window is open.
///
/// Gaps: readings more than MaxReadingInterval apart (the display went stale), a link event, or
/// a clock going backwards start a new segment, so no line is drawn across time without readings.
/// A reading with a digit above 9 in one row is kept as a gap point of that series: its line ends
/// at the reading before and starts again at the next valid one; the other series goes on.
class TrendModel final : public PanelListener {
public:
    /// One hour of readings at 5 a second.
    static constexpr std::size_t DefaultPointCapacity = 18000;
    /// Operator actions kept.
    static constexpr std::size_t DefaultMarkCapacity = 2000;
    /// Readings further apart than this have a gap between them.
    static constexpr std::chrono::milliseconds MaxReadingInterval{1000};
    /// A set-point change this soon after the last mark of the same slider moves that mark
    /// instead of adding one, so a slider drag leaves one mark with the step it ended at.
    static constexpr std::chrono::milliseconds MarkMergeInterval{1000};

    explicit TrendModel(std::size_t pointCapacity = DefaultPointCapacity,
                        std::size_t markCapacity = DefaultMarkCapacity);

    /// Records a reading, a mark, or a break for a link event.
    void panelEvent(const PanelEvent& event) noexcept override;

    /// Readings held (valid or not), at most the point capacity.
    std::size_t pointCount() const noexcept { return m_points.size(); }
    /// Marks held, at most the mark capacity.
    std::size_t markCount() const noexcept { return m_marks.size(); }
    /// The newest reading's time, if any.
    std::optional<std::chrono::system_clock::time_point> latest() const;
    /// The newest reading of a series, if any reading is held.
    std::optional<TrendEnd> newest(TrendSeries series) const;

    /// The line segments of a series between from and to, oldest first. A segment that crosses
    /// either end keeps its one point beyond it, so a line runs to the edge of the window.
    std::vector<TrendSegment> segments(TrendSeries series,
                                       std::chrono::system_clock::time_point from,
                                       std::chrono::system_clock::time_point to) const;
    /// segments for the span that ends at now.
    std::vector<TrendSegment> segments(TrendSeries series, TrendSpan span,
                                       std::chrono::system_clock::time_point now) const;
    /// The marks from..to, oldest first.
    std::vector<TrendMark> marks(std::chrono::system_clock::time_point from,
                                 std::chrono::system_clock::time_point to) const;

    /// Forgets every reading and mark.
    void clear() noexcept;

private:
    // 16 bytes a reading: values are kept in tenths, as the display shows them.
    struct Point {
        std::chrono::system_clock::time_point at;
        std::int16_t voltageTenths = 0;  // -1: a digit above 9
        std::int16_t currentTenths = 0;
        bool breakBefore = false;  // no line from the point before
    };
    static_assert(sizeof(Point) <= 16);

    template <class T>
    class Ring {
    public:
        explicit Ring(std::size_t capacity) : m_items(capacity) {}
        std::size_t size() const noexcept { return m_size; }
        bool empty() const noexcept { return m_size == 0; }
        // i = 0 is the oldest
        const T& operator[](std::size_t i) const noexcept {
            return m_items[(m_head + i) % m_items.size()];
        }
        T& back() noexcept { return m_items[(m_head + m_size - 1) % m_items.size()]; }
        void push(const T& item) noexcept {
            if (m_items.empty()) return;
            if (m_size < m_items.size()) {
                m_items[(m_head + m_size) % m_items.size()] = item;
                ++m_size;
            } else {
                m_items[m_head] = item;
                m_head = (m_head + 1) % m_items.size();
            }
        }
        void clear() noexcept { m_head = m_size = 0; }

    private:
        std::vector<T> m_items;
        std::size_t m_head = 0;
        std::size_t m_size = 0;
    };

    void addReading(const PanelEvent& event) noexcept;
    void addMark(TrendMarkKind kind, std::chrono::system_clock::time_point at, int step) noexcept;
    bool connected(std::size_t i, TrendSeries series) const noexcept;
    static int tenths(const Point& point, TrendSeries series) noexcept;

    Ring<Point> m_points;
    Ring<TrendMark> m_marks;
    bool m_breakPending = false;
    std::optional<int> m_voltageSetPoint;
    std::optional<int> m_currentSetPoint;
};

}  // namespace korvand
