#include "scpi_session.h"

#include "scpi_parser.h"

namespace korvand::scpi {

std::string Session::run(std::string_view message) {
    const ParsedMessage parsed = ParseMessage(message);
    std::string answers;
    for (const ProgramUnit& unit : parsed.units) {
        const Row* row = m_table.find(unit);
        if (row == nullptr) {
            error(UndefinedHeader);
            return answers;
        }
        Call call{*this, unit, {}, NoError};
        row->handler(call);
        if (call.error != NoError) {
            error(call.error);
            return answers;
        }
        if (unit.query) {
            if (!answers.empty()) answers += ';';
            answers += call.reply;
        }
    }
    error(parsed.error);
    return answers;
}

void Session::error(int code) {
    if (code == NoError) return;
    m_errors.push(code);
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
    if ((status & m_serviceEnable & 0xBF) != 0) status |= 0x40;
    return status;
}

}  // namespace korvand::scpi
