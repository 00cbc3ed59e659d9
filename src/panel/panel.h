#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "frames.h"
#include "panel_event.h"
#include "port.h"
#include "slider.h"

namespace korvand {

class TCom1Thread;

/// Colour of the output indicator: red while the output is off, lime while it is on.
enum class IndicatorColour { Red, Lime };

/// What the panel tells the window. Each call happens on the UI thread.
class PanelView {
public:
    virtual ~PanelView() = default;
    /// The indicator colour changed.
    virtual void indicatorChanged(IndicatorColour colour) = 0;
    /// The text display field index (0..3 voltage digits 1..4, 4..7 current digits 1..4) shows
    /// now, whatever put it there: the panel or the operator typing into the field.
    virtual std::string displayText(std::size_t index) const = 0;
    /// Display field index gets new text, shown from its first character.
    virtual void displayChanged(std::size_t index, const std::string& text) = 0;
    /// A write failure stopped the poll timer for good.
    virtual void pollTimerStopped() = 0;
    /// The exit operation asks the window to close.
    virtual void closeRequested() = 0;
};

/// What the panel needs from its surroundings; the defaults are the real ones.
struct PanelEnvironment {
    /// Port to open at start-up.
    std::string portName = DefaultPortName;
    /// Opens a port (the real one by default).
    std::function<OpenResult(const std::string&)> openPort = OpenPort;
    /// The 20 ms pause after a set-point frame: a real sleep on the UI thread by default.
    std::function<void(std::chrono::milliseconds)> pause;
    /// Queues work to run on the UI thread, in order. Called on the receive worker's thread;
    /// must not throw, and must not run the work before it returns. The panel posts each
    /// reading through it; work that runs after the panel is destroyed does nothing. Empty:
    /// readings are dropped.
    std::function<void(std::function<void()>)> postToUi;
    /// The time stamped on panel events (the system clock by default).
    std::function<std::chrono::system_clock::time_point()> clock;
};

/// The logic behind the main window, apart from any toolkit: the set-points (slider positions),
/// the output switch, the remembered set-points, the indicator, the display and the poll timer.
/// Every operation runs on the UI thread. Operations that send may throw PortError (shown by the
/// window); a WriteError first stops the poll timer. Before start-up there is no port, and nothing
/// is sent. Readings travel one way: the receive worker decodes them, the panel posts them to the
/// UI thread through the environment's postToUi, and shows them there with ShowReading.
class Panel {
public:
    /// Period of the poll timer.
    static constexpr std::chrono::milliseconds PollPeriod{200};
    /// Pause after each set-point frame sent by start-up, a slider change or the switch.
    static constexpr std::chrono::milliseconds FramePause{20};

    /// The sliders and the view must outlive the panel. Binds the sliders' change events to
    /// voltageChange and tokChange.
    Panel(Slider& voltage, Slider& tok, PanelView& view, PanelEnvironment environment = {});
    /// Unbinds the sliders, stops and joins the receive worker, then closes the port. Readings
    /// still queued on the UI thread are dropped when their work runs.
    ~Panel();

    Panel(const Panel&) = delete;
    Panel& operator=(const Panel&) = delete;

    /// Start-up: opens the port (throws OpenError when it cannot), starts the receive worker
    /// (which posts each reading to the UI thread for ShowReading), sets up and purges the port,
    /// selects line events (may throw "Error setting port mask"), sends set voltage and set
    /// current, each followed by the pause.
    void FormCreate();
    /// Voltage set-point changed: sent at once while the output is on.
    void voltageChange();
    /// Current set-point changed: sent at once while the output is on.
    void tokChange();
    /// Voltage step up.
    void Button1Click();
    /// Voltage step down.
    void Button2Click();
    /// Current step up.
    void Button3Click();
    /// Current step down.
    void Button4Click();
    /// Output switch. Reports an Output event once the switch is complete.
    void Button5Click();
    /// Poll tick: poll, set current, set voltage, no pauses. Does nothing once the timer stopped.
    void Timer1Timer();
    /// Exit: stops the receive worker and asks the window to close. Sends nothing.
    void Button7Click();
    /// Puts a reading on the display: a field whose own text already is the digit's decimal text
    /// is left alone, every other one is set. Counts the reading and reports a Reading event.
    void ShowReading(const ReadingDigits& digits);

    /// Reports the panel's events to listener from now on (nullptr: to nobody). The listener must
    /// outlive the panel or be replaced first.
    void setListener(PanelListener* listener) noexcept { m_listener = listener; }

    /// The output switch: 0 off, 1 on.
    int OutputOn() const noexcept { return m_outputOn; }
    /// Voltage set-point remembered when the output was last switched off.
    int SavedVoltage() const noexcept { return m_savedVoltage; }
    /// Current set-point remembered when the output was last switched off.
    int SavedCurrent() const noexcept { return m_savedCurrent; }
    /// The indicator colour.
    IndicatorColour indicator() const noexcept { return m_indicator; }
    /// The eight texts the display fields show, voltage digits 1..4 then current digits 1..4.
    std::array<std::string, 8> display() const;
    /// False once a write failure has stopped the poll timer for good.
    bool pollTimerRunning() const noexcept { return m_pollTimerRunning; }
    /// Readings shown so far.
    std::size_t readingsShown() const noexcept { return m_readingsShown; }
    /// True while the receive worker runs: started, and neither stopped nor given up.
    bool receiving() const noexcept;

private:
    void send(const RequestFrame& frame);
    void sendAndPause(const RequestFrame& frame);
    void stopPollTimer();
    void setIndicator(IndicatorColour colour);
    void noteSetPoints();
    void report(PanelEventKind kind, std::optional<ReadingDigits> reading = std::nullopt);

    Slider& m_voltage;
    Slider& m_tok;
    PanelView& m_view;
    PanelEnvironment m_env;

    int m_outputOn = 0;
    int m_savedVoltage = 0;
    int m_savedCurrent = 0;
    IndicatorColour m_indicator = IndicatorColour::Red;
    bool m_pollTimerRunning = true;
    std::size_t m_readingsShown = 0;

    PanelListener* m_listener = nullptr;
    int m_reportedVoltage = SliderMin;
    int m_reportedCurrent = SliderMin;

    // Work posted to the UI thread holds a weak reference: once the panel is gone it does nothing.
    std::shared_ptr<const bool> m_alive = std::make_shared<const bool>(true);
    std::unique_ptr<Port> m_port;
    std::unique_ptr<TCom1Thread> m_worker;  // after the port: ends before the port closes
};

}  // namespace korvand
