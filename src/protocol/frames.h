#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace korvand {

/// First byte of every frame, the character "3".
inline constexpr std::uint8_t FrameSync = 0x33;
/// Request: ask the device for a reading.
inline constexpr std::uint8_t CmdPoll = 0x02;
/// Request: set the voltage set-point (one data byte).
inline constexpr std::uint8_t CmdSetVoltage = 0x03;
/// Request: set the current set-point (one data byte).
inline constexpr std::uint8_t CmdSetCurrent = 0x04;

/// Size of the buffer in which a frame is built or received.
inline constexpr std::size_t FrameBufferSize = 16;
/// Length of a reading frame on the line.
inline constexpr std::size_t ReadingFrameSize = 8;

/// A frame is built and examined in 16 bytes; the frame occupies the start.
using FrameBuffer = std::array<std::uint8_t, FrameBufferSize>;

/// Decoded reading: voltage digits 1..4 then current digits 1..4, each 0..15.
/// Digit 4 of each row is the tenths.
using ReadingDigits = std::array<std::uint8_t, 8>;

/// CRC-8/MAXIM (reflected polynomial 0x8C, initial 0, no final xor) of the first count bytes.
std::uint8_t Crc8(const std::uint8_t* bytes, std::size_t count) noexcept;

/// A request frame with its bytes 0..n filled; the checksum is not yet in place.
struct RequestFrame {
    FrameBuffer buffer{};
    /// Index of the last filled byte: 2 for a poll, 3 for a set-point frame.
    std::size_t n = 0;
};

/// Poll request: 0x33 0x02 0x00, n = 2.
RequestFrame PollFrame() noexcept;
/// Set-voltage request: 0x33 0x03 0x01 V, n = 3.
RequestFrame SetVoltageFrame(std::uint8_t value) noexcept;
/// Set-current request: 0x33 0x04 0x01 I, n = 3.
RequestFrame SetCurrentFrame(std::uint8_t value) noexcept;

/// Stores Crc8 of bytes 0..n at offset n+1 and returns n+2, the length to send.
/// n must be at most 14 so that the checksum fits in the buffer.
std::size_t FinishFrame(FrameBuffer& buffer, std::size_t n) noexcept;

/// The bytes a request frame puts on the line: bytes 0..n of its buffer and the checksum after
/// them (the same n+2 bytes that FinishFrame marks for sending). frame.n must be at most 14.
std::vector<std::uint8_t> EncodeRequest(const RequestFrame& frame);

/// An eight-byte reading frame as the device sends it.
using ReadingFrameBytes = std::array<std::uint8_t, ReadingFrameSize>;

/// The reading frame for digits: sync, command, length 4, the digits two to a byte (high nibble
/// first, each digit taken modulo 16), Crc8 of bytes 0..6 at byte 7. ExamineReading8 decodes it
/// back to the same digits whatever the command byte.
ReadingFrameBytes EncodeReading(const ReadingDigits& digits,
                                std::uint8_t command = CmdPoll) noexcept;

/// Examines a 16-byte receive buffer as a reading frame: sync first, then the length byte sets
/// the checksum range (above 13 rejects), and the checksum is compared with byte 7 whatever the
/// length. Returns the digits, or nullopt for a rejected buffer.
std::optional<ReadingDigits> ExamineReading(const FrameBuffer& buffer) noexcept;

/// Examines eight bytes on their own: the same rule, with the bytes after them taken as zero.
std::optional<ReadingDigits> ExamineReading8(const std::uint8_t* bytes) noexcept;

}  // namespace korvand
