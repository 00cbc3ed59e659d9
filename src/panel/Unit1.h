#pragma once

#include <QMargins>
#include <QString>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>

#include "panel.h"

class QLabel;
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

/// The main window "Form1": the controls of the panel at their fixed places, wired to a Panel.
/// Building it arms the poll timer and runs the panel's start-up; an OpenError of the start-up
/// leaves the constructor, every other error is shown in the error box and the window carries on.
class TForm1 final : public QWidget, private PanelView {
    Q_OBJECT

public:
    /// Builds the window, arms Timer1 and runs FormCreate. Throws OpenError when the port cannot
    /// be opened. environment.readingHandOver is replaced by the window's own.
    explicit TForm1(PanelEnvironment environment = {}, QWidget* parent = nullptr);
    /// Destroys the panel (stopping and joining the receive worker) before any widget.
    ~TForm1() override;

    TForm1(const TForm1&) = delete;
    TForm1& operator=(const TForm1&) = delete;

    /// The panel behind the window.
    Panel& panel() noexcept { return *m_panel; }

    /// Readings handed to the panel's display so far (a soak run compares it with the device's).
    std::size_t readingsShown() const noexcept { return m_readingsShown; }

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
    void showErrorBox(const QString& message);
    void cancelDrag();
    void fitOuterSize();

    void indicatorChanged(IndicatorColour colour) override;
    void displayChanged(std::size_t index, const std::string& text) override;
    void pollTimerStopped() override;
    void closeRequested() override;

    QScrollArea* m_scroll = nullptr;
    QWidget* m_content = nullptr;
    QtShape* m_shape = nullptr;
    QSlider* m_voltage = nullptr;
    QSlider* m_tok = nullptr;
    std::array<QtDigitEdit*, 8> m_display{};
    std::array<QPushButton*, 6> m_buttons{};  // Button1..Button5, Button7
    QTimer* m_timer = nullptr;

    QMargins m_frameAssumed;
    bool m_creating = true;
    std::size_t m_readingsShown = 0;

    // Declared last so that they go first; the destructor also resets the panel explicitly.
    std::unique_ptr<QtSlider> m_voltageSlider;
    std::unique_ptr<QtSlider> m_tokSlider;
    std::unique_ptr<Panel> m_panel;
};

}  // namespace korvand
