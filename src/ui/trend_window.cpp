/*
 * The span box is the one place the time span is chosen: picking an entry or calling setSpan
 * changes its index, and that signal passes the span to the chart. Panel events and a one-second
 * timer both ask the chart to repaint, and the timer runs only while the window is shown.
 */
#include "trend_window.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>
#include <utility>

namespace korvand {

TrendWindow::TrendWindow(const TrendModel& model, TrendChart::Clock clock, QWidget* parent)
    : QWidget(parent) {
    setWindowTitle(tr("Trend"));
    m_chart = new TrendChart(model, std::move(clock), this);

    m_spanBox = new QComboBox(this);
    m_spanBox->setObjectName(QStringLiteral("span"));
    for (const TrendSpanChoice& choice : TrendSpanChoices) {
        m_spanBox->addItem(tr(choice.text), static_cast<int>(choice.span));
    }
    // Done before the connect below, so taking over the chart's own span does not call setSpan
    // back on it.
    m_spanBox->setCurrentIndex(m_spanBox->findData(static_cast<int>(m_chart->span())));
    connect(m_spanBox, &QComboBox::currentIndexChanged, this, [this](int index) {
        m_chart->setSpan(static_cast<TrendSpan>(m_spanBox->itemData(index).toInt()));
    });

    auto* label = new QLabel(tr("&Show the last"), this);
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
    // Restarting puts the next tick a full second after this reading. A hidden window must not
    // start the timer, since hideEvent has already stopped it.
    if (event.kind == PanelEventKind::Reading && isVisible()) m_idle->start();
}

void TrendWindow::setSpan(TrendSpan span) {
    // Choosing the span already shown emits no signal, so the chart is left alone.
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
