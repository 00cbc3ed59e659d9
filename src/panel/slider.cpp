/*
 * Stores the clamped position before calling the handler, so a handler that reads position() sees
 * the new value; setPosition(300) at 255 calls nothing.
 */
#include "slider.h"

#include <algorithm>

namespace korvand {

void PlainSlider::setPosition(int position) {
    const int clamped = std::clamp(position, SliderMin, SliderMax);
    if (clamped == m_position) {
        return;
    }
    m_position = clamped;
    if (m_onChange) {
        m_onChange();
    }
}

void PlainSlider::userMoved(int position) {
    m_position = std::clamp(position, SliderMin, SliderMax);
    if (m_onChange) {
        m_onChange();
    }
}

}  // namespace korvand
