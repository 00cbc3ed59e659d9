// The text an operator reads when the port will not open, on given facts and on this machine.

#include "open_advice.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "port.h"
#include "port_error.h"
#include "temporary_folder.h"
#include "unique_fd.h"

namespace korvand {
namespace {

namespace fs = std::filesystem;
using Texts = std::vector<std::string>;

// Wider than this, a line is wrapped by the message box where it likes.
constexpr std::size_t MaxLineLength = 80;

// The system category makes message() give the operating system's own text for an errno value such
// as ENOENT.
std::error_code SystemError(int error) { return {error, std::system_category()}; }

// getline drops the newline it stops at, so a final newline adds no empty entry, while a blank
// line inside the text does. "a\n\nb\n" gives "a", "" and "b"; an empty text gives nothing.
Texts Lines(const std::string& text) {
    Texts lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// ManyPorts(15) runs from /dev/ttyUSB0 to /dev/ttyUSB14, so an index into the result is also the
// number in the name.
Texts ManyPorts(int count) {
    Texts ports;
    for (int i = 0; i < count; ++i) {
        ports.push_back("/dev/ttyUSB" + std::to_string(i));
    }
    return ports;
}

TEST(OpenFailureAdviceTest, NamesThePortTheReasonAndWhatToDoForEachFailure) {
    const Texts byIdPorts = {
        "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0",
        "/dev/ttyUSB0",
        "/dev/ttyS0",
    };
    // The advice shows 12 ports at most. Of these 15, numbers 0 to 11 are listed and the rest
    // become "and 3 more", which is why the long-list case wants many[11] present and many[12]
    // absent.
    const Texts many = ManyPorts(15);
    const struct {
        const char* name;
        std::string port;
        int error;
        // Filled by position in the table: first the ports found, then the group of the device,
        // empty when unknown.
        OpenAdviceFacts facts;
        Texts present;  // besides the port, its device and the system's reason
        // Searched as plain substrings of the whole text, so a word listed here may not turn up in
        // the port label or the system's reason either.
        Texts absent;
    } cases[] = {
        {"permission refused, group known",
         "com1",
         EACCES,
         {{}, "dialout"},
         {"\"dialout\"", "sudo usermod -aG dialout $USER", "log out and in again"},
         {"--port"}},
        {"permission refused, group without a name",
         "/dev/ttyUSB3",
         EPERM,
         {{}, "4321"},
         {"\"4321\"", "usermod -aG 4321 $USER"},
         {}},
        {"permission refused, group unknown",
         "com2",
         EACCES,
         {},
         {"administrator"},
         {"usermod", "group"}},
        {"no such port, ports listed",
         "com1",
         ENOENT,
         {byIdPorts, "dialout"},
         {byIdPorts[0], byIdPorts[1], byIdPorts[2], "--port", "/dev/serial/by-id/...",
          "another ttyUSBn"},
         {"dialout", "No serial port was found", "more"}},
        {"no such port, none found",
         "/dev/ttyACM0",
         ENODEV,
         {},
         {"No serial port was found", "--port", "/dev/serial/by-id/..."},
         {"more"}},
        {"no such port, long list cut",
         "com4",
         ENXIO,
         {many, {}},
         {many[0], many[11], "and 3 more", "--port"},
         {many[12], many[14]}},
        {"held by another program",
         "com1",
         EBUSY,
         {byIdPorts, "dialout"},
         {"Another program holds the port", "korvandctl", "Close it and start again"},
         {byIdPorts[1], "dialout"}},
        {"held by another program, lock refused",
         "/dev/ttyUSB0",
         EWOULDBLOCK,
         {},
         {"Another program holds the port"},
         {}},
        {"not a serial port",
         "/tmp/readings.txt",
         ENOTTY,
         {},
         {"/tmp/readings.txt is not a serial port", "--port"},
         {}},
        {"other", "com1", EIO, {byIdPorts, "dialout"}, {"--port"}, {byIdPorts[1], "dialout"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const OpenError error(c.port, SystemError(c.error));
        const std::string text = OpenFailureAdvice(error, c.facts);
        SCOPED_TRACE(text);

        // A COM name is shown together with the device it stands for, a path by itself: "com1"
        // becomes "com1 (/dev/ttyS0)", while "/dev/ttyUSB3" stays as it is.
        const std::string device = PortDevicePath(c.port);
        const std::string label = device == c.port ? c.port : c.port + " (" + device + ")";
        // rfind with start position 0 can match only at the beginning, so this demands that the
        // text starts with the heading, not merely that it contains it.
        EXPECT_EQ(text.rfind("Cannot open port " + label + ":\n", 0), 0u);
        // The newlines on both sides make the reason stand on a line of its own. SystemErrorText
        // adds a hint for some errors, and the hint has to be on that same line.
        EXPECT_NE(text.find("\n" + SystemErrorText(SystemError(c.error)) + "\n"),
                  std::string::npos);
        for (const std::string& part : c.present) {
            EXPECT_NE(text.find(part), std::string::npos) << "missing: " << part;
        }
        for (const std::string& part : c.absent) {
            EXPECT_EQ(text.find(part), std::string::npos) << "unexpected: " << part;
        }
        // The text ends without a newline and has at most one blank line in a row, since three
        // newlines together would make two.
        EXPECT_NE(text.back(), '\n');
        EXPECT_EQ(text.find("\n\n\n"), std::string::npos);
        for (const std::string& line : Lines(text)) {
            EXPECT_LE(line.size(), MaxLineLength) << line;
        }
    }
}

TEST(OpenFailureAdviceTest, ListsOnePortPerLine) {
    // Thirteen is the smallest list that gets cut: twelve names are shown and the last becomes
    // "and 1 more".
    const Texts ports = ManyPorts(13);
    const std::string text =
        OpenFailureAdvice(OpenError("com1", SystemError(ENOENT)), OpenAdviceFacts{ports, {}});
    const Texts lines = Lines(text);
    const auto first = std::find(lines.begin(), lines.end(), "    " + ports[0]);
    ASSERT_NE(first, lines.end()) << text;
    // first[12] is read below, so at least 13 lines must follow from the first port on. The
    // assertion ends the test before a short text is read past its end.
    ASSERT_GE(lines.end() - first, 13) << text;
    for (std::size_t i = 0; i < 12; ++i) {
        EXPECT_EQ(first[static_cast<std::ptrdiff_t>(i)], "    " + ports[i]);
    }
    EXPECT_EQ(first[12], "    and 1 more");
}

// A scratch directory, removed with all in it, that makes files with given modes and groups.
class ScratchDir : public testing::TemporaryFolder {
public:
    ScratchDir() : TemporaryFolder("korvand-advice") {}

    // A file in the directory with the given mode, and the group gid where that is not -1.
    std::string file(const std::string& name, mode_t mode, gid_t gid = static_cast<gid_t>(-1)) {
        const std::string path = (this->path() / name).string();
        // The mode given to open is narrowed by the umask, so the wanted one is set with fchmod
        // afterwards. Working on the open descriptor also lets a file end with mode 0, which its
        // owner could not open again by path.
        const UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
        if (!fd || ::fchown(fd.get(), static_cast<uid_t>(-1), gid) != 0 ||
            ::fchmod(fd.get(), mode) != 0) {
            // errno is read before unwinding destroys fd, so closing the descriptor cannot replace
            // the reason.
            throw std::system_error(errno, std::system_category(), path);
        }
        return path;
    }
};

// A group number the system has no name for, or 0 when none was found.
gid_t UnnamedGroup() {
    // Tries the hundred numbers from 54321 to 54420. Zero lies outside that range, so it can stand
    // for "none found".
    for (gid_t gid = 54321; gid < 54421; ++gid) {
        if (::getgrgid(gid) == nullptr) {
            return gid;
        }
    }
    return 0;
}

TEST(OpenAdviceFactsTest, TheGroupIsTheDeviceNodesWhereMembershipWouldLetOneIn) {
    ScratchDir dir;
    // Root may give a file any group; anyone else only one of their own.
    const gid_t named = ::geteuid() == 0 ? 0 : ::getegid();
    // getgrgid returns a pointer to storage that a later lookup may overwrite, so the name is
    // copied into a string before the code under test looks up groups itself.
    const group* entry = ::getgrgid(named);
    ASSERT_NE(entry, nullptr);
    const std::string namedGroup = entry->gr_name;

    // The files are made while the table is built, apart from ttyS3, whose path is put together
    // but never created. Opening a port needs reading and writing, so of 0660, 0640 and 0600 only
    // the first makes joining the group a remedy.
    const struct {
        const char* name;
        std::string path;
        std::string group;
    } cases[] = {
        {"group may read and write", dir.file("ttyS0", 0660, named), namedGroup},
        {"group may only read", dir.file("ttyS1", 0640, named), ""},
        {"owner only", dir.file("ttyS2", 0600, named), ""},
        {"missing node", (dir.path() / "ttyS3").string(), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const OpenError error(c.path, SystemError(EACCES));
        EXPECT_EQ(LookUpOpenAdviceFacts(error).deviceGroup, c.group);
    }
}

TEST(OpenAdviceFactsTest, AGroupWithoutANameIsGivenByItsNumber) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root may give a file a group it is not a member of";
    }
    const gid_t unnamed = UnnamedGroup();
    // Zero would be root's group, which normally has a name, so the comparison with a number below
    // would test nothing.
    ASSERT_NE(unnamed, 0u) << "every group number tried has a name";
    ScratchDir dir;
    const std::string path = dir.file("ttyUSB0", 0660, unnamed);
    EXPECT_EQ(LookUpOpenAdviceFacts(OpenError(path, SystemError(EACCES))).deviceGroup,
              std::to_string(unnamed));
}

TEST(OpenAdviceFactsTest, OnlyWhatTheFailureNeedsIsLookedUp) {
    ScratchDir dir;
    // With mode 0660 this node's group would be reported for EACCES. An empty group below
    // therefore comes from the reason for the failure and not from the file.
    const std::string node = dir.file("ttyS0", 0660);
    for (const int reason : {EBUSY, ENOTTY, EIO}) {
        SCOPED_TRACE(SystemErrorText(SystemError(reason)));
        const OpenAdviceFacts facts = LookUpOpenAdviceFacts(OpenError(node, SystemError(reason)));
        EXPECT_TRUE(facts.ports.empty());
        EXPECT_TRUE(facts.deviceGroup.empty());
    }
    const OpenAdviceFacts missing = LookUpOpenAdviceFacts(OpenError(node, SystemError(ENOENT)));
    // The expected list is this machine's own, so the check also holds where there are no ports
    // and both lists are empty.
    EXPECT_EQ(missing.ports, ListSerialPorts());
    EXPECT_TRUE(missing.deviceGroup.empty());
}

// A real open that fails, and the advice on this machine's facts.
struct RealFailure {
    // Becomes the last part of the test's name, where GoogleTest takes letters and digits but no
    // spaces.
    const char* name;
    // Picks how the failing path is made and is also the class that the real error must fall into.
    OpenFailure failure;
};

class OpenFailureAdviceOnThisSystemTest : public ::testing::TestWithParam<RealFailure> {};

TEST_P(OpenFailureAdviceOnThisSystemTest, NamesThePortAndTheSystemsReason) {
    ScratchDir dir;
    std::string path;
    switch (GetParam().failure) {
        case OpenFailure::NoSuchPort:
            path = (dir.path() / "ttyUSB7").string();
            break;
        case OpenFailure::PermissionDenied:
            if (::geteuid() == 0) {
                GTEST_SKIP() << "root opens a file whatever its permissions";
            }
            // Mode 0 refuses even the owner, so the open fails with EACCES for anyone without
            // root's privileges.
            path = dir.file("ttyUSB7", 0);
            break;
        default:
            // FAIL leaves the test here, so a parameter without a branch is reported and never
            // reaches OpenPort with an empty path.
            FAIL() << "no case for this failure";
    }

    const OpenResult opened = OpenPort(path);
    ASSERT_EQ(opened.port, nullptr);
    const OpenError error(path, opened.error);
    ASSERT_EQ(error.failure(), GetParam().failure) << error.reason();

    // Without facts as an argument the advice gathers them itself, unlike in the table test above.
    const std::string text = OpenFailureAdvice(error);
    SCOPED_TRACE(text);
    EXPECT_EQ(text.rfind("Cannot open port " + path + ":\n", 0), 0u);
    EXPECT_NE(text.find(SystemErrorText(opened.error)), std::string::npos);
    if (GetParam().failure == OpenFailure::NoSuchPort) {
        const Texts ports = ListSerialPorts();
        // At most 12 ports are listed, so later ones are not looked for. The newline in the
        // searched text keeps /dev/ttyUSB1 from being found inside /dev/ttyUSB10.
        for (std::size_t i = 0; i < ports.size() && i < 12; ++i) {
            EXPECT_NE(text.find("    " + ports[i] + "\n"), std::string::npos) << ports[i];
        }
        EXPECT_NE(text.find("--port"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(Failures, OpenFailureAdviceOnThisSystemTest,
                         ::testing::Values(RealFailure{"MissingPath", OpenFailure::NoSuchPort},
                                           RealFailure{"NoPermission",
                                                       OpenFailure::PermissionDenied}),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace korvand
