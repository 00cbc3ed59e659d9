#include "panel.h"

#include <algorithm>
#include <exception>
#include <thread>
#include <utility>

#include "Unit3.h"
#include "port_error.h"
#include "sending.h"

namespace korvand {

namespace {

std::uint8_t SetPointByte(int position) {
    return static_cast<std::uint8_t>(std::clamp(position, SliderMin, SliderMax));
}

}  // namespace

Panel::Panel(Slider& voltage, Slider& tok, PanelView& view, PanelEnvironment environment)
    : m_voltage(voltage),
      m_tok(tok),
      m_view(view),
      m_env(std::move(environment)),
      m_reportedVoltage(voltage.position()),
      m_reportedCurrent(tok.position()) {
    if (!m_env.pause) {
        m_env.pause = [](std::chrono::milliseconds duration) {
            std::this_thread::sleep_for(duration);
        };
    }
    if (!m_env.clock) {
        m_env.clock = [] { return std::chrono::system_clock::now(); };
    }
    if (!m_env.steadyClock) {
        m_env.steadyClock = [] { return std::chrono::steady_clock::now(); };
    }
    m_started = m_env.steadyClock();
    m_voltage.setChangeHandler([this] { voltageChange(); });
    m_tok.setChangeHandler([this] { tokChange(); });
}

Panel::~Panel() {
    // The sliders outlive the panel: a later change must not reach it.
    m_voltage.setChangeHandler({});
    m_tok.setChangeHandler({});
    // The worker waits on the port, so it ends before the port closes.
    if (m_worker) {
        m_worker->Stop();
    }
    m_worker.reset();
    m_port.reset();
}

void Panel::FormCreate() {
    m_outputOn = 0;
    OpenResult opened = m_env.openPort(m_env.portName);
    if (!opened.port) {
        throw OpenError(m_env.portName, opened.error);
    }
    m_port = std::move(opened.port);
    startWorker();

    // A port that refuses its set-up or purge keeps the driver's settings; start-up goes on.
    static_cast<void>(SetupPort(*m_port));
    static_cast<void>(PurgePort(*m_port));
    SelectLineEvents(*m_port);

    operation([this] {
        sendAndPause(SetVoltageFrame(SetPointByte(m_voltage.position())));
        sendAndPause(SetCurrentFrame(SetPointByte(m_tok.position())));
    });
}

void Panel::startWorker() {
    ++m_generation;
    TCom1Thread::HandOver handOver = [](const ReadingDigits&) {
        // Without a way to the UI thread there is nowhere to show a reading: it is dropped.
    };
    TCom1Thread::LineLost lost;
    if (m_env.postToUi) {
        const std::weak_ptr<const bool> alive = m_alive;
        const std::uint64_t generation = m_generation;
        handOver = [this, post = m_env.postToUi, alive, generation,
                    last = std::optional<ReadingDigits>()](const ReadingDigits& digits) mutable {
            const bool repeat = last == digits;
            last = digits;
            if (repeat && holdRepeat(digits, generation)) return;
            post([this, alive, generation, digits] {
                if (!alive.lock()) return;
                showHeld();
                // A reading that was on its way when its link was lost is not shown.
                if (generation == m_generation && m_linkUp) ShowReading(digits);
            });
        };
        lost = [this, post = m_env.postToUi, alive, generation](const std::string& reason) {
            post([this, alive, generation, reason] {
                if (!alive.lock()) return;
                showHeld();
                lineLost(generation, reason);
            });
        };
    }
    m_worker = std::make_unique<TCom1Thread>(*m_port, std::move(handOver), std::move(lost));
}

void Panel::operation(const std::function<void()>& body) {
    ++m_operationDepth;
    try {
        body();
    } catch (...) {
        --m_operationDepth;
        throw;
    }
    if (--m_operationDepth == 0 && m_lossToReport) {
        const std::error_code error = *m_lossToReport;
        m_lossToReport.reset();
        throw WriteError(error);
    }
}

void Panel::voltageChange() {
    operation([this] {
        noteSetPoints();
        if (m_outputOn == 1) {
            sendAndPause(SetVoltageFrame(SetPointByte(m_voltage.position())));
        }
    });
}

void Panel::tokChange() {
    operation([this] {
        noteSetPoints();
        if (m_outputOn == 1) {
            sendAndPause(SetCurrentFrame(SetPointByte(m_tok.position())));
        }
    });
}

void Panel::execute(const Command& command, Origin origin) {
    // Events of a command run from inside another (a listener's) carry their own origin.
    const Origin outer = m_origin;
    m_origin = origin;
    try {
        switch (command.kind) {
            case CommandKind::SetVoltage:
            case CommandKind::SetCurrent: {
                const bool voltage = command.kind == CommandKind::SetVoltage;
                Slider& slider = voltage ? m_voltage : m_tok;
                int& saved = voltage ? m_savedVoltage : m_savedCurrent;
                const int step = std::clamp(command.step, SliderMin, SliderMax);
                if (m_outputOn == 1) {
                    operation([&] { slider.setPosition(step); });
                } else if (saved != step) {
                    // The switch sends it at "on"; until then the device keeps its zeros.
                    saved = step;
                    report(PanelEventKind::SetPoint);
                }
                break;
            }
            case CommandKind::MoveVoltage:
            case CommandKind::MoveCurrent: {
                const bool voltage = command.kind == CommandKind::MoveVoltage;
                Slider& slider = voltage ? m_voltage : m_tok;
                const int step = std::clamp(command.step, SliderMin, SliderMax);
                // The slider under the operator's hand already stands there: its notification
                // is one change event, changed or not.
                if (slider.position() != step) {
                    operation([&] { slider.setPosition(step); });
                } else if (voltage) {
                    voltageChange();
                } else {
                    tokChange();
                }
                break;
            }
            case CommandKind::StepVoltage:
                operation([&] { m_voltage.setPosition(m_voltage.position() + command.step); });
                break;
            case CommandKind::StepCurrent:
                operation([&] { m_tok.setPosition(m_tok.position() + command.step); });
                break;
            case CommandKind::OutputOn:
                if (m_outputOn == 0) Button5Click();
                break;
            case CommandKind::OutputOff:
                if (m_outputOn == 1) Button5Click();
                break;
            case CommandKind::Exit:
                Button7Click();
                break;
        }
    } catch (...) {
        m_origin = outer;
        throw;
    }
    m_origin = outer;
}

void Panel::Button1Click() {
    operation([this] { m_voltage.setPosition(m_voltage.position() + 1); });
}

void Panel::Button2Click() {
    operation([this] { m_voltage.setPosition(m_voltage.position() - 1); });
}

void Panel::Button3Click() {
    operation([this] { m_tok.setPosition(m_tok.position() + 1); });
}

void Panel::Button4Click() {
    operation([this] { m_tok.setPosition(m_tok.position() - 1); });
}

void Panel::Button5Click() {
    m_switching = true;
    try {
        operation([this] {
            if (m_outputOn == 0) {
                // Whoever switches on has seen the trip.
                m_protection.clear();
                // On first, so that each restored position that changes is sent by its change
                // event.
                m_outputOn = 1;
                m_voltage.setPosition(m_savedVoltage);
                m_tok.setPosition(m_savedCurrent);
                setIndicator(IndicatorColour::Lime);
                report(PanelEventKind::Output);
            } else {
                m_savedVoltage = m_voltage.position();
                m_savedCurrent = m_tok.position();
                // Still on while the positions drop, so that the zeros are sent by the change
                // events.
                m_voltage.setPosition(0);
                m_tok.setPosition(0);
                setIndicator(IndicatorColour::Red);
                m_outputOn = 0;
                report(PanelEventKind::Output);
            }
            m_switching = false;
        });
    } catch (...) {
        m_switching = false;
        throw;
    }
}

void Panel::Timer1Timer() {
    // A tick already queued when the timer stopped must not poll.
    if (!m_pollTimerRunning) {
        return;
    }
    // The reading held back since the last tick comes first, as it would have.
    showHeld();
    refreshHold();
    operation([this] {
        // Together: one write where the port joins frames, the same bytes on the line.
        const RequestFrame tick[] = {PollFrame(), SetCurrentFrame(SetPointByte(m_tok.position())),
                                     SetVoltageFrame(SetPointByte(m_voltage.position()))};
        send(tick);
    });
}

void Panel::RetryTick() {
    if (m_linkUp) {
        return;
    }
    OpenResult opened = m_env.openPort(m_env.portName);
    if (!opened.port) {
        return;
    }
    m_port = std::move(opened.port);
    startWorker();
    static_cast<void>(SetupPort(*m_port));
    static_cast<void>(PurgePort(*m_port));
    try {
        SelectLineEvents(*m_port);
    } catch (const PortError&) {
        // Not ready yet: closed again, and the next tick tries once more.
        m_worker->Stop();
        m_worker.reset();
        m_port.reset();
        return;
    }

    // Off first, so that the sliders' change events send nothing.
    const bool wasOn = m_outputOn == 1;
    m_outputOn = 0;
    m_voltage.setPosition(0);
    m_tok.setPosition(0);
    m_savedVoltage = m_snapshotVoltage;
    m_savedCurrent = m_snapshotCurrent;
    setIndicator(IndicatorColour::Red);
    m_linkUp = true;
    const Origin outer = m_origin;
    m_origin = Origin::LinkRecovery;
    if (wasOn) report(PanelEventKind::Output);
    m_origin = outer;
    reportLink("back", Origin::LinkRecovery);
    m_pollTimerRunning = true;
    m_view.linkRestored();
    operation([this] {
        sendAndPause(SetVoltageFrame(0));
        sendAndPause(SetCurrentFrame(0));
    });
}

void Panel::changePort(const std::string& name) {
    OpenResult opened = m_env.openPort(name);
    if (!opened.port) {
        throw OpenError(name, opened.error);
    }
    const bool wasOn = m_outputOn == 1;
    if (wasOn && m_port && m_linkUp) {
        // Nobody watches the device once the panel has left it: its output goes off first.
        for (const RequestFrame& frame : {SetVoltageFrame(0), SetCurrentFrame(0)}) {
            try {
                SendFrame(*m_port, frame);
                m_env.pause(FramePause);
            } catch (const PortError&) {
                // The port is being left; what it refuses now changes nothing.
                break;
            }
        }
    }
    if (m_worker) {
        m_worker->Stop();
        m_worker.reset();
    }
    // Readings of the old port still on their way are not shown.
    ++m_generation;
    m_port = std::move(opened.port);
    m_env.portName = name;
    startWorker();
    static_cast<void>(SetupPort(*m_port));
    static_cast<void>(PurgePort(*m_port));
    try {
        SelectLineEvents(*m_port);
    } catch (const PortError& error) {
        lose(error.what(), error.code());
        throw;
    }

    if (wasOn) {
        m_savedVoltage = m_voltage.position();
        m_savedCurrent = m_tok.position();
    }
    // Off first, so that the sliders' change events send nothing.
    m_outputOn = 0;
    m_voltage.setPosition(0);
    m_tok.setPosition(0);
    setIndicator(IndicatorColour::Red);
    m_linkUp = true;
    if (wasOn) report(PanelEventKind::Output);
    reportLink("port " + name, Origin::Operator);
    m_pollTimerRunning = true;
    m_view.linkRestored();
    operation([this] {
        sendAndPause(SetVoltageFrame(0));
        sendAndPause(SetCurrentFrame(0));
    });
}

std::chrono::milliseconds Panel::untilStale() const {
    const auto age = std::chrono::duration_cast<std::chrono::milliseconds>(
        m_env.steadyClock() - m_lastReading.value_or(m_started));
    return std::max(LiveFor - age, std::chrono::milliseconds(0));
}

std::chrono::milliseconds Panel::CheckStale() {
    const std::chrono::milliseconds left = untilStale();
    if (left > std::chrono::milliseconds(0) && m_linkUp) {
        return left;
    }
    markStale();
    return LiveFor;
}

void Panel::markStale() {
    m_stale = true;
    PanelEvent event;
    event.kind = PanelEventKind::Stale;
    event.origin = Origin::Device;
    if (m_lastReading) {
        event.age = std::chrono::duration_cast<std::chrono::milliseconds>(m_env.steadyClock() -
                                                                          *m_lastReading);
    }
    publish(std::move(event));
}

void Panel::lineLost(std::uint64_t generation, const std::string& reason) {
    // Only the current worker's loss counts, and only once.
    if (generation != m_generation || !m_linkUp) {
        return;
    }
    const std::error_code error = std::make_error_code(std::errc::io_error);
    lose(reason, error);
    // The box the operator would have got at the next poll.
    throw WriteError(error);
}

void Panel::lose(const std::string& reason, std::error_code error) {
    m_linkUp = false;
    ++m_generation;
    // What the switch would remember had the operator switched off now; a switch under way has
    // already decided what it remembers.
    const bool on = m_outputOn == 1 && !m_switching;
    m_snapshotVoltage = on ? m_voltage.position() : m_savedVoltage;
    m_snapshotCurrent = on ? m_tok.position() : m_savedCurrent;
    stopPollTimer();
    markStale();
    if (m_worker) {
        m_worker->Stop();
        m_worker.reset();
    }
    m_port.reset();
    if (m_operationDepth > 0) m_lossToReport = error;
    m_view.linkLost();
    reportLink("lost: " + reason, Origin::Device);
}

void Panel::Button7Click() {
    if (m_worker && !m_worker->Finished()) {
        m_worker->Terminate();
    }
    m_view.closeRequested();
}

void Panel::ShowReading(const ReadingDigits& digits) { showReading(digits, {}); }

void Panel::showReading(const ReadingDigits& digits, std::chrono::steady_clock::duration age) {
    // Live from when it came; stamped, like every event, when it is shown, so that the record
    // stays in the order things were done.
    m_lastReading = m_env.steadyClock() - age;
    if (m_stale) {
        m_stale = false;
        PanelEvent live;
        live.kind = PanelEventKind::Live;
        live.origin = Origin::Device;
        publish(std::move(live));
    }
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // The field's own text decides: the operator may have typed into it since.
        const std::string text = std::to_string(digits[i]);
        if (m_view.displayText(i) != text) m_view.displayChanged(i, text);
    }
    m_displayEdited = false;
    ++m_readingsShown;
    PanelEvent event;
    event.kind = PanelEventKind::Reading;
    event.origin = Origin::Device;
    event.reading = digits;
    publish(std::move(event));
    checkLimits(digits);
}

void Panel::displayEdited() {
    m_displayEdited = true;
    refreshHold();
}

void Panel::readingNeedsChanged() { refreshHold(); }

bool Panel::holdRepeat(const ReadingDigits& digits, std::uint64_t generation) {
    std::lock_guard lock(m_heldMutex);
    // One at most: a second before the tick goes the usual way, and shows the first before it.
    if (!m_holdRepeats || m_held) return false;
    m_held = HeldReading{digits, generation, std::chrono::steady_clock::now()};
    ++m_readingsHeld;
    return true;
}

std::size_t Panel::readingsHeld() const {
    std::lock_guard lock(m_heldMutex);
    return m_readingsHeld;
}

void Panel::showHeld() {
    std::optional<HeldReading> held;
    {
        std::lock_guard lock(m_heldMutex);
        held.swap(m_held);
    }
    if (!held || held->generation != m_generation || !m_linkUp) return;
    showReading(held->digits, std::chrono::steady_clock::now() - held->came);
}

void Panel::refreshHold() {
    // A limit watches every reading while the output is on: a repeat may be the one that trips.
    const bool limitWatches =
        m_outputOn == 1 && (limit(LimitKind::Voltage).enabled || limit(LimitKind::Current).enabled);
    const bool hold =
        m_env.postToUi && m_linkUp && !m_stale && !limitWatches && !m_displayEdited &&
        std::none_of(m_listeners.begin(), m_listeners.end(),
                     [](const PanelListener* listener) { return listener->wantsReadingsAtOnce(); });
    bool release = false;
    {
        std::lock_guard lock(m_heldMutex);
        m_holdRepeats = hold;
        release = !hold && m_held.has_value();
    }
    // Not in the middle of the event under way: after it, in order.
    if (release) {
        m_env.postToUi([this, alive = std::weak_ptr<const bool>(m_alive)] {
            if (alive.lock()) showHeld();
        });
    }
}

void Panel::checkLimits(const ReadingDigits& digits) {
    const std::optional<LimitTrip> trip = m_protection.reading(digits, m_outputOn == 1);
    if (!trip) return;
    // Off first: every millisecond counts. The event follows even when the line failed on the
    // way, so that the trip is told with the loss.
    std::exception_ptr failure;
    try {
        execute(Command::OutputOff(), Origin::Limit);
    } catch (...) {
        failure = std::current_exception();
    }
    PanelEvent event;
    event.kind = PanelEventKind::Limit;
    event.origin = Origin::Limit;
    event.detail = TripText(*trip);
    publish(std::move(event));
    if (failure) std::rethrow_exception(failure);
}

std::array<std::string, 8> Panel::display() const {
    std::array<std::string, 8> texts;
    for (std::size_t i = 0; i < texts.size(); ++i) texts[i] = m_view.displayText(i);
    return texts;
}

bool Panel::receiving() const noexcept { return m_worker && !m_worker->Finished(); }

void Panel::send(std::span<const RequestFrame> frames) {
    if (!m_port || !m_linkUp) {
        // Before start-up, or while the link is down, there is no device to tell.
        return;
    }
    try {
        SendFrames(*m_port, frames);
    } catch (const WriteError& error) {
        // The rest of the operation completes without sending; its end reports the loss.
        lose("write failed: " + SystemErrorText(error.code()), error.code());
    }
}

void Panel::sendAndPause(const RequestFrame& frame) {
    if (!m_port || !m_linkUp) {
        return;
    }
    send({&frame, 1});
    // No pause after a frame that lost the link.
    if (m_linkUp) m_env.pause(FramePause);
}

void Panel::stopPollTimer() {
    if (m_pollTimerRunning) {
        m_pollTimerRunning = false;
        m_view.pollTimerStopped();
    }
}

void Panel::noteSetPoints() {
    const int voltage = m_voltage.position();
    const int current = m_tok.position();
    if (voltage == m_reportedVoltage && current == m_reportedCurrent) return;
    m_reportedVoltage = voltage;
    m_reportedCurrent = current;
    report(PanelEventKind::SetPoint);
}

void Panel::reportLink(const std::string& detail, Origin origin) {
    PanelEvent event;
    event.kind = PanelEventKind::Link;
    event.origin = origin;
    event.detail = detail;
    publish(std::move(event));
}

void Panel::report(PanelEventKind kind, std::optional<ReadingDigits> reading) {
    PanelEvent event;
    event.kind = kind;
    event.origin = m_origin;
    event.reading = std::move(reading);
    publish(std::move(event));
}

void Panel::publish(PanelEvent event) {
    if (m_listeners.empty()) {
        refreshHold();
        return;
    }
    event.at = m_env.clock();
    event.outputOn = m_outputOn;
    event.voltageSetPoint = m_voltage.position();
    event.currentSetPoint = m_tok.position();
    event.savedVoltage = m_savedVoltage;
    event.savedCurrent = m_savedCurrent;
    // A copy: a listener may subscribe or unsubscribe while it is told.
    const std::vector<PanelListener*> listeners = m_listeners;
    for (PanelListener* listener : listeners) {
        if (std::find(m_listeners.begin(), m_listeners.end(), listener) == m_listeners.end()) {
            continue;
        }
        try {
            listener->panelEvent(event);
        } catch (const std::exception& error) {
            reportError(error.what());
        } catch (...) {
            reportError({});
        }
    }
    refreshHold();
}

void Panel::subscribe(PanelListener& listener) {
    if (std::find(m_listeners.begin(), m_listeners.end(), &listener) == m_listeners.end()) {
        m_listeners.push_back(&listener);
    }
    refreshHold();
}

void Panel::unsubscribe(PanelListener& listener) {
    m_listeners.erase(std::remove(m_listeners.begin(), m_listeners.end(), &listener),
                      m_listeners.end());
    refreshHold();
}

void Panel::reportError(const std::string& message) { m_view.errorReported(message); }

void Panel::setIndicator(IndicatorColour colour) {
    if (colour != m_indicator) {
        m_indicator = colour;
        m_view.indicatorChanged(colour);
    }
}

}  // namespace korvand
