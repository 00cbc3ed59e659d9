// Which COM ports a Windows machine has: the ones the serial drivers register, and the COM
// names among the DOS devices (where a port without such a driver shows up), none opened.

#include <windows.h>
// After windows.h, which they need.
#include <devguid.h>
#include <setupapi.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "port.h"
#include "port_name.h"

namespace korvand {

namespace {

// Keeps a name only if ComPortNumber accepts it, so "LPT1" or "COM01" is dropped, and stores it in
// upper case once. Both port sources and FriendlyNames go through here, which is what makes their
// spellings compare equal: "com3" from one source and "COM3" from another end up as a single
// "COM3".
void AddPort(std::vector<std::string>& ports, const std::string& name) {
    if (ComPortNumber(name) == 0) {
        return;
    }
    std::string upper = name;
    // Plain ASCII arithmetic, independent of the locale; it is enough because an accepted name
    // holds only the letters of "com" and digits.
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
        // Both lengths go in as buffer sizes and come back as the sizes used, so they must be set
        // again on every pass.
        DWORD valueNameLength = sizeof valueName;
        BYTE data[256];
        // One byte is held back for the terminator added below: at most 255 bytes arrive, so
        // data[dataLength] stays inside the array.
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
        // Registry strings need not be stored with a NUL. If one was stored, this second one does
        // no harm, since the string ends at the first.
        data[dataLength] = 0;
        AddPort(ports, std::string(reinterpret_cast<const char*>(data)));
    }
    ::RegCloseKey(key);
}

// QueryDosDevice with no name lists every DOS device name, each ended by a NUL.
void AddDosDevicePorts(std::vector<std::string>& ports) {
    // The call cannot say how much room it needs, so the buffer grows fourfold after each failure:
    // 64 KiB, 256 KiB, 1 MiB, then 4 MiB on the last attempt.
    std::vector<char> names(64 * 1024);
    for (int attempt = 0; attempt < 4; ++attempt) {
        const DWORD length =
            ::QueryDosDeviceA(nullptr, names.data(), static_cast<DWORD>(names.size()));
        if (length != 0) {
            // An empty name ends the list. With "COM3", NUL, "NUL", NUL, NUL the position goes 0,
            // 5, 9, and the NUL at 9 stops the loop.
            for (std::size_t at = 0; at < length && names[at] != '\0';) {
                const std::string name(names.data() + at);
                AddPort(ports, name);
                at += name.size() + 1;
            }
            return;
        }
        // Only a short buffer is worth another try; after any other error the ports already
        // collected stand as they are.
        if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
            return;
        }
        names.resize(names.size() * 4);
    }
}

std::string Utf8(const wchar_t* text) {
    // With a length of -1 the size counts the terminating NUL, so 1 means an empty text and 0 a
    // failed conversion; both return an empty string.
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1) {
        return {};
    }
    std::string utf8(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8.data(), size, nullptr, nullptr);
    // Drops the NUL the conversion wrote: "COM3" needs size 5 and leaves 4 characters.
    utf8.resize(static_cast<std::size_t>(size - 1));
    return utf8;
}

// The friendly names of the present devices of the Ports class, by their PortName in upper case.
std::map<std::string, std::string> FriendlyNames() {
    std::map<std::string, std::string> names;
    const HDEVINFO devices = ::SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr,
                                                    DIGCF_PRESENT);
    if (devices == INVALID_HANDLE_VALUE) {
        return names;
    }
    SP_DEVINFO_DATA device{};
    // SetupAPI recognises the structure by this size and refuses the call if it is not set.
    device.cbSize = sizeof device;
    for (DWORD index = 0; ::SetupDiEnumDeviceInfo(devices, index, &device); ++index) {
        const HKEY key =
            ::SetupDiOpenDevRegKey(devices, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
        // This call reports failure as INVALID_HANDLE_VALUE, not as a null key.
        if (key == INVALID_HANDLE_VALUE) {
            continue;
        }
        wchar_t portName[64] = {};
        // The array starts zeroed and its last character is never offered, so the text is
        // terminated even if the registry data is not. A name of more than 63 characters fails the
        // query and the device is skipped.
        DWORD size = sizeof portName - sizeof(wchar_t);
        DWORD type = 0;
        const LONG status = ::RegQueryValueExW(key, L"PortName", nullptr, &type,
                                               reinterpret_cast<BYTE*>(portName), &size);
        ::RegCloseKey(key);
        if (status != ERROR_SUCCESS || type != REG_SZ) {
            continue;
        }
        wchar_t friendly[256] = {};
        if (!::SetupDiGetDeviceRegistryPropertyW(devices, &device, SPDRP_FRIENDLYNAME, nullptr,
                                                 reinterpret_cast<BYTE*>(friendly),
                                                 sizeof friendly - sizeof(wchar_t), nullptr)) {
            continue;
        }
        // A scratch list, used only to get AddPort's check and upper case for the map key. It
        // stays empty for a name such as "LPT1", since the Ports class also covers printer ports.
        std::vector<std::string> port;
        AddPort(port, Utf8(portName));
        if (!port.empty()) {
            // If two present devices claim the same port name, the one enumerated later supplies
            // the description.
            names[port.front()] = Utf8(friendly);
        }
    }
    ::SetupDiDestroyDeviceInfoList(devices);
    return names;
}

}  // namespace

// Reads the friendly names once and then looks each listed port up by its upper-case name. A port
// without a matching device is still returned, with an empty description.
std::vector<SerialPortEntry> DescribeSerialPorts() {
    const std::map<std::string, std::string> friendly = FriendlyNames();
    std::vector<SerialPortEntry> entries;
    for (std::string& name : ListSerialPorts()) {
        const auto found = friendly.find(name);
        entries.push_back({name, found != friendly.end() ? found->second : std::string()});
    }
    return entries;
}

std::vector<std::string> ListSerialPorts() {
    std::vector<std::string> ports;
    AddRegisteredPorts(ports);
    AddDosDevicePorts(ports);
    // Sorts by number, since text order would put COM10 before COM2. No two entries tie: without
    // leading zeros or differing case, equal numbers mean equal names, which AddPort has already
    // merged.
    std::sort(ports.begin(), ports.end(), [](const std::string& a, const std::string& b) {
        return ComPortNumber(a) < ComPortNumber(b);
    });
    return ports;
}

}  // namespace korvand
