// Fuzzes the SCPI core: arbitrary bytes as program messages, one per line, through the parser,
// the command table and a connection's state, against an instrument that only keeps its state.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_input.h"
#include "korvand_commands.h"
#include "protection.h"
#include "scpi_error.h"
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
    korvand::LimitSetting limit(korvand::LimitKind kind) const override {
        return m_guard.setting(kind);
    }
    void setLimit(korvand::LimitKind kind, korvand::LimitSetting setting) override {
        // No level outside 0..999.9 reaches the panel.
        Check(setting.level >= 0.0 && setting.level <= korvand::LimitGuard::MaxLevel);
        m_guard.set(kind, setting);
    }
    bool tripped(korvand::LimitKind kind) const override { return m_guard.tripped(kind); }
    void clearTrip(korvand::LimitKind kind) override { m_guard.clear(kind); }

    std::uint64_t readings = 0;

private:
    korvand::LimitGuard m_guard;
    int m_voltage = 0;
    int m_current = 0;
    bool m_on = false;
};

// Refuses every file, naming it as the client gave it: whatever bytes it holds, the error
// queue's answer stays one line.
class RefusingPrograms : public korvand::scpi::Programs {
public:
    std::optional<korvand::scpi::ProgramRefusal> load(const std::string& path) override {
        return korvand::scpi::ProgramRefusal{korvand::scpi::FileNameNotFound, "no file \"" + path + "\""};
    }
    std::optional<korvand::scpi::ProgramRefusal> run() override {
        return korvand::scpi::ProgramRefusal{korvand::scpi::SettingsConflict, "nothing loaded"};
    }
    std::optional<korvand::scpi::ProgramRefusal> pause() override { return run(); }
    void stop() override {}
    korvand::scpi::ProgramState state() const override {
        return korvand::scpi::ProgramState::Stopped;
    }
    int step() const override { return 0; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    StateOnly device;
    RefusingPrograms programs;
    const korvand::scpi::Scale scale;
    const korvand::scpi::CommandTable table =
        korvand::scpi::KorvandCommands(device, scale, "1", &programs);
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
        if (session.errors().count() > 0) {
            const std::string error = session.errors().pop();
            Check(error.find('\n') == std::string::npos && error.size() <= 255);
        }
        input.remove_prefix(std::min(end + 1, input.size()));
    }
    return 0;
}
