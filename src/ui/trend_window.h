#pragma once

#include <QWidget>

#include "panel_event.h"
#include "trend_chart.h"
#include "trend_model.h"

class QComboBox;
class QTimer;

namespace korvand {

/// The trend window: a span chooser (1 minute, 10 minutes, 1 hour) over a TrendChart. It draws a
/// TrendModel that it does not own, so it can be closed and opened again without losing the
/// history. Pass it the panel's events after the model has taken them: it redraws when a reading
/// or an action arrives, and once a second while none do, so the time axis moves on.
class TrendWindow final : public QWidget, public PanelListener {
    Q_OBJECT

public:
    /// The model must outlive the window.
    explicit TrendWindow(const TrendModel& model, TrendChart::Clock clock = {},
                         QWidget* parent = nullptr);

    /// Schedules a redraw for anything the chart shows.
    void panelEvent(const PanelEvent& event) noexcept override;

    /// The span shown.
    TrendSpan span() const noexcept { return m_chart->span(); }
    /// Shows another span, as choosing it in the window does.
    void setSpan(TrendSpan span);

    /// The chart inside the window.
    TrendChart* chart() const noexcept { return m_chart; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    TrendChart* m_chart = nullptr;
    QComboBox* m_spanBox = nullptr;
    QTimer* m_idle = nullptr;
};

}  // namespace korvand
