#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "scale.h"
#include "sequence_step.h"

namespace korvand {

/// The header row a sequence file starts with: its columns, in this order.
inline constexpr std::string_view SequenceHeader = "voltage,current,output,duration_s,until,ramp";

/// The longest step a file may give.
inline constexpr std::chrono::milliseconds LongestStep = std::chrono::hours(24 * 30);

/// Why a file is no sequence: the 1-based line where it went wrong (0: the file as a whole) and
/// what is wrong there.
struct SequenceFileError {
    int line = 0;
    std::string message;
    /// "line 4: voltage "abc" is not a number", or the message alone for line 0.
    std::string text() const;
};

/// A parsed file: every step, or the first error (and then no steps).
struct SequenceFileResult {
    std::vector<SequenceStep> steps;
    std::optional<SequenceFileError> error;
};

/// Reads a sequence file (see SequenceHeader): one step a row; spaces around fields, CRLF line
/// ends and a UTF-8 byte order mark are taken; blank lines and lines starting with '#' are
/// skipped. Set-points must fall on steps 0..255 of scale, durations in (0, 30 days]. A pure
/// function: any bytes give steps or an error, never an exception (but std::bad_alloc).
SequenceFileResult ParseSequenceFile(std::string_view text, const Scale& scale);

/// The largest sequence file read (some 30,000 steps): a bigger one is refused whole rather than
/// read in part or without end (a device node, a pipe).
inline constexpr std::size_t MaxSequenceFileBytes = 1024 * 1024;

/// A sequence file's bytes, or nothing with the reason why it cannot be read: the system's, or
/// "it is larger than 1 MiB".
std::optional<std::string> ReadSequenceText(const std::filesystem::path& path, std::string& reason);

/// The file of these steps: the header, then one row a step, LF line ends. Parsing it with the
/// same scale gives the steps back (their lines numbered as written).
std::string WriteSequenceFile(std::span<const SequenceStep> steps);

}  // namespace korvand
