#pragma once

// The parts of the advice on a failed open that differ by platform; CMake picks the source file
// that defines them.

#include <string>

namespace korvand {

/// The group whose members may read and write the device node at devicePath: its name, or its
/// number when it has no name. Empty when the node cannot be looked at, when its group may not
/// read and write it (joining would not help), or when the platform has no such notion.
std::string DeviceNodeGroup(const std::string& devicePath);

/// What to do when the system refused access to devicePath, group as DeviceNodeGroup gives it
/// (or empty). Sentences on lines of their own, no newline at the end.
std::string PermissionAdvice(const std::string& devicePath, const std::string& group);

/// How to name a port so that it keeps its name when its adapter is plugged in again; empty
/// where the platform has no such name. Lines as above.
std::string StableNameNote();

}  // namespace korvand
