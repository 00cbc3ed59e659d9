#pragma once

// The device's end of the line: a pseudo-terminal pair and the symbolic link that names it.

#include <string>
#include <utility>

#include "unique_fd.h"

namespace korvand::sim {

/// A pseudo-terminal as the device holds it: the master, and one descriptor of its own on the
/// slave. Without a slave open, the master sees a hang-up before the panel has opened the line
/// and between two openings by the panel.
struct PseudoTerminal {
    UniqueFd master;     ///< non-blocking, close-on-exec
    UniqueFd slaveKeep;  ///< held for the line's whole life; also where the line is made raw
    std::string slavePath;
};

/// Opens a new pseudo-terminal pair. Throws std::system_error; nothing stays open on failure.
PseudoTerminal OpenPseudoTerminal();

/// A symbolic link the device owns. Only a symbolic link is ever replaced, and only the link
/// we put there is ever removed.
class OwnedLink {
public:
    explicit OwnedLink(std::string path) : m_path(std::move(path)) {}
    /// Removes the link if it still points where we put it.
    ~OwnedLink() { remove(); }

    OwnedLink(const OwnedLink&) = delete;
    OwnedLink& operator=(const OwnedLink&) = delete;

    /// Points the link at target in one step: a temporary link beside it is renamed over the path,
    /// so that a reader finds either the old target or the new one, never nothing. Throws
    /// std::system_error when the path holds something other than a symbolic link (file_exists)
    /// or the link cannot be made.
    void pointAt(const std::string& target);

    /// Removes the link if it still points at the target we gave it. Never throws.
    void remove() noexcept;

    const std::string& path() const noexcept { return m_path; }

private:
    std::string m_path;
    std::string m_target;
    bool m_placed = false;
};

}  // namespace korvand::sim
