/*
 * Runs a message unit by unit through the command table and joins the query answers with ";". run
 * parses and resets the state, and proceed works on until the end, an error or a handler that must
 * wait, after which resume continues. Errors are queued and also set event bits, from which
 * statusByte builds its summary.
 */
#include "scpi_session.h"

#include "scpi_parser.h"

namespace korvand::scpi {

std::optional<std::string> Session::run(std::string_view message) {
    m_message = ParseMessage(message);
    m_next = 0;
    m_answers.clear();
    m_waitMark.reset();
    m_messageReading.reset();
    return proceed();
}

std::optional<std::string> Session::resume() {
    if (!m_waiting) return std::nullopt;
    return proceed();
}

std::optional<std::string> Session::proceed() {
    m_waiting = false;
    for (; m_next < m_message.units.size(); ++m_next) {
        const ProgramUnit& unit = m_message.units[m_next];
        const Row* row = m_table.find(unit);
        if (row == nullptr) {
            error(UndefinedHeader);
            return m_answers;
        }
        Call call{*this, unit, {}, NoError, {}};
        row->handler(call);
        // m_next has not advanced, so resume calls this same handler again. No value means not
        // finished; an empty string means finished without an answer.
        if (call.wait) {
            m_waiting = true;
            return std::nullopt;
        }
        m_waitMark.reset();
        if (call.error != NoError) {
            error(call.error, std::move(call.detail));
            return m_answers;
        }
        if (unit.query) {
            if (!m_answers.empty()) m_answers += ';';
            m_answers += call.reply;
        }
    }
    // A parse error is reported only after the units before it have run without error.
    error(m_message.error);
    return m_answers;
}

void Session::error(int code, std::string detail) {
    if (code == NoError) return;
    m_errors.push(code, std::move(detail));
    if (code <= -100 && code > -200) {
        m_eventStatus |= CommandErrorBit;
    } else if (code <= -200 && code > -300) {
        m_eventStatus |= ExecutionErrorBit;
    } else if (code <= -300 && code > -400) {
        m_eventStatus |= DeviceErrorBit;
    } else if (code <= -400 && code > -500) {
        m_eventStatus |= QueryErrorBit;
    }
}

std::uint8_t Session::statusByte() const noexcept {
    std::uint8_t status = 0;
    if (m_errors.count() > 0) status |= 0x04;
    if ((m_eventStatus & m_eventEnable) != 0) status |= 0x20;
    // 0x40 is the summary itself, so 0xBF keeps it out of its own condition. A queued error with
    // 0x04 enabled gives 0x44.
    if ((status & m_serviceEnable & 0xBF) != 0) status |= 0x40;
    return status;
}

}  // namespace korvand::scpi
