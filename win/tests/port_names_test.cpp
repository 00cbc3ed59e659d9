/*
 * Checks the Windows side of port handling: how a name becomes a device path, how a failed open is
 * explained, and which ports are listed. OpenPort is really called, on a temporary file and on a
 * device assumed absent, while the tables of reasons and advice build their error codes by hand
 * and need no port. Error texts go from SystemErrorText into OpenFailureAdvice, so the last test
 * looks for the one inside the other. The listing test writes to the machine's registry, so it
 * needs the right to do so and must clean up after itself.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "open_advice.h"
#include "port.h"
#include "port_error.h"

namespace korvand {
namespace {

TEST(PortDevicePath, KeepsDosNamesAndMapsHigherPortsToTheDeviceNamespace) {
    struct Case {
        const char* name;
        const char* path;
    };
    // Numbers 1 to 9 keep the name exactly as typed, while from 10 on the prefix is added and the
    // letters become upper case: "Com256" gives "\\.\COM256". Anything that is not "com" plus a
    // number without a leading zero passes through unchanged, as does a path that already has the
    // prefix.
    const Case cases[] = {
        {"com1", "com1"},
        {"COM9", "COM9"},
        {"com10", "\\\\.\\COM10"},
        {"Com256", "\\\\.\\COM256"},
        {"com0", "com0"},
        {"com01", "com01"},
        {"com1x", "com1x"},
        {"com", "com"},
        {"\\\\.\\COM3", "\\\\.\\COM3"},
        {"lpt1", "lpt1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PortDevicePath(c.name), c.path);
    }
}

// The category matters as much as the number: error codes compare equal only when both match.
std::error_code SystemError(DWORD error) {
    return {static_cast<int>(error), std::system_category()};
}

TEST(OpenPort, RefusesAFileThatIsNoSerialPort) {
    // GetTempFileNameA creates the file when its third argument is 0, so the open meets an
    // existing file and cannot fail merely because nothing is there.
    char directory[MAX_PATH + 1] = {};
    char path[MAX_PATH + 1] = {};
    ASSERT_NE(::GetTempPathA(sizeof directory, directory), 0u);
    ASSERT_NE(::GetTempFileNameA(directory, "kvd", 0, path), 0u);

    const OpenResult result = OpenPort(path);

    EXPECT_EQ(result.port, nullptr);
    EXPECT_EQ(ClassifyOpenFailure(result.error), OpenFailure::NotSerialPort)
        << SystemErrorText(result.error);
    EXPECT_NE(SystemErrorText(result.error).find("(not a serial port)"), std::string::npos);
    // The refused handle is closed again: the file can be deleted, which an open handle
    // without sharing would prevent.
    EXPECT_NE(::DeleteFileA(path), FALSE);
}

TEST(OpenPort, ReportsTheSystemsReasonForADeviceThatDoesNotExist) {
    // Given with its prefix, so the result does not depend on the name mapping. The test holds
    // only on a machine without a COM250.
    const OpenResult result = OpenPort("\\\\.\\COM250");
    EXPECT_EQ(result.port, nullptr);
    EXPECT_EQ(result.error, SystemError(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(ClassifyOpenFailure(result.error), OpenFailure::NoSuchPort);
}

TEST(OpenPort, ReasonsAreClassifiedForTheOperatorAndHintedWhereTheyPuzzle) {
    const struct {
        DWORD error;
        OpenFailure failure;
        // Null means that neither hint may appear in the text.
        const char* hint;  // ours, so the same in every language
    } cases[] = {
        {ERROR_FILE_NOT_FOUND, OpenFailure::NoSuchPort, nullptr},
        {ERROR_PATH_NOT_FOUND, OpenFailure::NoSuchPort, nullptr},
        // Windows refuses a port another program holds with "access denied".
        {ERROR_ACCESS_DENIED, OpenFailure::InUse, "(port is in use by another program)"},
        {ERROR_SHARING_VIOLATION, OpenFailure::InUse, "(port is in use by another program)"},
        {ERROR_INVALID_FUNCTION, OpenFailure::NotSerialPort, "(not a serial port)"},
        {ERROR_GEN_FAILURE, OpenFailure::Other, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        const std::error_code error = SystemError(c.error);
        EXPECT_EQ(ClassifyOpenFailure(error), c.failure);
        const std::string text = SystemErrorText(error);
        // FormatMessage's text, whatever the language: not the fall-back that names the number.
        EXPECT_NE(text.rfind("system error", 0), 0u) << text;
        if (c.hint != nullptr) {
            EXPECT_NE(text.find(c.hint), std::string::npos) << text;
        } else {
            EXPECT_EQ(text.find("(port is in use"), std::string::npos) << text;
            EXPECT_EQ(text.find("(not a serial port)"), std::string::npos) << text;
        }
    }
}

// Registers ports as a serial driver does, in HKLM\HARDWARE\DEVICEMAP\SERIALCOMM (volatile, as
// everything under HARDWARE is), and takes them away again.
class RegisteredPorts {
public:
    // Throws nothing on failure: the first error stays in status(), which the test must check
    // before it relies on the ports. An existing key is opened, not replaced, so the machine's own
    // entries remain.
    explicit RegisteredPorts(const std::vector<std::pair<std::string, std::string>>& ports) {
        DWORD disposition = 0;
        m_status = ::RegCreateKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0,
                                     nullptr, REG_OPTION_VOLATILE, KEY_READ | KEY_WRITE, nullptr,
                                     &m_key, &disposition);
        for (const auto& [value, port] : ports) {
            if (m_status != ERROR_SUCCESS) break;
            // The size of a REG_SZ value counts the terminating zero: "COM212" is stored as 7
            // bytes.
            m_status = ::RegSetValueExA(m_key, value.c_str(), 0, REG_SZ,
                                        reinterpret_cast<const BYTE*>(port.c_str()),
                                        static_cast<DWORD>(port.size() + 1));
            m_values.push_back(value);
        }
    }
    // Deletes just the values added here and leaves the key, which may hold the entries of real
    // drivers.
    ~RegisteredPorts() {
        if (m_key != nullptr) {
            for (const std::string& value : m_values) {
                ::RegDeleteValueA(m_key, value.c_str());
            }
            ::RegCloseKey(m_key);
        }
    }
    // A copy would delete the values and close the key a second time.
    RegisteredPorts(const RegisteredPorts&) = delete;
    RegisteredPorts& operator=(const RegisteredPorts&) = delete;

    LONG status() const { return m_status; }

private:
    HKEY m_key = nullptr;
    LONG m_status = ERROR_SUCCESS;
    std::vector<std::string> m_values;
};

TEST(ListSerialPorts, ListsThePortsTheSerialDriversRegisterOnceAndInNumberOrder) {
    // Taken before registering, so that the machine's own ports can be left out of the comparison
    // below.
    const std::vector<std::string> before = ListSerialPorts();
    // Registered out of order on purpose, with one port twice in different case and one that is no
    // COM port. The object must live until the list has been read, as its destructor removes the
    // values.
    const RegisteredPorts registered({{"\\Device\\KorvandTest12", "COM212"},
                                      {"\\Device\\KorvandTest7", "COM207"},
                                      {"\\Device\\KorvandTest7b", "com207"},
                                      {"\\Device\\KorvandTestPrinter", "LPT9"}});
    ASSERT_EQ(registered.status(), ERROR_SUCCESS);
    const std::vector<std::string> ports = ListSerialPorts();
    std::vector<std::string> added;
    for (const std::string& port : ports) {
        if (std::find(before.begin(), before.end(), port) == before.end()) added.push_back(port);
    }
    EXPECT_EQ(added, (std::vector<std::string>{"COM207", "COM212"}));
    // The whole list is checked, by the number after "COM": as plain text, COM10 would sort before
    // COM9.
    EXPECT_TRUE(std::is_sorted(ports.begin(), ports.end(), [](const auto& a, const auto& b) {
        return std::stoi(a.substr(3)) < std::stoi(b.substr(3));
    })) << ::testing::PrintToString(ports);
}

// Windows has no groups on its ports and no by-id names; a port another program holds is refused
// with "access denied", which the advice must not turn into a permission problem.
TEST(OpenPort, AdviceOnAFailureSpeaksOfWindowsPortsAndRights) {
    // The group name is supplied although Windows has no use for it, so that the cases can show it
    // stays out of the advice.
    const OpenAdviceFacts facts{{"COM3", "COM4"}, "dialout"};
    const struct {
        const char* name;
        std::string port;
        std::error_code error;
        std::vector<std::string> present;
        std::vector<std::string> absent;
    } cases[] = {
        {"no such port",
         "com1",
         SystemError(ERROR_FILE_NOT_FOUND),
         {"Cannot open port com1:\n", "    COM3\n", "    COM4\n", "--port"},
         {"/dev/", "by-id"}},
        {"high port",
         "com10",
         SystemError(ERROR_FILE_NOT_FOUND),
         {"Cannot open port com10 (\\\\.\\COM10):\n"},
         {}},
        {"held by another program",
         "com1",
         SystemError(ERROR_ACCESS_DENIED),
         {"Another program holds the port"},
         {"administrator", "dialout", "COM3"}},
        {"permission refused",
         "com1",
         std::make_error_code(std::errc::permission_denied),
         {"refused access to com1", "administrator rights"},
         {"group", "usermod", "dialout"}},
    };
    // The last two cases both mean a refusal but differ in code: ERROR_ACCESS_DENIED from the
    // system category reads as a port in use, the generic permission_denied as missing rights.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = OpenFailureAdvice(OpenError(c.port, c.error), facts);
        SCOPED_TRACE(text);
        // The system's own reason must survive whole inside the advice, whatever language it is
        // in.
        EXPECT_NE(text.find(SystemErrorText(c.error)), std::string::npos);
        for (const std::string& part : c.present) {
            EXPECT_NE(text.find(part), std::string::npos) << "missing: " << part;
        }
        for (const std::string& part : c.absent) {
            EXPECT_EQ(text.find(part), std::string::npos) << "unexpected: " << part;
        }
    }
}

}  // namespace
}  // namespace korvand
