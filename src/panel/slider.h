#pragma once

#include <functional>
#include <utility>

namespace korvand {

/// Lowest position of both set-point sliders.
inline constexpr int SliderMin = 0;
/// Highest position of both set-point sliders.
inline constexpr int SliderMax = 255;

/// A set-point slider as the panel relies on it.
/// - setPosition() from the program clamps to 0..255 and raises the change event only when the
///   position really changes, at once, before it returns.
/// - An operator's movement notification raises the change event every time, changed or not.
class Slider {
public:
    using ChangeHandler = std::function<void()>;

    virtual ~Slider() = default;
    /// The position, 0..255.
    virtual int position() const = 0;
    /// Sets the position from the program (clamped); raises the change event only on a change.
    virtual void setPosition(int position) = 0;
    /// The handler the change event calls (the panel's voltageChange or tokChange).
    virtual void setChangeHandler(ChangeHandler handler) = 0;
};

/// A slider without a toolkit, for the panel's tests and anything headless.
class PlainSlider : public Slider {
public:
    /// The position, 0..255.
    int position() const override { return m_position; }
    /// Clamps to 0..255; calls the handler, before returning, only when the position changed.
    void setPosition(int position) override;
    /// Replaces the change handler; an empty one silences the slider.
    void setChangeHandler(ChangeHandler handler) override { m_onChange = std::move(handler); }

    /// An operator's movement notification: the position is read back and the change event
    /// raised whether or not it changed.
    void userMoved(int position);

private:
    int m_position = SliderMin;
    ChangeHandler m_onChange;
};

}  // namespace korvand
