// korvand-sim: a power device on a pseudo-terminal, for running the panel without hardware.

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <limits>
#include <mutex>
#include <optional>
#include <streambuf>
#include <string>
#include <string_view>
#include <system_error>

#include "device_simulator.h"

namespace {

using korvand::sim::DeviceSimulator;
using korvand::sim::SimOptions;

constexpr const char* Usage =
    "Usage: korvand-sim [options]\n"
    "A power device on a pseudo-terminal. Prints the line's path first (and again each time it\n"
    "comes back after a vanish), then runs until SIGINT or SIGTERM, or until it hangs up for\n"
    "good (--vanish-after without --vanish-for).\n"
    "\n"
    "  --link PATH             also put a symbolic link to the line at PATH\n"
    "  --log                   one line on standard output per frame received and sent\n"
    "  --volts-per-step X      output voltage limit per voltage step (default 0.1)\n"
    "  --amps-per-step X       output current limit per current step (default 0.1)\n"
    "  --load OHMS             resistive load on the output, above 0 (default 10)\n"
    "faults:\n"
    "  --split-ms N            write each reading in two pieces N ms apart\n"
    "  --corrupt-every K       flip the checksum of every K-th reading\n"
    "  --garbage N             N random bytes (never 0x33) before every reading\n"
    "  --silent                never answer polls\n"
    "  --vanish-after S        hang up the line S seconds after start, then exit\n"
    "  --vanish-for S          ... and come back S seconds later on a new pseudo-terminal\n"
    "                          (--link then points at it), instead of exiting\n"
    "  --vanish-every T        vanish again every T seconds (T above S; the first time at\n"
    "                          --vanish-after, else at T), each time for S seconds\n"
    "  --help                  this text\n"
    "signals:\n"
    "  SIGUSR2                 pulls the cable: the line hangs up now (and a timed cycle stops);\n"
    "                          the next SIGUSR2 plugs it back in, on a new pseudo-terminal\n";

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

struct BadOption {
    std::string message;
};

double Number(std::string_view option, const std::string& text, double low, double high) {
    errno = 0;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (text.empty() || end != text.c_str() + text.size() || errno == ERANGE ||
        !std::isfinite(value) || value < low || value > high) {
        char range[64];
        std::snprintf(range, sizeof range, ": not a number from %g to %g: '", low, high);
        throw BadOption{std::string(option) + range + text + "'"};
    }
    return value;
}

unsigned long Whole(std::string_view option, const std::string& text, unsigned long high) {
    errno = 0;
    char* end = nullptr;
    const unsigned long value = std::strtoul(text.c_str(), &end, 10);
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos ||
        end != text.c_str() + text.size() || errno == ERANGE || value > high) {
        throw BadOption{std::string(option) + ": not a whole number from 0 to " +
                        std::to_string(high) + ": '" + text + "'"};
    }
    return value;
}

std::chrono::milliseconds Seconds(std::string_view option, const std::string& text) {
    return std::chrono::milliseconds(std::llround(Number(option, text, 0.0, 1e6) * 1000.0));
}

struct Command {
    SimOptions options;
    bool log = false;
    bool help = false;
};

Command Parse(int argc, char** argv) {
    Command command;
    SimOptions& options = command.options;
    for (int i = 1; i < argc; ++i) {
        std::string option = argv[i];
        std::optional<std::string> inlineValue;
        if (const auto equals = option.find('=');
            option.starts_with("--") && equals != option.npos) {
            inlineValue = option.substr(equals + 1);
            option.resize(equals);
        }
        const auto value = [&]() -> std::string {
            if (inlineValue) {
                return *inlineValue;
            }
            if (i + 1 >= argc) {
                throw BadOption{option + ": needs a value"};
            }
            return argv[++i];
        };
        const auto noValue = [&] {
            if (inlineValue) {
                throw BadOption{option + ": takes no value"};
            }
        };
        if (option == "--help" || option == "-h") {
            noValue();
            command.help = true;
        } else if (option == "--log") {
            noValue();
            command.log = true;
        } else if (option == "--silent") {
            noValue();
            options.silent = true;
        } else if (option == "--link") {
            options.link = value();
            if (options.link.empty()) {
                throw BadOption{"--link: needs a path"};
            }
        } else if (option == "--volts-per-step") {
            options.voltsPerStep = Number(option, value(), 0.0, 1000.0);
        } else if (option == "--amps-per-step") {
            options.ampsPerStep = Number(option, value(), 0.0, 1000.0);
        } else if (option == "--load") {
            options.loadOhms = Number(option, value(), 0.0, 1e9);
            if (options.loadOhms <= 0.0) {
                throw BadOption{"--load: must be above 0 ohms"};
            }
        } else if (option == "--split-ms") {
            options.splitReadings = std::chrono::milliseconds(Whole(option, value(), 60'000));
        } else if (option == "--corrupt-every") {
            options.corruptEvery = static_cast<unsigned>(Whole(option, value(), 1'000'000));
        } else if (option == "--garbage") {
            options.garbageBytes = Whole(option, value(), 4096);
        } else if (option == "--vanish-after") {
            options.vanishAfter = Seconds(option, value());
        } else if (option == "--vanish-for") {
            options.vanishFor = Seconds(option, value());
        } else if (option == "--vanish-every") {
            options.vanishEvery = Seconds(option, value());
        } else {
            throw BadOption{"unknown option '" + option + "'"};
        }
    }
    if (options.vanishFor && !options.vanishAfter && !options.vanishEvery) {
        throw BadOption{"--vanish-for: needs --vanish-after or --vanish-every"};
    }
    if (options.vanishEvery) {
        if (!options.vanishFor) {
            throw BadOption{"--vanish-every: needs --vanish-for"};
        }
        if (*options.vanishEvery <= *options.vanishFor) {
            throw BadOption{"--vanish-every: must be longer than --vanish-for"};
        }
    }
    return command;
}

}  // namespace

int main(int argc, char** argv) {
    Command command;
    try {
        command = Parse(argc, argv);
    } catch (const BadOption& bad) {
        std::cerr << "korvand-sim: " << bad.message << "\n" << Usage;
        return 2;
    }
    if (command.help) {
        std::cout << Usage;
        return 0;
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
