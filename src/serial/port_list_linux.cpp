// Which serial ports a Linux machine has, from sysfs and /dev, without opening any of them.

#include "port_list_linux.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <fstream>
#include <string_view>
#include <system_error>
#include <tuple>
#include <utility>

#include "port.h"

namespace korvand {

namespace {

namespace fs = std::filesystem;

// In the order an operator most likely wants them: adapters first, built-in ports last.
constexpr std::array<std::string_view, 3> Families{"ttyUSB", "ttyACM", "ttyS"};

struct Tty {
    std::size_t family;
    unsigned number;
    std::string name;
};

// The family and number of a name such as "ttyUSB0"; false for any other name.
bool ParseTty(const std::string& name, Tty& tty) {
    for (std::size_t family = 0; family < Families.size(); ++family) {
        const std::string_view prefix = Families[family];
        if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) {
            continue;
        }
        const char* first = name.data() + prefix.size();
        const char* last = name.data() + name.size();
        unsigned number = 0;
        const auto [end, error] = std::from_chars(first, last, number);
        if (error != std::errc{} || end != last) {
            return false;
        }
        tty = {family, number, name};
        return true;
    }
    return false;
}

// The 8250 driver registers a fixed number of ttyS ports whether or not a UART is there; the
// ones without report type 0 (no UART). Where the type cannot be read the port is kept.
bool IsPlaceholder(const fs::path& entry) {
    std::ifstream typeFile(entry / "type");
    int type = -1;
    return typeFile >> type && type == 0;
}

}  // namespace

std::vector<std::string> ListSerialPortsUnder(const fs::path& dev, const fs::path& sysClassTty) {
    std::vector<std::string> ports;
    std::error_code error;

    std::vector<std::string> links;
    for (fs::directory_iterator it(dev / "serial" / "by-id", error), end; !error && it != end;
         it.increment(error)) {
        links.push_back(it->path().string());
    }
    std::sort(links.begin(), links.end());
    ports.insert(ports.end(), links.begin(), links.end());

    error.clear();
    std::vector<Tty> ttys;
    for (fs::directory_iterator it(sysClassTty, error), end; !error && it != end;
         it.increment(error)) {
        Tty tty;
        std::error_code ignored;
        if (!ParseTty(it->path().filename().string(), tty) ||
            !fs::exists(it->path() / "device", ignored) || !fs::exists(dev / tty.name, ignored)) {
            continue;
        }
        if (Families[tty.family] == "ttyS" && IsPlaceholder(it->path())) {
            continue;
        }
        ttys.push_back(tty);
    }
    std::sort(ttys.begin(), ttys.end(), [](const Tty& a, const Tty& b) {
        return std::tie(a.family, a.number) < std::tie(b.family, b.number);
    });
    for (const Tty& tty : ttys) {
        ports.push_back((dev / tty.name).string());
    }
    return ports;
}

std::vector<std::string> ListSerialPorts() {
    return ListSerialPortsUnder("/dev", "/sys/class/tty");
}

std::vector<SerialPortEntry> DescribeSerialPorts() {
    std::vector<SerialPortEntry> entries;
    for (std::string& name : ListSerialPorts()) {
        std::error_code error;
        std::string description;
        if (fs::is_symlink(name, error)) {
            const fs::path target = fs::canonical(name, error);
            if (!error) description = target.string();
        }
        entries.push_back({std::move(name), std::move(description)});
    }
    return entries;
}

}  // namespace korvand
