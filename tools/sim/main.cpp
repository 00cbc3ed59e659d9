// korvand-sim: a power device on a pseudo-terminal, for running the panel without hardware.

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <exception>
#include <iostream>
#include <mutex>
#include <streambuf>
#include <string>
#include <system_error>

#include "command_line.h"
#include "device_simulator.h"

namespace {

using korvand::sim::DeviceSimulator;

/// Holds log lines back until the line's path has been printed, so that it stays the first
/// line even when a panel connects through --link at once.
class HeldBackLog : public std::streambuf {
public:
    explicit HeldBackLog(std::streambuf* out) : m_out(out) {}

    void release() {
        const std::lock_guard lock(m_mutex);
        m_released = true;
        m_out->sputn(m_held.data(), static_cast<std::streamsize>(m_held.size()));
        m_out->pubsync();
        m_held.clear();
    }

protected:
    int overflow(int c) override {
        if (c != traits_type::eof()) {
            const char ch = traits_type::to_char_type(c);
            xsputn(&ch, 1);
        }
        return traits_type::not_eof(c);
    }

    std::streamsize xsputn(const char* text, std::streamsize count) override {
        const std::lock_guard lock(m_mutex);
        if (m_released) {
            return m_out->sputn(text, count);
        }
        m_held.append(text, static_cast<std::size_t>(count));
        return count;
    }

    int sync() override {
        const std::lock_guard lock(m_mutex);
        return m_released ? m_out->pubsync() : 0;
    }

private:
    std::mutex m_mutex;
    std::streambuf* m_out;
    std::string m_held;
    bool m_released = false;
};

}  // namespace

int main(int argc, char** argv) {
    korvand::sim::CommandLine command = korvand::sim::ParseCommandLine(argc, argv);
    if (command.exitNow) {
        return *command.exitNow;
    }

    // Blocked before the device thread exists, so that it inherits the mask and the signals
    // reach only the sigwait below. SIGUSR1 is how the device reports that it hung up; SIGUSR2
    // is someone pulling or plugging in the cable.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGUSR1);
    sigaddset(&signals, SIGUSR2);
    if (const int error = pthread_sigmask(SIG_BLOCK, &signals, nullptr); error != 0) {
        std::cerr << "korvand-sim: pthread_sigmask: " << std::strerror(error) << "\n";
        return 1;
    }

    HeldBackLog held(std::cout.rdbuf());
    std::ostream out(&held);
    if (command.log) {
        command.options.log = &out;
    }
    command.options.onReturn = [&out](const std::string& slavePath) {
        out << slavePath << std::endl;
    };
    if (!command.options.vanishFor) {
        // The device does not come back: the program ends with the hang-up.
        const pid_t self = ::getpid();
        command.options.onVanish = [self] {
            // Failure is impossible for our own pid and a valid signal number.
            static_cast<void>(::kill(self, SIGUSR1));
        };
    }

    try {
        DeviceSimulator device(command.options);
        std::cout << device.slavePath() << std::endl;
        held.release();
        bool pulled = false;  // away because of SIGUSR2, which alone brings it back
        while (true) {
            int received = 0;
            if (const int error = sigwait(&signals, &received); error != 0) {
                std::cerr << "korvand-sim: sigwait: " << std::strerror(error) << "\n";
                return 1;
            }
            if (received == SIGUSR2) {
                if (!device.vanished()) {
                    pulled = true;
                    device.vanish();
                    continue;
                }
                try {
                    device.reappear();
                    pulled = false;
                } catch (const std::system_error& error) {
                    // The device tries again by itself every second.
                    std::cerr << "korvand-sim: " << error.what() << "\n";
                }
                continue;
            }
            // A hang-up for good ends the program; one from a pulled cable does not.
            if (received == SIGUSR1 && (!device.vanished() || pulled)) continue;
            break;
        }
    } catch (const std::exception& error) {
        std::cerr << "korvand-sim: " << error.what() << "\n";
        return 1;
    }
    std::cout.flush();
    return 0;
}
