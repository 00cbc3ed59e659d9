/*
 * Reads server addresses and the server's answer lines into values, and writes an address back as
 * text. Each parser returns nullopt for text that does not fit and leaves the error message to its
 * caller.
 */
#include "scpi_text.h"

#include <algorithm>
#include <charconv>

namespace korvand::ctl {

namespace {

// Answers are split at the LF, so a server that ends its lines with CR LF leaves one CR here.
std::string_view WithoutCr(std::string_view line) {
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    return line;
}

std::optional<int> HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return std::nullopt;
}

}  // namespace

std::optional<ServerAddress> ParseServerAddress(std::string_view text) {
    ServerAddress address;
    std::string_view host = text;
    // Empty means that no port was given and the default stays, so a colon with nothing after it
    // has to be refused in both branches below.
    std::string_view port;
    if (text.starts_with('[')) {
        const std::size_t close = text.find(']');
        if (close == std::string_view::npos) {
            return std::nullopt;
        }
        host = text.substr(1, close - 1);
        const std::string_view rest = text.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') {
                return std::nullopt;
            }
            port = rest.substr(1);
            if (port.empty()) {
                return std::nullopt;
            }
        }
    } else if (const std::size_t colon = text.find(':');
               colon != std::string_view::npos &&
               text.find(':', colon + 1) == std::string_view::npos) {
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
        if (port.empty()) {
            return std::nullopt;
        }
    }
    // No host name or address holds a bracket, a space or a control character; refusing them
    // keeps AddressText's text readable back as the same address.
    if (host.empty() || host.find_first_of("[]") != std::string_view::npos ||
        std::any_of(host.begin(), host.end(),
                    [](char c) { return static_cast<unsigned char>(c) <= ' ' || c == 0x7F; })) {
        return std::nullopt;
    }
    if (!port.empty()) {
        unsigned value = 0;
        const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
        // The end must be reached, or "80x" would pass as 80. A number too big for unsigned comes
        // back as an error, while 70000 is read and then fails the range.
        if (error != std::errc() || end != port.data() + port.size() || value < 1 ||
            value > 65535) {
            return std::nullopt;
        }
        address.port = static_cast<std::uint16_t>(value);
    }
    address.host = std::string(host);
    return address;
}

std::string AddressText(const ServerAddress& address) {
    // A host from ParseServerAddress holds a colon only if it was bracketed or had several. The
    // brackets keep "::1" apart from its port: "[::1]:5025".
    const bool ipv6 = address.host.find(':') != std::string::npos;
    return (ipv6 ? "[" + address.host + "]" : address.host) + ":" + std::to_string(address.port);
}

std::optional<RawAnswer> ParseRawAnswer(std::string_view line) {
    line = WithoutCr(line);
    if (line == "\"\"") {
        return RawAnswer{};
    }
    // "dddd dddd" with its quotes
    if (line.size() != 11 || line.front() != '"' || line.back() != '"' || line[5] != ' ') {
        return std::nullopt;
    }
    ReadingDigits digits{};
    std::size_t next = 0;
    // Positions 1 to 9 lie between the quotes and 5 is the space, so next runs behind i: in "0123
    // 0456" the character at 6 becomes digits[4].
    for (std::size_t i = 1; i < 10; ++i) {
        if (i == 5) {
            continue;
        }
        const std::optional<int> digit = HexDigit(line[i]);
        if (!digit) {
            return std::nullopt;
        }
        digits[next++] = static_cast<std::uint8_t>(*digit);
    }
    return RawAnswer{digits};
}

// A bare "0" or "1" has no comma and gives nullopt; RemoteLink::protectionTripped relies on this
// to tell a query's answer from an error entry.
std::optional<ScpiError> ParseErrorAnswer(std::string_view line) {
    line = WithoutCr(line);
    int code = 0;
    const char* first = line.data();
    // from_chars takes no leading '+', which SCPI numbers may have.
    if (!line.empty() && line.front() == '+') {
        ++first;
        // Past the plus, from_chars would accept a minus, and "+-5" would be read as -5.
        if (first != line.data() + line.size() && *first == '-') {
            return std::nullopt;
        }
    }
    const auto [end, error] = std::from_chars(first, line.data() + line.size(), code);
    // The end is compared before *end is read, as a line of digits alone leaves nothing to read
    // there.
    if (error != std::errc() || end == line.data() + line.size() || *end != ',') {
        return std::nullopt;
    }
    return ScpiError{code, std::string(line)};
}

}  // namespace korvand::ctl
