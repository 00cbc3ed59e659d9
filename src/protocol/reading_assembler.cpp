/*
 * Cuts a byte stream into readings: feed tops up a fixed buffer, and scan then delivers complete
 * frames and moves the unused tail to the front.
 */
#include "reading_assembler.h"

#include <algorithm>
#include <cstring>

namespace korvand {

void ReadingAssembler::feed(const std::uint8_t* bytes, std::size_t count, const Sink& sink) {
    // Take the input in chunks that always fit beside the held-back bytes.
    while (count > 0) {
        // Scan leaves at most seven of sixteen bytes, so take is never zero here.
        const std::size_t take = std::min(count, m_buffer.size() - m_size);
        std::memcpy(m_buffer.data() + m_size, bytes, take);
        m_size += take;
        bytes += take;
        count -= take;
        scan(sink);
    }
}

void ReadingAssembler::scan(const Sink& sink) {
    std::size_t pos = 0;
    while (true) {
        const auto* begin = m_buffer.data() + pos;
        const auto* end = m_buffer.data() + m_size;
        const auto* sync = std::find(begin, end, FrameSync);
        pos = static_cast<std::size_t>(sync - m_buffer.data());
        // With no sync byte found, pos equals m_size and everything is discarded.
        if (m_size - pos < ReadingFrameSize) {
            break;
        }
        if (const auto digits = ExamineReading8(sync)) {
            sink(*digits);
            pos += ReadingFrameSize;
        } else {
            // Skip the sync byte alone, as a real frame may start inside the rejected eight.
            ++pos;
        }
    }
    m_size -= pos;
    std::memmove(m_buffer.data(), m_buffer.data() + pos, m_size);
}

}  // namespace korvand
