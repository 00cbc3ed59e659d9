/*
 * Builds request frames and packs and unpacks reading frames, laid out as sync byte, command,
 * payload length, payload and checksum. A request carries no checksum until FinishFrame() appends
 * it; until then n is the index of its last filled byte. A reading yields digits only after its
 * sync byte, length and checksum have passed.
 */
#include "frames.h"

#include <algorithm>

namespace korvand {

std::uint8_t Crc8(const std::uint8_t* bytes, std::size_t count) noexcept {
    unsigned crc = 0;
    for (std::size_t i = 0; i < count; ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit) {
            // The XOR can set bit 8, which the shift brings down to bit 7, so crc stays within
            // eight bits; the single byte 1 gives 0x5E.
            crc = (crc & 1u) != 0 ? (crc ^ 0x118u) >> 1 : crc >> 1;
        }
    }
    return static_cast<std::uint8_t>(crc);
}

namespace {

RequestFrame SetPointFrame(std::uint8_t command, std::uint8_t value) noexcept {
    RequestFrame frame;
    frame.buffer[0] = FrameSync;
    frame.buffer[1] = command;
    frame.buffer[2] = 1;
    frame.buffer[3] = value;
    frame.n = 3;
    return frame;
}

}  // namespace

RequestFrame PollFrame() noexcept {
    RequestFrame frame;
    frame.buffer[0] = FrameSync;
    frame.buffer[1] = CmdPoll;
    frame.buffer[2] = 0;
    frame.n = 2;
    return frame;
}

RequestFrame SetVoltageFrame(std::uint8_t value) noexcept {
    return SetPointFrame(CmdSetVoltage, value);
}

RequestFrame SetCurrentFrame(std::uint8_t value) noexcept {
    return SetPointFrame(CmdSetCurrent, value);
}

std::size_t FinishFrame(FrameBuffer& buffer, std::size_t n) noexcept {
    // For a poll n is 2: bytes 0..2 are summed, the checksum goes to index 3 and the length is 4.
    buffer[n + 1] = Crc8(buffer.data(), n + 1);
    return n + 2;
}

std::vector<std::uint8_t> EncodeRequest(const RequestFrame& frame) {
    FrameBuffer buffer = frame.buffer;
    const std::size_t length = FinishFrame(buffer, frame.n);
    return {buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(length)};
}

ReadingFrameBytes EncodeReading(const ReadingDigits& digits, std::uint8_t command) noexcept {
    ReadingFrameBytes frame{};
    frame[0] = FrameSync;
    frame[1] = command;
    frame[2] = 4;
    for (std::size_t i = 0; i < 4; ++i) {
        // The even digit takes the high half: 1 and 2 become 0x12.
        frame[3 + i] =
            static_cast<std::uint8_t>((digits[2 * i] & 0x0F) << 4 | (digits[2 * i + 1] & 0x0F));
    }
    frame[7] = Crc8(frame.data(), 7);
    return frame;
}

std::optional<ReadingDigits> ExamineReading(const FrameBuffer& buffer) noexcept {
    if (buffer[0] != FrameSync) {
        return std::nullopt;
    }
    const std::size_t length = buffer[2];
    // Keeps the sum below from reading past the buffer.
    if (length > FrameBufferSize - 3) {
        return std::nullopt;
    }
    if (Crc8(buffer.data(), length + 3) != buffer[7]) {
        return std::nullopt;
    }
    ReadingDigits digits{};
    for (std::size_t i = 0; i < 4; ++i) {
        const std::uint8_t byte = buffer[3 + i];
        digits[2 * i] = static_cast<std::uint8_t>(byte >> 4);
        digits[2 * i + 1] = static_cast<std::uint8_t>(byte & 0x0F);
    }
    return digits;
}

// The caller must supply ReadingFrameSize bytes.
std::optional<ReadingDigits> ExamineReading8(const std::uint8_t* bytes) noexcept {
    FrameBuffer buffer{};
    std::copy_n(bytes, ReadingFrameSize, buffer.begin());
    return ExamineReading(buffer);
}

}  // namespace korvand
