#pragma once

// The device's receiver: request frames found in bytes that arrive in reads of any size.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace korvand::sim {

/// Total length of a request frame with this command and length byte, or 0 when no request has
/// them.
std::size_t RequestLength(std::uint8_t command, std::uint8_t length);

/// Finds request frames in bytes received across any number of reads, checking every checksum.
class RequestParser {
public:
    /// Adds bytes; returns the complete valid frames they finish, in order.
    std::vector<std::vector<std::uint8_t>> feed(const std::uint8_t* bytes, std::size_t count);
    /// Candidate frames dropped for a bad checksum or an impossible length.
    std::size_t badFrames() const noexcept { return m_bad; }
    /// Bytes skipped while looking for the sync byte (not counted as bad frames).
    std::size_t skippedBytes() const noexcept { return m_skipped; }
    /// Bytes held for a frame not yet complete; never more than one set-point frame.
    std::size_t pendingBytes() const noexcept { return m_pending.size(); }
    /// Takes the candidates rejected since the last call (at most the latest 64; for logging).
    std::vector<std::vector<std::uint8_t>> takeRejected();
    /// Forgets the bytes of a frame not yet complete (the line they came on is gone); the counts
    /// stay.
    void dropPending() noexcept { m_pending.clear(); }

    /// The longest request frame; nothing longer is ever held.
    static constexpr std::size_t MaxRequestSize = 5;

private:
    void settle(std::vector<std::vector<std::uint8_t>>& complete);
    void reject(std::size_t count);

    std::vector<std::uint8_t> m_pending;
    std::size_t m_bad = 0;
    std::size_t m_skipped = 0;
    std::vector<std::vector<std::uint8_t>> m_rejected;
};

}  // namespace korvand::sim
