// Which COM ports a Windows machine has: the ones the serial drivers register, and the COM
// names among the DOS devices (where a port without such a driver shows up), none opened.

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "port.h"
#include "port_name.h"

namespace korvand {

namespace {

void AddPort(std::vector<std::string>& ports, const std::string& name) {
    if (ComPortNumber(name) == 0) {
        return;
    }
    std::string upper = name;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) {
        return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    });
    if (std::find(ports.begin(), ports.end(), upper) == ports.end()) {
        ports.push_back(upper);
    }
}

// HKLM\HARDWARE\DEVICEMAP\SERIALCOMM: one value per port, its data the port's name.
void AddRegisteredPorts(std::vector<std::string>& ports) {
    HKEY key = nullptr;
    if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) !=
        ERROR_SUCCESS) {
        return;
    }
    for (DWORD index = 0;; ++index) {
        char valueName[256];
        DWORD valueNameLength = sizeof valueName;
        BYTE data[256];
        DWORD dataLength = sizeof data - 1;
        DWORD type = 0;
        const LONG status = ::RegEnumValueA(key, index, valueName, &valueNameLength, nullptr, &type,
                                            data, &dataLength);
        if (status == ERROR_NO_MORE_ITEMS) {
            break;
        }
        if (status != ERROR_SUCCESS || type != REG_SZ) {
            continue;
        }
        data[dataLength] = 0;
        AddPort(ports, std::string(reinterpret_cast<const char*>(data)));
    }
    ::RegCloseKey(key);
}

// QueryDosDevice with no name lists every DOS device name, each ended by a NUL.
void AddDosDevicePorts(std::vector<std::string>& ports) {
    std::vector<char> names(64 * 1024);
    for (int attempt = 0; attempt < 4; ++attempt) {
        const DWORD length =
            ::QueryDosDeviceA(nullptr, names.data(), static_cast<DWORD>(names.size()));
        if (length != 0) {
            for (std::size_t at = 0; at < length && names[at] != '\0';) {
                const std::string name(names.data() + at);
                AddPort(ports, name);
                at += name.size() + 1;
            }
            return;
        }
        if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
            return;
        }
        names.resize(names.size() * 4);
    }
}

}  // namespace

std::vector<std::string> ListSerialPorts() {
    std::vector<std::string> ports;
    AddRegisteredPorts(ports);
    AddDosDevicePorts(ports);
    std::sort(ports.begin(), ports.end(), [](const std::string& a, const std::string& b) {
        return ComPortNumber(a) < ComPortNumber(b);
    });
    return ports;
}

}  // namespace korvand
