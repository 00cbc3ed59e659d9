/*
 * Gives error codes their standard texts and keeps a bounded queue of errors for a client to read.
 * push cleans and shortens the detail before storing it, so pop can set it between quotes as it
 * stands. pop joins code, text and detail into one answer, oldest entry first.
 */
#include "scpi_error.h"

namespace korvand::scpi {

std::string_view ErrorText(int code) noexcept {
    switch (code) {
        case NoError:
            return "No error";
        case CommandError:
            return "Command error";
        case SyntaxError:
            return "Syntax error";
        case DataTypeError:
            return "Data type error";
        case ParameterNotAllowed:
            return "Parameter not allowed";
        case MissingParameter:
            return "Missing parameter";
        case UndefinedHeader:
            return "Undefined header";
        case InvalidSuffix:
            return "Invalid suffix";
        case ExecutionError:
            return "Execution error";
        case FileNameNotFound:
            return "File name not found";
        case ParameterError:
            return "Parameter error";
        case SettingsConflict:
            return "Settings conflict";
        case DataOutOfRange:
            return "Data out of range";
        case TooMuchData:
            return "Too much data";
        case IllegalParameterValue:
            return "Illegal parameter value";
        case DataCorruptOrStale:
            return "Data corrupt or stale";
        case HardwareError:
            return "Hardware error";
        case QueueOverflow:
            return "Queue overflow";
        case QueryInterrupted:
            return "Query INTERRUPTED";
        case QueryUnterminated:
            return "Query UNTERMINATED";
        default:
            return "Unknown error";
    }
}

void ErrorQueue::push(int code, std::string detail) {
    if (code == NoError) return;
    // The answer is one string of at most 255 characters: no quotes or line ends inside.
    for (char& c : detail) {
        if (c == '"') c = '\'';
        if (c == '\n' || c == '\r') c = ' ';
    }
    // The longest standard text here has 23 characters, so a full detail after -224 gives 4 + 2 +
    // 23 + 1 + 200 + 1 = 231 characters.
    if (detail.size() > MaxDetail) detail.resize(MaxDetail);
    // Further errors on a full queue rewrite the same last place, so the size stays at Capacity
    // and the older entries are kept.
    if (m_codes.size() < Capacity) {
        m_codes.push_back({code, std::move(detail)});
    } else {
        // The last place tells that some were lost.
        m_codes.back() = {QueueOverflow, {}};
    }
}

std::string ErrorQueue::pop() {
    // This default serves the empty queue, which is then formatted like a real entry.
    Entry entry{NoError, {}};
    if (!m_codes.empty()) {
        entry = std::move(m_codes.front());
        m_codes.pop_front();
    }
    std::string text(ErrorText(entry.code));
    if (!entry.detail.empty()) text += ";" + entry.detail;
    return std::to_string(entry.code) + ",\"" + text + "\"";
}

}  // namespace korvand::scpi
