#include "headless_panel.h"

#include <QTimer>
#include <exception>
#include <utility>

#include "port_error.h"

namespace korvand {

HeadlessPanel::HeadlessPanel(PanelEnvironment environment, Say say, QObject* parent)
    : QObject(parent), m_say(std::move(say)) {
    m_display.fill("2");
    m_timer = new QTimer(this);
    m_timer->setObjectName(QStringLiteral("Timer1"));
    m_timer->setInterval(Panel::PollPeriod);
    // As in the window: a coarse timer may move single ticks by up to 10 ms.
    m_timer->setTimerType(Qt::PreciseTimer);
    m_retryTimer = new QTimer(this);
    m_retryTimer->setInterval(Panel::RetryPeriod);
    m_staleTimer = new QTimer(this);
    m_staleTimer->setSingleShot(true);
    m_staleTimer->setTimerType(Qt::PreciseTimer);

    if (!environment.postToUi) {
        m_queue = new QtUiQueue([this](const std::function<void()>& work) { guarded(work); }, this);
        environment.postToUi = [queue = m_queue](std::function<void()> work) {
            queue->post(std::move(work));
        };
    }
    m_panel = std::make_unique<Panel>(m_voltage, m_tok, static_cast<PanelView&>(*this),
                                      std::move(environment));
    m_panel->subscribe(*this);

    connect(m_timer, &QTimer::timeout, this, [this] { guarded([&] { m_panel->Timer1Timer(); }); });
    connect(m_retryTimer, &QTimer::timeout, this,
            [this] { guarded([&] { m_panel->RetryTick(); }); });
    connect(m_staleTimer, &QTimer::timeout, this,
            [this] { m_staleTimer->start(m_panel->CheckStale()); });
}

HeadlessPanel::~HeadlessPanel() {
    stopTimers();
    m_panel->unsubscribe(*this);
    // The worker posts to this object's queue: it must have ended before the queue goes.
    m_panel.reset();
}

void HeadlessPanel::start() {
    m_timer->start();
    // Before the first reading the display counts as stale after the same second.
    m_staleTimer->start(Panel::LiveFor);
    m_starting = true;
    try {
        guarded([this] { m_panel->FormCreate(); });
    } catch (...) {
        m_starting = false;
        stopTimers();
        throw;
    }
    m_starting = false;
}

void HeadlessPanel::exit() {
    stopTimers();
    guarded([this] { m_panel->execute(Command::Exit(), Origin::Operator); });
}

void HeadlessPanel::stopTimers() {
    m_timer->stop();
    m_retryTimer->stop();
    m_staleTimer->stop();
}

void HeadlessPanel::guarded(const std::function<void()>& handler) {
    try {
        handler();
    } catch (const OpenError&) {
        // Only the start-up opens the port; its failure ends the program at the start.
        if (m_starting) throw;
        m_say("cannot open the port again");
    } catch (const WriteError& error) {
        // A loss is said once, by its link event; a write error with the link up is news.
        if (m_panel->linkUp()) m_say(error.what());
    } catch (const std::exception& error) {
        m_say(error.what());
    } catch (...) {
        m_say("an unknown error");
    }
}

void HeadlessPanel::indicatorChanged(IndicatorColour colour) { static_cast<void>(colour); }

std::string HeadlessPanel::displayText(std::size_t index) const {
    return index < m_display.size() ? m_display[index] : std::string();
}

void HeadlessPanel::displayChanged(std::size_t index, const std::string& text) {
    if (index < m_display.size()) m_display[index] = text;
}

void HeadlessPanel::pollTimerStopped() { m_timer->stop(); }

void HeadlessPanel::closeRequested() {
    stopTimers();
    emit closed();
}

void HeadlessPanel::linkLost() { m_retryTimer->start(); }

void HeadlessPanel::linkRestored() {
    m_retryTimer->stop();
    m_timer->start();
}

void HeadlessPanel::errorReported(const std::string& message) { m_say(message); }

void HeadlessPanel::panelEvent(const PanelEvent& event) {
    switch (event.kind) {
        case PanelEventKind::Reading:
            // Each reading is live for its second, counted from when it came.
            m_staleTimer->start(m_panel->untilStale());
            break;
        case PanelEventKind::Link:
            m_say("link " + event.detail);
            break;
        case PanelEventKind::Limit:
            m_say(event.detail);
            break;
        default:
            break;
    }
}

}  // namespace korvand
