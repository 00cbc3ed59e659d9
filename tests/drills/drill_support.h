#pragma once

// Helpers of the fault drills: the real window on a simulated device, what the operator sees on
// the display, and the process's own CPU time and memory.

#include <gtest/gtest.h>
#include <sys/types.h>

#include <QObject>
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
#include "Unit3.h"
#include "device_simulator.h"
#include "frames.h"

namespace korvand::drills {

/// The eight texts of the display, voltage digits 1..4 then current digits 1..4.
using Display = std::array<std::string, 8>;

/// The display before any reading: "2" in every field.
Display InitialDisplay();

/// The display that shows these digits.
Display Shows(const ReadingDigits& digits);

/// A reading of its own for every n from 0 to 9999: the voltage shows n, the current 9999 - n.
ReadingDigits Numbered(unsigned n);

/// The eight bytes of the reading frame for digits, as the device puts them on the line.
std::vector<std::uint8_t> ReadingBytes(const ReadingDigits& digits);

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

/// Every distinct state the display was in whenever a reading was about to be handed to it, plus
/// the state now: a display that passed through a state it must never show is caught even when a
/// later reading overwrote it at once.
class DisplayWatcher : public QObject {
public:
    explicit DisplayWatcher(TForm1& form);
    /// The distinct states seen so far, including the current one.
    std::set<Display> seen();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    TForm1& m_form;
    std::set<Display> m_seen;
};

/// The real window, offscreen, on a simulated device at the other end of a pseudo-terminal; only
/// the port's name differs from the program's own start.
class WindowDrill : public ::testing::Test {
protected:
    /// Starts the device with these faults, then the window on its line, and shows it.
    void start(sim::SimOptions options = {});

    template <typename W = QWidget>
    W* control(const char* name) const {
        return m_form->findChild<W*>(QLatin1String(name));
    }
    QTimer* timer() const;
    void click(const char* name);
    /// Polls the device has received so far.
    std::size_t pollsReceived() const;
    /// Handles events until pred holds or the generous deadline passes.
    static bool waitFor(const std::function<bool()>& pred);
    /// Once the line is quiet, ends the worker and delivers what it handed over, so that the
    /// window's count of readings is final.
    void settleReadings();

    std::unique_ptr<sim::DeviceSimulator> m_device;
    std::unique_ptr<TForm1> m_form;  // after the device: goes first

private:
    bool m_silent = false;
};

}  // namespace korvand::drills
