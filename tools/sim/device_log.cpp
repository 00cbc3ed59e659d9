/*
 * Turns what the device receives, rejects and sends into one text line per event. The event
 * methods put the bytes in hex next to their meaning and pass the text to line(), which stamps it
 * and flushes at once. They test the stream before building any text, so a run without a log does
 * not pay for the formatting.
 */
#include "device_log.h"

#include <cstddef>
#include <cstdio>

#include "request_parser.h"

namespace korvand::sim {

namespace {

std::string Hex(const std::uint8_t* bytes, std::size_t count) {
    std::string text;
    // Room for a space, two hex digits and the terminating null.
    char byte[4];
    for (std::size_t i = 0; i < count; ++i) {
        std::snprintf(byte, sizeof byte, i == 0 ? "%02X" : " %02X", bytes[i]);
        text += byte;
    }
    return text;
}

// Needs at least two bytes, and a fourth for the set commands, whose value is frame[3].
std::string Decode(const std::vector<std::uint8_t>& frame) {
    switch (frame[1]) {
        case CmdPoll:
            return "poll";
        case CmdSetVoltage:
            return "set voltage " + std::to_string(frame[3]);
        case CmdSetCurrent:
            return "set current " + std::to_string(frame[3]);
        default:
            return "?";
    }
}

// Four digits from first on, the last one tenths: 0, 1, 2, 3 shows as 012.3.
std::string ShowRow(const ReadingDigits& digits, std::size_t first) {
    return std::to_string(digits[first]) + std::to_string(digits[first + 1]) +
           std::to_string(digits[first + 2]) + "." + std::to_string(digits[first + 3]);
}

}  // namespace

void DeviceLog::line(const std::string& text) {
    if (m_out == nullptr) {
        return;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%10.3f ", seconds);
    *m_out << (stamp + text + "\n") << std::flush;
}

void DeviceLog::received(const std::vector<std::uint8_t>& frame) {
    if (m_out != nullptr) {
        line("rx  " + Hex(frame.data(), frame.size()) + "  " + Decode(frame));
    }
}

void DeviceLog::rejected(const std::vector<std::uint8_t>& candidate) {
    if (m_out != nullptr) {
        // Asks RequestLength again about the command and length bytes: 0 means no request has such
        // a header, so any other candidate failed on its checksum.
        line("bad " + Hex(candidate.data(), candidate.size()) +
             (RequestLength(candidate[1], candidate[2]) == 0 ? "  unknown command or length"
                                                             : "  bad checksum"));
    }
}

void DeviceLog::sent(const ReadingFrameBytes& frame, const ReadingDigits& digits,
                     const std::string& note) {
    if (m_out != nullptr) {
        // The note is appended without a separator, so it must bring its own.
        line("tx  " + Hex(frame.data(), frame.size()) + "  reading " + ShowRow(digits, 0) + " V " +
             ShowRow(digits, 4) + " A" + note);
    }
}

}  // namespace korvand::sim
