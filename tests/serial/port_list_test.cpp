// The Linux port listing on a tree of its own, built like /dev and /sys/class/tty.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "port_list_linux.h"
#include "temporary_folder.h"

namespace korvand {
namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

class PortListTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(dev());
        fs::create_directories(sys());
        fs::create_directories(m_root / "devices" / "usb1");
    }

    fs::path dev() const { return m_root / "dev"; }
    fs::path sys() const { return m_root / "sys" / "class" / "tty"; }

    // A tty as the kernel shows it: a sysfs entry, with a device link if something is behind
    // it, an optional type file, and a node in dev.
    void addTty(const std::string& name, bool device, const char* type = nullptr,
                bool node = true) {
        const fs::path entry = sys() / name;
        fs::create_directories(entry);
        if (device) {
            fs::create_directory_symlink(m_root / "devices" / "usb1", entry / "device");
        }
        if (type != nullptr) {
            std::ofstream(entry / "type") << type << "\n";
        }
        if (node) {
            std::ofstream(dev() / name).put('\0');
        }
    }

    void addById(const std::string& link, const std::string& target) {
        fs::create_directories(dev() / "serial" / "by-id");
        fs::create_symlink("../../" + target, dev() / "serial" / "by-id" / link);
    }

    std::string devPath(const std::string& name) const { return (dev() / name).string(); }

    testing::TemporaryFolder m_folder{"korvand-ports"};
    const fs::path m_root = m_folder.path();
};

TEST_F(PortListTest, ListsByIdLinksThenTtysWithADeviceBehindThem) {
    addTty("ttyS0", true, "4");
    addTty("ttyS1", true, "0");         // the 8250 driver's placeholder: no UART
    addTty("ttyS2", false);             // no device at all
    addTty("ttyS10", true);             // type unreadable: kept
    addTty("ttyS3", true, "4", false);  // no node in /dev
    addTty("ttyUSB1", true);
    addTty("ttyUSB0", true);
    addTty("ttyACM0", true);
    addTty("tty0", true);     // a console, not a serial port
    addTty("ttyUSBx", true);  // not a numbered port
    addTty("ptmx", true);
    addById("usb-Korvand_Supply_B-if00-port0", "ttyUSB1");
    addById("usb-Korvand_Supply_A-if00-port0", "ttyUSB0");

    const Names expected{
        (dev() / "serial" / "by-id" / "usb-Korvand_Supply_A-if00-port0").string(),
        (dev() / "serial" / "by-id" / "usb-Korvand_Supply_B-if00-port0").string(),
        devPath("ttyUSB0"),
        devPath("ttyUSB1"),
        devPath("ttyACM0"),
        devPath("ttyS0"),
        devPath("ttyS10"),
    };
    EXPECT_EQ(ListSerialPortsUnder(dev(), sys()), expected);
}

TEST_F(PortListTest, MissingTreesListNothing) {
    const struct {
        const char* name;
        fs::path dev;
        fs::path sys;
    } cases[] = {
        {"empty trees", dev(), sys()},
        {"no such trees", m_root / "nothing", m_root / "nothing-either"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(ListSerialPortsUnder(c.dev, c.sys).empty());
    }
}

}  // namespace
}  // namespace korvand
