#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "line_support.h"
#include "port.h"

namespace korvand {
namespace {

TEST(PortDevicePath, KeepsDosNamesAndMapsHigherPortsToTheDeviceNamespace) {
    struct Case {
        const char* name;
        const char* path;
    };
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

TEST(OpenPort, RefusesAFileThatIsNoSerialPort) {
    char directory[MAX_PATH + 1] = {};
    char path[MAX_PATH + 1] = {};
    ASSERT_NE(::GetTempPathA(sizeof directory, directory), 0u);
    ASSERT_NE(::GetTempFileNameA(directory, "kvd", 0, path), 0u);

    const OpenResult result = OpenPort(path);

    EXPECT_EQ(result.port, nullptr);
    EXPECT_NE(result.error.find("(not a serial port)"), std::string::npos) << result.error;
    // The refused handle is closed again: the file can be deleted, which an open handle
    // without sharing would prevent.
    EXPECT_NE(::DeleteFileA(path), FALSE);
}

TEST(OpenPort, ReportsTheSystemsReasonForADeviceThatDoesNotExist) {
    const OpenResult result = OpenPort("\\\\.\\COM250");
    EXPECT_EQ(result.port, nullptr);
    EXPECT_EQ(result.error, testing::SystemText(ERROR_FILE_NOT_FOUND));
}

}  // namespace
}  // namespace korvand
