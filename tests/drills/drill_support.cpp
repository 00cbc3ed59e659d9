/*
 * Supplies what the drills measure with and the fixture they run in. WindowDrill::start builds a
 * simulated device, optionally a LineWatch, then the window and a ReadingsWatcher on it, in that
 * order. Readings travel from the device over the pseudo-terminal into the panel, whose events the
 * watcher records together with the display at that moment. The free functions build expected
 * displays and marker readings, and take CPU and memory figures that fall back to zero when the
 * system gives none.
 */
#include "drill_support.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QTest>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>

#include "window_support.h"

namespace korvand::drills {

namespace {

using Seconds = std::chrono::duration<double>;

Seconds FromTimeval(const timeval& value) {
    return Seconds(static_cast<double>(value.tv_sec) + static_cast<double>(value.tv_usec) / 1e6);
}

}  // namespace

Display InitialDisplay() { return {"2", "2", "2", "2", "2", "2", "2", "2"}; }

Display Shows(const ReadingDigits& digits) {
    Display display;
    for (std::size_t i = 0; i < digits.size(); ++i) display[i] = std::to_string(digits[i]);
    return display;
}

// k wraps at 6, so k = 6 repeats k = 0. For k = 2 the result is 12, 15, 14, 13, 12, 11, 10, 12:
// only the first and last digits vary.
ReadingDigits Marker(unsigned k) {
    const auto high = static_cast<std::uint8_t>(10 + k % 6);
    return {high, 15, 14, 13, 12, 11, 10, high};
}

Seconds OwnCpuTime() {
    rusage usage{};
    if (::getrusage(RUSAGE_SELF, &usage) != 0) return Seconds(0);
    return FromTimeval(usage.ru_utime) + FromTimeval(usage.ru_stime);
}

Seconds ProcessCpuTime(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(file, text);
    // The command name in parentheses may hold spaces; the fields after it are plain numbers.
    const std::size_t close = text.rfind(')');
    // Searching from the end matters because the name may itself contain a closing parenthesis.
    if (close == std::string::npos) return Seconds(0);
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    // utime and stime are fields 14 and 15 of the line, the 12th and 13th after the name.
    for (int i = 0; i < 11; ++i) fields >> field;
    unsigned long long user = 0;
    unsigned long long system = 0;
    fields >> user >> system;
    const long ticks = ::sysconf(_SC_CLK_TCK);
    // A short or non-numeric line leaves the stream failed. Otherwise 150 user and 50 system ticks
    // at 100 per second give 2.0 seconds.
    if (!fields || ticks <= 0) return Seconds(0);
    return Seconds(static_cast<double>(user + system) / static_cast<double>(ticks));
}

std::size_t ResidentBytes() {
    std::ifstream file("/proc/self/statm");
    std::size_t size = 0;
    std::size_t resident = 0;
    file >> size >> resident;
    if (!file) return 0;
    // statm counts pages, not bytes: 1000 resident pages of 4096 bytes are 4096000 bytes.
    return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

double CoreShareOver(std::chrono::milliseconds window, const std::function<Seconds()>& cpuTime) {
    const auto wallStart = std::chrono::steady_clock::now();
    const Seconds cpuStart = cpuTime();
    // A measuring window, not a wait for a condition: the event loop runs all through it.
    QTest::qWait(static_cast<int>(window.count()));
    const Seconds cpu = cpuTime() - cpuStart;
    // Divides by the time that really passed, since the wait may overrun the window: 0.5 s of CPU
    // over 2 s is 0.25. Several busy threads can push the share above 1.0.
    const Seconds wall = std::chrono::steady_clock::now() - wallStart;
    return cpu.count() / wall.count();
}

ReadingsWatcher::ReadingsWatcher(TForm1& form) : m_form(&form) {
    m_displays.insert(form.panel().display());
    form.panel().subscribe(*this);
}

ReadingsWatcher::~ReadingsWatcher() {
    // The pointer is null once the window is destroyed, and there is then no panel to leave.
    if (m_form) m_form->panel().unsubscribe(*this);
}

void ReadingsWatcher::panelEvent(const PanelEvent& event) {
    if (event.kind != PanelEventKind::Reading || !event.reading || !m_form) return;
    m_readings.push_back(*event.reading);
    // One entry per reading, so after()[i] always belongs to readings()[i].
    m_after.push_back(m_form->panel().display());
    m_displays.insert(m_after.back());
}

LineWatch::LineWatch(const std::string& slavePath)
    : m_fd(::open(slavePath.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)) {
    if (m_fd < 0) throw std::system_error(errno, std::system_category(), "open " + slavePath);
}

LineWatch::~LineWatch() { ::close(m_fd); }

std::size_t LineWatch::queued() const {
    int bytes = 0;
    // FIONREAD counts the waiting bytes without taking them from the receive worker. A failed call
    // reads as 0, just like an empty line.
    if (::ioctl(m_fd, FIONREAD, &bytes) != 0 || bytes < 0) return 0;
    return static_cast<std::size_t>(bytes);
}

}  // namespace korvand::drills

namespace korvand::drills {

void WindowDrill::start(sim::SimOptions options, bool watchLine) {
    m_silent = options.silent;
    // Copied out first, because options is moved into the device on the next line.
    const std::string link = options.link;
    m_device = std::make_unique<sim::DeviceSimulator>(std::move(options));
    if (watchLine) m_line = std::make_unique<LineWatch>(m_device->slavePath());
    PanelEnvironment environment;
    // A device that comes back on a new line is found again only by its link.
    environment.portName = link.empty() ? m_device->slavePath() : link;
    if (m_openPort) environment.openPort = m_openPort;
    m_form = std::make_unique<TForm1>(std::move(environment));
    // Subscribed before the wait below runs the event loop, so readings arriving during it are
    // recorded too.
    m_shown = std::make_unique<ReadingsWatcher>(*m_form);
    m_form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_form.get(), testing::DeadlineMs));
}

QTimer* WindowDrill::timer() const { return m_form->findChild<QTimer*>(QStringLiteral("Timer1")); }

void WindowDrill::click(const char* name) { QTest::mouseClick(control(name), Qt::LeftButton); }

std::size_t WindowDrill::pollsReceived() const {
    std::size_t polls = 0;
    for (const sim::ReceivedFrame& frame : m_device->frames()) {
        if (frame.bytes[1] == CmdPoll) ++polls;
    }
    return polls;
}

bool WindowDrill::flushReadings(const ReadingDigits& marker) {
    // The device answers every poll it got; a stopped panel sends no more.
    if (!testing::WaitWithEvents(
            [&] { return m_silent || m_device->readingsSent() == pollsReceived(); })) {
        return false;
    }
    // The line keeps its order, so once the marker is shown, whatever was sent before it has been
    // handled. The marker must differ from the last reading shown, or the wait below ends at once.
    m_device->sendRaw(ReadingBytes(marker));
    return testing::WaitWithEvents(
        [&] { return !m_shown->readings().empty() && m_shown->readings().back() == marker; });
}

}  // namespace korvand::drills
