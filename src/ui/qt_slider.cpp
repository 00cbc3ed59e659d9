#include "qt_slider.h"

#include <QSignalBlocker>
#include <QSlider>
#include <algorithm>

namespace korvand {

QtSlider::QtSlider(QSlider& slider, Notifier notifier)
    : m_slider(slider), m_notifier(std::move(notifier)) {
    m_slider.setRange(SliderMin, SliderMax);
    // actionTriggered fires once for every operator movement, before the value is committed,
    // with sliderPosition() already holding the new place. valueChanged is deliberately left
    // unconnected: it would repeat the event, and program-set moves must not reach it.
    m_connection = QObject::connect(&m_slider, &QAbstractSlider::actionTriggered, &m_slider,
                                    [this](int) { operatorMoved(); });
}

QtSlider::~QtSlider() { QObject::disconnect(m_connection); }

int QtSlider::position() const { return m_slider.sliderPosition(); }

void QtSlider::setPosition(int position) {
    const int clamped = std::clamp(position, SliderMin, SliderMax);
    if (clamped == m_slider.sliderPosition()) return;
    {
        const QSignalBlocker blocker(m_slider);
        m_slider.setValue(clamped);
    }
    if (m_onChange) m_onChange();
}

void QtSlider::setChangeHandler(ChangeHandler handler) { m_onChange = std::move(handler); }

void QtSlider::operatorMoved() {
    if (!m_onChange) return;
    if (m_notifier) {
        m_notifier(m_onChange);
    } else {
        m_onChange();
    }
}

}  // namespace korvand
