#include "panel.h"

#include <algorithm>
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

    TCom1Thread::HandOver handOver = [](const ReadingDigits&) {
        // Without a way to the UI thread there is nowhere to show a reading: it is dropped.
    };
    if (m_env.postToUi) {
        handOver = [this, post = m_env.postToUi,
                    alive = std::weak_ptr<const bool>(m_alive)](const ReadingDigits& digits) {
            post([this, alive, digits] {
                if (alive.lock()) ShowReading(digits);
            });
        };
    }
    m_worker = std::make_unique<TCom1Thread>(*m_port, std::move(handOver));

    // A port that refuses its set-up or purge keeps the driver's settings; start-up goes on.
    static_cast<void>(SetupPort(*m_port));
    static_cast<void>(PurgePort(*m_port));
    SelectLineEvents(*m_port);

    sendAndPause(SetVoltageFrame(SetPointByte(m_voltage.position())));
    sendAndPause(SetCurrentFrame(SetPointByte(m_tok.position())));
}

void Panel::voltageChange() {
    noteSetPoints();
    if (m_outputOn == 1) {
        sendAndPause(SetVoltageFrame(SetPointByte(m_voltage.position())));
    }
}

void Panel::tokChange() {
    noteSetPoints();
    if (m_outputOn == 1) {
        sendAndPause(SetCurrentFrame(SetPointByte(m_tok.position())));
    }
}

void Panel::Button1Click() { m_voltage.setPosition(m_voltage.position() + 1); }

void Panel::Button2Click() { m_voltage.setPosition(m_voltage.position() - 1); }

void Panel::Button3Click() { m_tok.setPosition(m_tok.position() + 1); }

void Panel::Button4Click() { m_tok.setPosition(m_tok.position() - 1); }

void Panel::Button5Click() {
    if (m_outputOn == 0) {
        // On first, so that each restored position that changes is sent by its change event.
        m_outputOn = 1;
        m_voltage.setPosition(m_savedVoltage);
        m_tok.setPosition(m_savedCurrent);
        setIndicator(IndicatorColour::Lime);
        report(PanelEventKind::Output);
    } else {
        m_savedVoltage = m_voltage.position();
        m_savedCurrent = m_tok.position();
        // Still on while the positions drop, so that the zeros are sent by the change events.
        m_voltage.setPosition(0);
        m_tok.setPosition(0);
        setIndicator(IndicatorColour::Red);
        m_outputOn = 0;
        report(PanelEventKind::Output);
    }
}

void Panel::Timer1Timer() {
    // A tick already queued when a write failure stopped the timer must not poll again.
    if (!m_pollTimerRunning) {
        return;
    }
    send(PollFrame());
    send(SetCurrentFrame(SetPointByte(m_tok.position())));
    send(SetVoltageFrame(SetPointByte(m_voltage.position())));
}

void Panel::Button7Click() {
    if (m_worker && !m_worker->Finished()) {
        m_worker->Terminate();
    }
    m_view.closeRequested();
}

void Panel::ShowReading(const ReadingDigits& digits) {
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // The field's own text decides: the operator may have typed into it since.
        const std::string text = std::to_string(digits[i]);
        if (m_view.displayText(i) != text) m_view.displayChanged(i, text);
    }
    ++m_readingsShown;
    report(PanelEventKind::Reading, digits);
}

std::array<std::string, 8> Panel::display() const {
    std::array<std::string, 8> texts;
    for (std::size_t i = 0; i < texts.size(); ++i) texts[i] = m_view.displayText(i);
    return texts;
}

bool Panel::receiving() const noexcept { return m_worker && !m_worker->Finished(); }

void Panel::send(const RequestFrame& frame) {
    if (!m_port) {
        // Before start-up there is no port, so there is no device to tell.
        return;
    }
    try {
        SendFrame(*m_port, frame);
    } catch (const WriteError&) {
        stopPollTimer();
        throw;
    }
}

void Panel::sendAndPause(const RequestFrame& frame) {
    if (!m_port) {
        return;
    }
    send(frame);
    m_env.pause(FramePause);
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

void Panel::report(PanelEventKind kind, std::optional<ReadingDigits> reading) {
    if (m_listener == nullptr) return;
    PanelEvent event;
    event.at = m_env.clock();
    event.kind = kind;
    event.outputOn = m_outputOn;
    event.voltageSetPoint = m_voltage.position();
    event.currentSetPoint = m_tok.position();
    event.reading = std::move(reading);
    m_listener->panelEvent(event);
}

void Panel::setIndicator(IndicatorColour colour) {
    if (colour != m_indicator) {
        m_indicator = colour;
        m_view.indicatorChanged(colour);
    }
}

}  // namespace korvand
