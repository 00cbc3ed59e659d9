#pragma once

// The Linux port listing with its roots as parameters, so that a test can give it a tree of its
// own; ListSerialPorts() is this on /dev and /sys/class/tty.

#include <filesystem>
#include <string>
#include <vector>

namespace korvand {

/// ListSerialPorts() with dev standing for /dev and sysClassTty for /sys/class/tty. The names
/// are paths under dev: the serial/by-id links in name order, then ttyUSB, ttyACM and ttyS
/// devices by number. A tty counts when its sysfs entry has a device link and a node in dev; a
/// ttyS whose readable type is 0 is a placeholder with no port behind it and is left out.
std::vector<std::string> ListSerialPortsUnder(const std::filesystem::path& dev,
                                              const std::filesystem::path& sysClassTty);

}  // namespace korvand
