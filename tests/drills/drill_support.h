#pragma once

// Helpers of the fault drills: the real window on a simulated device, what the operator sees on
// the display, and the process's own CPU time and memory. The drills reach the panel only as the
// program does: through its window, its listeners and the line.

#include <gtest/gtest.h>
#include <sys/types.h>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <array>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Unit1.h"
#include "device_simulator.h"
#include "frames.h"
#include "panel_event.h"
#include "reading_frames.h"

namespace korvand::drills {

using testing::Numbered;
using testing::ReadingBytes;

/// The eight texts of the display, voltage digits 1..4 then current digits 1..4.
using Display = std::array<std::string, 8>;

/// The display before any reading: "2" in every field.
Display InitialDisplay();

/// The display that shows these digits.
Display Shows(const ReadingDigits& digits);

/// A reading no device model sends (its digits are above 9), for every k from 0 to 5.
ReadingDigits Marker(unsigned k);

/// CPU time this process has used so far, all threads, user and system.
std::chrono::duration<double> OwnCpuTime();

/// CPU time the process pid has used so far (from /proc; zero when it cannot be read).
std::chrono::duration<double> ProcessCpuTime(pid_t pid);

/// Resident memory of this process in bytes (from /proc/self/statm; zero when unreadable).
std::size_t ResidentBytes();

/// The share of one core that cpuTime() grew by while the event loop ran for window: 1.0 is one
/// core busy for the whole time.
double CoreShareOver(std::chrono::milliseconds window,
                     const std::function<std::chrono::duration<double>()>& cpuTime);

/// Every reading the window showed, in order, and every distinct state the display was in right
/// after one: a display that passed through a state it must never show is caught even when a
/// later reading overwrote it at once. Listens to the window while it lives.
class ReadingsWatcher : public PanelListener {
public:
    explicit ReadingsWatcher(TForm1& form);
    ~ReadingsWatcher() override;

    ReadingsWatcher(const ReadingsWatcher&) = delete;
    ReadingsWatcher& operator=(const ReadingsWatcher&) = delete;

    /// The readings shown so far, in order.
    const std::vector<ReadingDigits>& readings() const { return m_readings; }
    /// What the display held right after each of them.
    const std::vector<Display>& after() const { return m_after; }
    /// The distinct display states seen so far, the one at the start included.
    const std::set<Display>& displays() const { return m_displays; }

    void panelEvent(const PanelEvent& event) override;

private:
    QPointer<TForm1> m_form;  // a drill may close and destroy the window first
    std::vector<ReadingDigits> m_readings;
    std::vector<Display> m_after;
    std::set<Display> m_displays;
};

/// A look at the line from the panel's side, through a descriptor of its own on the slave that
/// never reads: how many bytes wait there for the receive worker. Opened before the panel opens
/// the port, which then refuses other openers.
class LineWatch {
public:
    /// Throws std::system_error when the slave cannot be opened.
    explicit LineWatch(const std::string& slavePath);
    ~LineWatch();

    LineWatch(const LineWatch&) = delete;
    LineWatch& operator=(const LineWatch&) = delete;

    /// Bytes received on the line and not yet read.
    std::size_t queued() const;

private:
    int m_fd = -1;
};

/// The real window, offscreen, on a simulated device at the other end of a pseudo-terminal; only
/// the port's name differs from the program's own start.
class WindowDrill : public ::testing::Test {
protected:
    /// Starts the device with these faults, then (with watchLine, a LineWatch first) the window
    /// on its line (by the device's link when it has one), and shows it.
    void start(sim::SimOptions options = {}, bool watchLine = false);

    template <typename W = QWidget>
    W* control(const char* name) const {
        return m_form->findChild<W*>(QLatin1String(name));
    }
    QTimer* timer() const;
    void click(const char* name);
    /// Polls the device has received so far.
    std::size_t pollsReceived() const;
    /// Once the device has nothing more to send, puts marker on the line and waits until the
    /// window has shown it: everything the line carried before it has then been through the
    /// panel. False at the deadline.
    bool flushReadings(const ReadingDigits& marker);

    /// Opens the window's port, when a drill puts a fault between the panel and the line.
    std::function<OpenResult(const std::string&)> m_openPort;
    std::unique_ptr<sim::DeviceSimulator> m_device;
    std::unique_ptr<LineWatch> m_line;
    std::unique_ptr<TForm1> m_form;            // after the device and the watch: goes first
    std::unique_ptr<ReadingsWatcher> m_shown;  // goes before the window

private:
    bool m_silent = false;
};

}  // namespace korvand::drills
