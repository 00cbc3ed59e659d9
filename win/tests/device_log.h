#pragma once

// What the tests of the Win32 port on "com1" add to the shared test support: the device's own
// record of the frames it received and of when it hung up and came back, and a way to pull its
// cable.

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace korvand::testing {

using Bytes = std::vector<std::uint8_t>;

/// The frames the device logged, read through Wine's Z: drive from the file the lane names in
/// KORVAND_SIM_LOG (a Windows path).
struct DeviceLog {
    std::vector<Bytes> received;  ///< "rx" lines: valid requests, byte for byte
    std::size_t rejected = 0;     ///< "bad" lines
    /// "hang-up" lines: for each, how many frames had been received before it.
    std::vector<std::size_t> hangUps;
    /// "return on ..." lines (back on a new line): likewise.
    std::vector<std::size_t> returns;
};

/// The log's path, or empty when the test does not run in the lane.
inline std::string DeviceLogPath() {
    const char* path = std::getenv("KORVAND_SIM_LOG");
    return path != nullptr ? path : "";
}

/// Reads the log as it is now. Lines look like "     1.204 rx  33 03 01 78 DA  set voltage 120":
/// a time stamp, the kind, then the bytes in hex up to a double space; or "     4.001 hang-up"
/// and "     6.003 return on /dev/pts/9".
inline DeviceLog ReadDeviceLog(const std::string& path) {
    DeviceLog log;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string stamp;
        std::string kind;
        fields >> stamp >> kind;
        if (kind == "bad") {
            ++log.rejected;
            continue;
        }
        if (kind == "hang-up") {
            log.hangUps.push_back(log.received.size());
            continue;
        }
        if (kind == "return") {
            log.returns.push_back(log.received.size());
            continue;
        }
        if (kind != "rx") {
            continue;
        }
        const auto start = line.find("rx  ") + 4;
        const auto end = line.find("  ", start);
        std::istringstream hex(line.substr(start, end - start));
        Bytes bytes;
        unsigned value = 0;
        while (hex >> std::hex >> value) {
            bytes.push_back(static_cast<std::uint8_t>(value));
        }
        log.received.push_back(bytes);
    }
    return log;
}

/// Asks the lane to pull the device's cable, or to plug it back in when it is out: appends a line
/// naming the request to the file the lane names in KORVAND_SIM_CABLE (a Windows path), which
/// the lane passes on to the device. False when the test does not run in the lane or the file
/// cannot be written. The device's log shows when it happened.
inline bool ToggleCable(const std::string& request) {
    const char* path = std::getenv("KORVAND_SIM_CABLE");
    if (path == nullptr) {
        return false;
    }
    std::ofstream out(path, std::ios::app);
    out << request << '\n';
    out.close();
    return static_cast<bool>(out);
}

}  // namespace korvand::testing
