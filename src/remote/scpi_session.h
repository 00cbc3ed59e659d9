#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "scpi_error.h"
#include "scpi_parser.h"
#include "scpi_table.h"

namespace korvand::scpi {

/// One connection's state: its error queue and its status registers, the table it runs program
/// messages against, and a message that waits for the instrument.
class Session {
public:
    /// Bits of the standard event status register.
    enum Event : std::uint8_t {
        OperationComplete = 0x01,
        QueryErrorBit = 0x04,
        DeviceErrorBit = 0x08,
        ExecutionErrorBit = 0x10,
        CommandErrorBit = 0x20,
    };

    /// The table must outlive the session.
    explicit Session(const CommandTable& table) : m_table(table) {}

    /// Runs one program message, unit after unit; an error is queued and ends the message.
    /// Returns the answers of its queries joined with ";", empty when it asked nothing; nullopt
    /// while a unit waits for the instrument (a measurement), until resume() completes it. A
    /// message given while another waits replaces it.
    std::optional<std::string> run(std::string_view message);
    /// Runs the waiting unit again and the rest of its message; nullopt while it still waits.
    std::optional<std::string> resume();
    /// True while a message waits for the instrument.
    bool waiting() const noexcept { return m_waiting; }
    /// What a waiting handler waits past (the reading count it first saw); empty when the unit
    /// runs for the first time, cleared once it completes.
    std::optional<std::uint64_t>& waitMark() noexcept { return m_waitMark; }
    /// The reading a measurement of this message was answered from (its count), so that the
    /// message's further measurements answer from the same one: voltage and current together.
    std::optional<std::uint64_t>& messageReading() noexcept { return m_messageReading; }

    /// Queues an error and sets its bit in the event status register.
    void error(int code, std::string detail = {});

    ErrorQueue& errors() noexcept { return m_errors; }
    /// The event status register; reading it through *ESR? clears it.
    std::uint8_t& eventStatus() noexcept { return m_eventStatus; }
    std::uint8_t& eventEnable() noexcept { return m_eventEnable; }
    std::uint8_t& serviceEnable() noexcept { return m_serviceEnable; }
    /// The status byte: bit 2 an error waits, bit 5 an enabled event is set, bit 6 a summary.
    std::uint8_t statusByte() const noexcept;

private:
    std::optional<std::string> proceed();

    const CommandTable& m_table;
    ErrorQueue m_errors;
    std::uint8_t m_eventStatus = 0;
    std::uint8_t m_eventEnable = 0;
    std::uint8_t m_serviceEnable = 0;

    // The message under way: its units, the next to run, the answers so far.
    ParsedMessage m_message;
    std::size_t m_next = 0;
    std::string m_answers;
    bool m_waiting = false;
    std::optional<std::uint64_t> m_waitMark;
    std::optional<std::uint64_t> m_messageReading;
};

}  // namespace korvand::scpi
