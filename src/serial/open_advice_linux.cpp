// The Linux side of the advice on a failed open: device nodes belong to a group (dialout, uucp),
// and udev gives USB adapters names that survive unplugging.

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "open_advice_platform.h"

namespace korvand {

namespace {

// The name of group gid, or empty when the system knows none.
std::string GroupName(gid_t gid) {
    const long suggested = ::sysconf(_SC_GETGR_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 1024);
    for (;;) {
        group entry{};
        group* found = nullptr;
        const int error = ::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found);
        if (error == ERANGE && buffer.size() < 1024 * 1024) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (error != 0 || found == nullptr || found->gr_name == nullptr) {
            return {};
        }
        return found->gr_name;
    }
}

}  // namespace

std::string DeviceNodeGroup(const std::string& devicePath) {
    // stat follows a /dev/serial/by-id link to the node it names.
    struct stat node {};
    if (::stat(devicePath.c_str(), &node) != 0) {
        return {};
    }
    if ((node.st_mode & (S_IRGRP | S_IWGRP)) != (S_IRGRP | S_IWGRP)) {
        return {};
    }
    const std::string name = GroupName(node.st_gid);
    return name.empty() ? std::to_string(node.st_gid) : name;
}

std::string PermissionAdvice(const std::string& devicePath, const std::string& group) {
    if (group.empty()) {
        return "Your user may not open " + devicePath + ".\n" +
               "Ask the administrator of this machine for access to it.";
    }
    const std::string quoted = "\"" + group + "\"";
    std::string text = devicePath + " belongs to the group " + quoted + ";\n";
    text += "your user must be a member of it.\n";
    text += "Add yourself to the group " + quoted + " (sudo usermod -aG " + group + " $USER),\n";
    text += "then log out and in again.";
    return text;
}

std::string StableNameNote() {
    return "A USB adapter is best named by its /dev/serial/by-id/... link,\n"
           "which keeps its name when the adapter comes back as another ttyUSBn.";
}

}  // namespace korvand
