#pragma once

#include <QObject>
#include <array>
#include <functional>
#include <memory>
#include <string>

#include "panel.h"
#include "panel_event.h"
#include "qt_ui_queue.h"

class QTimer;

namespace korvand {

/// The panel without a window: two plain sliders, and Qt timers for the poll, the retry while
/// the link is down and the stale check, driven as the window drives them. Readings reach the Qt
/// thread through the window's kind of queue. Errors and link changes are said as lines through say.
class HeadlessPanel final : public QObject, private PanelView, private PanelListener {
    Q_OBJECT

public:
    /// Says one line (without its newline) to whoever watches; called on the Qt thread.
    using Say = std::function<void(const std::string&)>;

    /// Builds the panel on the environment's port; nothing is opened or sent yet. An empty
    /// environment.postToUi becomes this object's queue to its thread.
    HeadlessPanel(PanelEnvironment environment, Say say, QObject* parent = nullptr);
    /// Stops the timers and destroys the panel (joining the receive worker, closing the port).
    ~HeadlessPanel() override;

    HeadlessPanel(const HeadlessPanel&) = delete;
    HeadlessPanel& operator=(const HeadlessPanel&) = delete;

    /// Arms the poll and the stale check and runs the panel's start-up. Throws OpenError when
    /// the port cannot be opened; every other failure is said and the panel carries on.
    void start();
    /// The panel's exit: the timers stop, the worker stops, nothing is sent and the device keeps
    /// its set-points. closed() follows.
    void exit();

    Panel& panel() noexcept { return *m_panel; }

signals:
    /// The panel asked to close (after exit()).
    void closed();

private:
    void guarded(const std::function<void()>& handler);
    void stopTimers();

    void indicatorChanged(IndicatorColour colour) override;
    std::string displayText(std::size_t index) const override;
    void displayChanged(std::size_t index, const std::string& text) override;
    void pollTimerStopped() override;
    void closeRequested() override;
    void linkLost() override;
    void linkRestored() override;
    void errorReported(const std::string& message) override;
    void panelEvent(const PanelEvent& event) override;

    Say m_say;
    QTimer* m_timer = nullptr;       // Timer1: the poll
    QTimer* m_retryTimer = nullptr;  // while the link is down
    QTimer* m_staleTimer = nullptr;  // single shot: when the readings turn stale
    std::array<std::string, 8> m_display;
    bool m_starting = false;

    QtUiQueue* m_queue = nullptr;  // a child: outlives the panel, whose worker posts to it

    PlainSlider m_voltage;
    PlainSlider m_tok;
    std::unique_ptr<Panel> m_panel;
};

}  // namespace korvand
