#pragma once

#include <QMargins>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QWidget>
#include <array>
#include <chrono>
#include <optional>
#include <functional>
#include <memory>
#include <vector>

#include "panel.h"
#include "panel_event.h"
#include "port_error.h"

class QLabel;
class QMessageBox;
class QPushButton;
class QScrollArea;
class QSlider;
class QTimer;

namespace korvand {

class QtDigitEdit;
class QtShape;
class QtSlider;

/// The program's title, shown on every error box: the executable's path (its first 255
/// characters) after the last "/" or "\", cut at the first ".", with every character after the
/// first in lower case.
QString ApplicationTitle(const QString& executablePath);

/// The error box's text for a message: a full stop is added when the message is not empty and
/// its last character comes after "." (0x2E).
QString ErrorBoxText(const QString& message);

/// The window's designed place (its outer frame's top-left corner) and outer size.
inline constexpr QPoint DesignPosition{198, 231};
inline constexpr int DesignWidth = 1248;
inline constexpr int DesignHeight = 302;

/// Where the window's outer frame goes on a screen whose available area (without task bars and
/// panels) is available: the designed place when the whole outer size fits there. Otherwise the
/// window is moved, never resized, so that all of it is visible, one axis at a time; along an
/// axis where even the size does not fit it starts at the available area's edge.
QPoint WindowPlacement(const QRect& available);

/// The main window "Form1": the controls of the panel at their fixed places, wired to a Panel.
/// Building it arms the poll timer and runs the panel's start-up; an OpenError of the start-up
/// leaves the constructor, every other error is shown in the error box and the window carries on.
/// The window draws what the panel tells it; its controls reach the panel through the panel's
/// command door, and it listens to the panel's events beside any other listener.
class TForm1 final : public QWidget, private PanelView, private PanelListener {
    Q_OBJECT

public:
    /// Builds the window, arms Timer1 and runs FormCreate. Throws OpenError when the port cannot
    /// be opened. An empty environment.postToUi becomes the window's own queue to the UI thread,
    /// whose work is dropped once the window is gone and whose errors go to the error box.
    explicit TForm1(PanelEnvironment environment = {}, QWidget* parent = nullptr);
    /// Destroys the panel (stopping and joining the receive worker) before any widget.
    ~TForm1() override;

    TForm1(const TForm1&) = delete;
    TForm1& operator=(const TForm1&) = delete;

    /// The panel behind the window.
    Panel& panel() noexcept { return *m_panel; }

    /// The frame the platform puts around the window: the usual one until the window is shown
    /// and the platform reports its own (none without a window manager).
    QMargins frameAssumed() const noexcept { return m_frameAssumed; }

    /// Runs an event's handler; what it throws is shown in the error box (and an OpenError
    /// during creation is passed on). Never lets an exception through.
    void guarded(const std::function<void()>& handler);

protected:
    void closeEvent(QCloseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void buildControls();
    void wireHandlers();
    void runGuarded(const std::function<void()>& handler, bool boxLater);
    void showErrorBox(const QString& message, bool aboutTheLoss = false);
    void cancelDrag();
    void fitOuterSize();

    void indicatorChanged(IndicatorColour colour) override;
    std::string displayText(std::size_t index) const override;
    void displayChanged(std::size_t index, const std::string& text) override;
    void pollTimerStopped() override;
    void closeRequested() override;
    void linkLost() override;
    void linkRestored() override;
    void errorReported(const std::string& message) override;
    void panelEvent(const PanelEvent& event) override;
    void displayStale(bool stale, std::optional<std::chrono::milliseconds> age);
    void command(const Command& command);

    QScrollArea* m_scroll = nullptr;
    QWidget* m_content = nullptr;
    QtShape* m_shape = nullptr;
    QSlider* m_voltage = nullptr;
    QSlider* m_tok = nullptr;
    std::array<QtDigitEdit*, 8> m_display{};
    std::array<QPushButton*, 6> m_buttons{};  // Button1..Button5, Button7
    QTimer* m_timer = nullptr;
    QTimer* m_retryTimer = nullptr;  // while the link is down
    QTimer* m_staleTimer = nullptr;  // single shot: when the readings turn stale
    QPointer<QMessageBox> m_lossBox;  // the box that reports the loss, while it is open

    QMargins m_frameAssumed;
    bool m_creating = true;

    // Declared last so that they go first; the destructor also resets the panel explicitly.
    std::unique_ptr<QtSlider> m_voltageSlider;
    std::unique_ptr<QtSlider> m_tokSlider;
    std::unique_ptr<Panel> m_panel;
};

}  // namespace korvand
