#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

namespace korvand::scpi {

/// The standard error codes the instrument queues, after IEEE 488.2 and SCPI-99.
enum ErrorCode : int {
    NoError = 0,
    CommandError = -100,
    ExecutionError = -200,
    SyntaxError = -102,
    DataTypeError = -104,
    ParameterNotAllowed = -108,
    MissingParameter = -109,
    UndefinedHeader = -113,
    InvalidSuffix = -131,
    ParameterError = -220,
    SettingsConflict = -221,
    DataOutOfRange = -222,
    TooMuchData = -223,
    IllegalParameterValue = -224,
    DataCorruptOrStale = -230,
    FileNameNotFound = -256,
    HardwareError = -240,
    QueueOverflow = -350,
    QueryInterrupted = -410,
    QueryUnterminated = -420,
};

/// The standard text of a code ("Undefined header"); "No error" for 0, "Unknown error" for a
/// code of no meaning here.
std::string_view ErrorText(int code) noexcept;

/// A connection's error queue: first in, first out, 16 entries. When it is full the newest entry
/// becomes -350, "Queue overflow", and later errors are lost until one is read.
class ErrorQueue {
public:
    static constexpr std::size_t Capacity = 16;
    /// The longest detail kept; the whole string stays within SCPI's 255 characters.
    static constexpr std::size_t MaxDetail = 200;

    /// Queues an error, with what the instrument can tell of it beyond its code; 0 is ignored.
    void push(int code, std::string detail = {});
    /// Takes the oldest entry as the instrument answers it: `-113,"Undefined header"`,
    /// `-222,"Data out of range;line 4: ..."` with a detail, or `0,"No error"` when the queue is
    /// empty.
    std::string pop();
    /// Entries waiting.
    std::size_t count() const noexcept { return m_codes.size(); }
    /// Forgets every entry (*CLS).
    void clear() noexcept { m_codes.clear(); }

private:
    struct Entry {
        int code;
        std::string detail;
    };
    std::deque<Entry> m_codes;
};

}  // namespace korvand::scpi
