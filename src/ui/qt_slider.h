#pragma once

#include <QMetaObject>
#include <functional>

#include "slider.h"

class QSlider;

namespace korvand {

/// A QSlider seen as the panel's set-point slider.
/// - setPosition() clamps to 0..255, moves the QSlider without its signals and calls the handler
///   only when the position really changed, before it returns; the handler's exceptions reach
///   the caller.
/// - Every operator movement notification (QAbstractSlider::actionTriggered: drag, keys, channel
///   clicks, wheel) calls the handler once, changed or not, with the new position already
///   readable through position(). It runs inside the notifier given at construction, which is
///   where the window catches what the handler throws.
class QtSlider final : public Slider {
public:
    /// Runs an operator notification's handler call.
    using Notifier = std::function<void(const std::function<void()>&)>;

    /// The QSlider must outlive the adapter. Sets the range 0..255.
    explicit QtSlider(QSlider& slider, Notifier notifier = {});
    ~QtSlider() override;

    QtSlider(const QtSlider&) = delete;
    QtSlider& operator=(const QtSlider&) = delete;

    /// The slider's position, including a move still being notified.
    int position() const override;
    /// Program-set position: clamps, and raises the change event only on a real change.
    void setPosition(int position) override;
    /// The handler both kinds of change call.
    void setChangeHandler(ChangeHandler handler) override;

private:
    void operatorMoved();

    QSlider& m_slider;
    Notifier m_notifier;
    ChangeHandler m_onChange;
    QMetaObject::Connection m_connection;
};

}  // namespace korvand
