// Fuzzes the SCPI core: arbitrary bytes as program messages, one per line, through the parser,
// the command table and a connection's state, against an instrument that only keeps its state.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_input.h"
#include "korvand_commands.h"
#include "scpi_session.h"

namespace {

using korvand::fuzz::Check;

class StateOnly : public korvand::scpi::Instrument {
public:
    bool execute(const korvand::Command& command) override {
        // No step outside 0..255 reaches the door.
        Check(command.step >= 0 && command.step <= 255);
        if (command.kind == korvand::CommandKind::SetVoltage) m_voltage = command.step;
        if (command.kind == korvand::CommandKind::SetCurrent) m_current = command.step;
        if (command.kind == korvand::CommandKind::OutputOn) m_on = true;
        if (command.kind == korvand::CommandKind::OutputOff) m_on = false;
        return true;
    }
    int voltageStep() const override { return m_voltage; }
    int currentStep() const override { return m_current; }
    bool outputOn() const override { return m_on; }
    korvand::scpi::Measurement measurement() const override {
        return {korvand::ReadingDigits{0, 1, 2, 3, 0, 0, 15, 5}, false, true, readings};
    }

    std::uint64_t readings = 0;

private:
    int m_voltage = 0;
    int m_current = 0;
    bool m_on = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    StateOnly device;
    const korvand::scpi::Scale scale;
    const korvand::scpi::CommandTable table = korvand::scpi::KorvandCommands(device, scale, "1");
    korvand::scpi::Session session(table);
    std::string_view input(reinterpret_cast<const char*>(data), size);
    while (!input.empty()) {
        const std::size_t end = std::min(input.find('\n'), input.size());
        std::optional<std::string> answered = session.run(input.substr(0, end));
        // A measurement waits for a reading; each new one lets it go on.
        for (int readings = 0; !answered && readings < 64; ++readings) {
            Check(session.waiting());
            ++device.readings;
            answered = session.resume();
        }
        Check(answered.has_value());
        const std::string reply = answered.value_or(std::string());
        // An answer is one line, and the queue keeps its bound.
        Check(reply.find('\n') == std::string::npos);
        Check(session.errors().count() <= korvand::scpi::ErrorQueue::Capacity);
        input.remove_prefix(std::min(end + 1, input.size()));
    }
    return 0;
}
