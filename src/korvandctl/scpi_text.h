#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "frames.h"

namespace korvand::ctl {

/// The SCPI server's usual port: raw socket, as instruments serve it.
inline constexpr std::uint16_t DefaultScpiPort = 5025;

/// Where a SCPI server is: a host name or numeric address, and a port.
struct ServerAddress {
    std::string host;
    std::uint16_t port = DefaultScpiPort;
};

/// Reads "HOST", "HOST:PORT", "[IPV6]" or "[IPV6]:PORT"; an address with more than one colon
/// and no brackets is an IPv6 address without a port. Returns nullopt for an empty host, a host
/// with a bracket, space or control character, or a port that is not a number from 1 to 65535.
std::optional<ServerAddress> ParseServerAddress(std::string_view text);

/// The address as messages name it: "HOST:PORT", an IPv6 host in brackets.
std::string AddressText(const ServerAddress& address);

/// What MEASure:RAW? or FETCh:RAW? answered.
struct RawAnswer {
    /// The eight digits; nullopt for the empty string "" (no reading to give).
    std::optional<ReadingDigits> digits;
};

/// Reads one answer line (without its LF; a CR before it is allowed) of MEASure:RAW?: a quoted
/// string of eight hex digits with one space after the fourth, "0123 0456", or "". Returns
/// nullopt for anything else.
std::optional<RawAnswer> ParseRawAnswer(std::string_view line);

/// One entry of the server's error queue.
struct ScpiError {
    int code = 0;
    std::string text;  ///< the line as the server gave it, for messages
};

/// Reads one answer line of SYSTem:ERRor?: a code, a comma, a quoted text ("-240,\"Hardware
/// error\""). Returns nullopt when it does not start with a number and a comma.
std::optional<ScpiError> ParseErrorAnswer(std::string_view line);

/// The SCPI error a server queues when the device's link is down.
inline constexpr int HardwareError = -240;

}  // namespace korvand::ctl
