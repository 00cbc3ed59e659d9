/*
 * Cuts a byte stream into checked request frames, wherever the reads happen to break it. Bytes
 * gather in a pending buffer that, between calls, is empty or starts with a sync byte. After each
 * byte the buffer is settled: it waits for more, yields a frame, or gives up its first byte and is
 * scanned again.
 */
#include "request_parser.h"

#include <utility>

#include "frames.h"

namespace korvand::sim {

namespace {

constexpr std::size_t MaxRejectedKept = 64;

}  // namespace

std::size_t RequestLength(std::uint8_t command, std::uint8_t length) {
    // Sync, command, length and checksum make 4 bytes; a set-point adds one of data.
    if (command == CmdPoll && length == 0) {
        return 4;
    }
    if ((command == CmdSetVoltage || command == CmdSetCurrent) && length == 1) {
        return 5;
    }
    return 0;
}

std::vector<std::vector<std::uint8_t>> RequestParser::feed(const std::uint8_t* bytes,
                                                           std::size_t count) {
    std::vector<std::vector<std::uint8_t>> complete;
    for (std::size_t i = 0; i < count; ++i) {
        if (m_pending.empty() && bytes[i] != FrameSync) {
            ++m_skipped;
            continue;
        }
        // One byte at a time, settled at once, so that at most one frame's bytes are ever held.
        m_pending.push_back(bytes[i]);
        settle(complete);
    }
    return complete;
}

std::vector<std::vector<std::uint8_t>> RequestParser::takeRejected() {
    return std::exchange(m_rejected, {});
}

void RequestParser::settle(std::vector<std::vector<std::uint8_t>>& complete) {
    while (!m_pending.empty()) {
        if (m_pending.front() != FrameSync) {
            m_pending.erase(m_pending.begin());
            ++m_skipped;
            continue;
        }
        if (m_pending.size() < 3) {
            return;
        }
        const std::size_t size = RequestLength(m_pending[1], m_pending[2]);
        // Rejecting here, on the header alone, avoids waiting for bytes that may never come.
        if (size == 0) {
            reject(3);
            continue;
        }
        if (m_pending.size() < size) {
            return;
        }
        // The checksum covers everything before it, sync byte included.
        if (Crc8(m_pending.data(), size - 1) != m_pending[size - 1]) {
            reject(size);
            continue;
        }
        // The frame is copied out before the erase, which invalidates this iterator.
        const auto end = m_pending.begin() + static_cast<std::ptrdiff_t>(size);
        complete.emplace_back(m_pending.begin(), end);
        m_pending.erase(m_pending.begin(), end);
    }
}

void RequestParser::reject(std::size_t count) {
    // The count keeps growing after the oldest kept candidate is dropped. Candidates can overlap:
    // if a failed 5-byte one has a sync byte third, scanning resumes there and the second byte
    // counts as skipped.
    ++m_bad;
    if (m_rejected.size() >= MaxRejectedKept) {
        m_rejected.erase(m_rejected.begin());
    }
    m_rejected.emplace_back(m_pending.begin(),
                            m_pending.begin() + static_cast<std::ptrdiff_t>(count));
    // Only the sync byte goes: a real frame may start inside the rejected candidate.
    m_pending.erase(m_pending.begin());
}

}  // namespace korvand::sim
