#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "command.h"
#include "frames.h"
#include "panel_event.h"
#include "port.h"
#include "protection.h"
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
    /// The poll timer stopped: the link was lost.
    virtual void pollTimerStopped() = 0;
    /// The exit operation asks the window to close.
    virtual void closeRequested() = 0;
    /// The link was lost: from now on RetryTick is due every Panel::RetryPeriod.
    virtual void linkLost() {}
    /// The link is back: RetryTick is no longer due, the poll timer runs again, and a box that
    /// still reports the loss may close.
    virtual void linkRestored() {}
    /// A failure the operator must see that no operation threw: a listener's. May come in the
    /// middle of an operation; the view shows it once the event under way is handled.
    virtual void errorReported(const std::string& message) { static_cast<void>(message); }
};

/// What the panel needs from its surroundings; the defaults are the real ones.
struct PanelEnvironment {
    /// Port to open at start-up.
    std::string portName = DefaultPortName;
    /// Opens a port (the real one by default).
    std::function<OpenResult(const std::string&)> openPort = OpenPort;
    /// The 20 ms pause after a set-point frame: a real sleep on the UI thread by default.
    std::function<void(std::chrono::milliseconds)> pause;
    /// Queues work to run on the UI thread, in order. Called on the receive worker's thread, and
    /// on the UI thread itself; must not throw, and must not run the work before it returns. The
    /// panel posts each reading through it; work that runs after the panel is destroyed does
    /// nothing. Empty: readings are dropped.
    std::function<void(std::function<void()>)> postToUi;
    /// The time stamped on panel events (the system clock by default).
    std::function<std::chrono::system_clock::time_point()> clock;
    /// The clock that ages readings (the steady clock by default).
    std::function<std::chrono::steady_clock::time_point()> steadyClock;
};

/// The logic behind the main window, apart from any toolkit: the set-points (slider positions),
/// the output switch, the remembered set-points, the indicator, the display and the poll timer.
/// Every operation runs on the UI thread. Operations that send may throw PortError (shown by the
/// window). Before start-up there is no port, and nothing is sent. Readings travel one way: the
/// receive worker decodes them, the panel posts them to the UI thread through the environment's
/// postToUi, and shows them there with ShowReading.
///
/// Idle, the UI thread wakes once a tick, not twice: while the output is off (or on with no limit
/// to watch), the display live, no field typed into and no listener wanting readings at once, a
/// reading whose digits repeat the last one is not posted (it would change nothing on the
/// display) but held, and shown at the start of the next poll tick, or before the next posted
/// work; it counts as live from when it came. Every reading is still shown, in order.
///
/// The link: a failed write or the worker finding the line hung up loses it, once. The panel then
/// stops the poll timer, marks the display stale, closes the port and asks the view for RetryTick
/// once every RetryPeriod. The operation that found the loss completes without sending and
/// throws WriteError at its end (a loss the worker found throws it from the work it posts); while
/// the link is down, operations change the panel's state but send nothing and throw nothing. When
/// the port opens again the output is switched off and the start-up frames go out again.
class Panel {
public:
    /// Period of the poll timer.
    static constexpr std::chrono::milliseconds PollPeriod{200};
    /// Pause after each set-point frame sent by start-up, a slider change or the switch.
    static constexpr std::chrono::milliseconds FramePause{20};
    /// How often a lost port is tried again.
    static constexpr std::chrono::milliseconds RetryPeriod{1000};
    /// How long a reading on the display counts as live.
    static constexpr std::chrono::milliseconds LiveFor{1000};

    /// The sliders and the view must outlive the panel. Binds the sliders' change events to
    /// voltageChange and tokChange.
    Panel(Slider& voltage, Slider& tok, PanelView& view, PanelEnvironment environment = {});
    /// Unbinds the sliders, stops and joins the receive worker, then closes the port. Readings
    /// still queued on the UI thread are dropped when their work runs.
    ~Panel();

    Panel(const Panel&) = delete;
    Panel& operator=(const Panel&) = delete;

    /// The one door for commands: the window's controls, remote clients, sequences and limits
    /// all come through here, and the events that follow carry the origin. Each command does
    /// what the operator's matching action does, frames and pauses included (see CommandKind).
    /// Throws what that action throws (PortError); while the link is down it sends nothing and
    /// throws nothing.
    void execute(const Command& command, Origin origin);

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
    /// Poll tick: poll, set current, set voltage, no pauses. Does nothing while the timer is
    /// stopped.
    void Timer1Timer();
    /// Retry tick while the link is down: tries to open the port again, quietly. Once it opens:
    /// set-up, purge, event mask, a new receive worker, the output off (the remembered set-points
    /// are those the switch would have remembered had it been switched off at the loss), set
    /// voltage 0 and set current 0 each with the pause, the poll timer running again. Does
    /// nothing while the link is up.
    void RetryTick();
    /// Moves the panel to the port name: opens it first (throws OpenError when it cannot, and the
    /// panel stays on its port as it was). A device whose output is on is switched off on the old
    /// port (set voltage 0, set current 0, each with the pause; a failure there is ignored, the
    /// port being left), whose worker then stops and which is closed. On the new port, as at a
    /// return of a lost port: set-up, purge, event mask, a new receive worker, the output off,
    /// set voltage 0 and set current 0 each with the pause, the poll timer running, a Link event
    /// "port NAME". Works while the link is down as well. Throws PortError when the new port
    /// refuses its event mask (the link is then lost, and the retries are on the new port).
    void changePort(const std::string& name);
    /// The port the panel opens (and opens again after a loss).
    const std::string& portName() const noexcept { return m_env.portName; }
    /// Stale check, due when the returned delay has passed: tells the view the display is stale
    /// once no valid reading came for LiveFor (counted from the panel's creation before the
    /// first one), again each time while it stays stale so the age it shows stays current.
    std::chrono::milliseconds CheckStale();
    /// Exit: stops the receive worker and asks the window to close. Sends nothing.
    void Button7Click();
    /// Puts a reading on the display: a field whose own text already is the digit's decimal text
    /// is left alone, every other one is set. Counts the reading and reports a Reading event.
    void ShowReading(const ReadingDigits& digits);
    /// Time left until the display counts as stale, counted from the last reading's arrival.
    std::chrono::milliseconds untilStale() const;
    /// The operator typed into a display field: readings go to the display at once until one has
    /// put the fields right again.
    void displayEdited();
    /// A listener's wantsReadingsAtOnce() may have changed (a client connected or left).
    void readingNeedsChanged();

    /// Tells listener every event from now on, after those subscribed before it; subscribing
    /// twice changes nothing. The listener must unsubscribe before it goes. A listener may
    /// subscribe or unsubscribe listeners while it is told; one unsubscribed meanwhile is not
    /// told. What a listener throws is reported through reportError.
    void subscribe(PanelListener& listener);
    /// Tells listener nothing more; one that was not subscribed is ignored.
    void unsubscribe(PanelListener& listener);
    /// The one path for a failure that no operation threw (a listener's): the view shows it.
    void reportError(const std::string& message);

    /// The output switch: 0 off, 1 on.
    int OutputOn() const noexcept { return m_outputOn; }
    /// Voltage set-point remembered when the output was last switched off.
    int SavedVoltage() const noexcept { return m_savedVoltage; }
    /// Current set-point remembered when the output was last switched off.
    int SavedCurrent() const noexcept { return m_savedCurrent; }
    /// The voltage step the output gives: the slider while the output is on, the remembered
    /// set-point while it is off.
    int voltageLevel() const { return m_outputOn == 1 ? m_voltage.position() : m_savedVoltage; }
    /// The same for the current.
    int currentLevel() const { return m_outputOn == 1 ? m_tok.position() : m_savedCurrent; }
    /// The indicator colour.
    IndicatorColour indicator() const noexcept { return m_indicator; }
    /// The eight texts the display fields show, voltage digits 1..4 then current digits 1..4.
    std::array<std::string, 8> display() const;
    /// False while the link is down.
    bool pollTimerRunning() const noexcept { return m_pollTimerRunning; }
    /// True unless the link is lost (before start-up as well).
    bool linkUp() const noexcept { return m_linkUp; }
    /// True while the display counts as stale.
    bool displayIsStale() const noexcept { return m_stale; }
    /// Readings shown so far.
    std::size_t readingsShown() const noexcept { return m_readingsShown; }
    /// Readings held back for the next tick so far (each is shown, and counted, there).
    std::size_t readingsHeld() const;

    /// Protection: each reading shown while the output is on is checked against the limits; one
    /// that trips switches the output off through execute() with the origin Limit (the switch's
    /// own "off") and reports a Limit event whose detail says which limit, the value and the
    /// level. Switching the output on clears the trips.
    void setLimit(LimitKind kind, LimitSetting setting) {
        m_protection.set(kind, setting);
        refreshHold();
    }
    LimitSetting limit(LimitKind kind) const { return m_protection.setting(kind); }
    /// Readings in a row over a level that trip it (1..10, clamped).
    void setTripReadings(int readings) { m_protection.setTripReadings(readings); }
    int tripReadings() const noexcept { return m_protection.tripReadings(); }
    bool tripped(LimitKind kind) const { return m_protection.tripped(kind); }
    /// Clears a limit's trip; the output stays as it is.
    void clearTrip(LimitKind kind) { m_protection.clear(kind); }
    /// True while the receive worker runs: started, and neither stopped nor given up.
    bool receiving() const noexcept;

private:
    struct HeldReading {
        ReadingDigits digits{};
        std::uint64_t generation = 0;
        std::chrono::steady_clock::time_point came;  // the real steady clock, on the worker
    };

    bool holdRepeat(const ReadingDigits& digits, std::uint64_t generation);
    void showHeld();
    void refreshHold();
    void showReading(const ReadingDigits& digits, std::chrono::steady_clock::duration age);
    void operation(const std::function<void()>& body);
    void startWorker();
    void lose(const std::string& reason, std::error_code error);
    void lineLost(std::uint64_t generation, const std::string& reason);
    void markStale();
    void checkLimits(const ReadingDigits& digits);
    void send(std::span<const RequestFrame> frames);
    void sendAndPause(const RequestFrame& frame);
    void stopPollTimer();
    void setIndicator(IndicatorColour colour);
    void noteSetPoints();
    void reportLink(const std::string& detail, Origin origin);
    void report(PanelEventKind kind, std::optional<ReadingDigits> reading = std::nullopt);
    void publish(PanelEvent event);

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

    bool m_linkUp = true;
    std::uint64_t m_generation = 0;  // counts workers: work of an earlier one is dropped
    int m_operationDepth = 0;
    bool m_switching = false;
    std::optional<std::error_code> m_lossToReport;
    int m_snapshotVoltage = 0;
    int m_snapshotCurrent = 0;
    std::chrono::steady_clock::time_point m_started;
    std::optional<std::chrono::steady_clock::time_point> m_lastReading;
    bool m_stale = false;
    bool m_displayEdited = false;

    // The reading held back for the next tick: the receive worker fills it, the UI thread
    // empties it.
    mutable std::mutex m_heldMutex;
    bool m_holdRepeats = false;         // guarded by m_heldMutex
    std::optional<HeldReading> m_held;  // guarded by m_heldMutex
    std::size_t m_readingsHeld = 0;     // guarded by m_heldMutex

    LimitGuard m_protection;

    std::vector<PanelListener*> m_listeners;
    Origin m_origin = Origin::Operator;  // of the command under way
    int m_reportedVoltage = SliderMin;
    int m_reportedCurrent = SliderMin;

    // Work posted to the UI thread holds a weak reference: once the panel is gone it does nothing.
    std::shared_ptr<const bool> m_alive = std::make_shared<const bool>(true);
    std::unique_ptr<Port> m_port;
    std::unique_ptr<TCom1Thread> m_worker;  // after the port: ends before the port closes
};

}  // namespace korvand
