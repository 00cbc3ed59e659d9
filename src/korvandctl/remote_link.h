#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "device_link.h"
#include "scpi_text.h"

namespace korvand::ctl {

class TcpConnection;

/// The device through a SCPI server (the panel or korvand-scpid) over raw TCP, for when another
/// program holds the port. Every failure of the connection is a LinkError naming "server
/// HOST:PORT" and the reason.
class RemoteLink : public DeviceLink {
public:
    /// How long connecting and each answer may take. The server answers MEASure:RAW? within 2 s
    /// even when the device is silent.
    static constexpr std::chrono::milliseconds AnswerLimit{3000};

    /// Connects within AnswerLimit. Waits for answers end early when interrupted is raised.
    /// Throws LinkError.
    RemoteLink(ServerAddress address, const std::atomic<bool>& interrupted);
    ~RemoteLink() override;

    std::string label() const override;

    /// VOLTage:RAW and CURRent:RAW for the steps given, then the server's error queue is read:
    /// an error there is a LinkError.
    void setPoints(std::optional<std::uint8_t> voltage,
                   std::optional<std::uint8_t> current) override;

    /// OUTPut OFF, which the server does as the panel's switch does; then as setPoints.
    void off() override;

    /// VOLTage:RAW and CURRent:RAW, then OUTPut ON, as the panel's switch; then the error queue
    /// is read as after setPoints.
    void on(std::uint8_t voltage, std::uint8_t current) override;

    /// VOLTage:PROTection:TRIPped? and CURRent:PROTection:TRIPped?: true when either answers 1.
    /// A server that does not know them (an error in its queue instead of an answer) has not
    /// tripped.
    bool protectionTripped() override;

    /// MEASure:RAW?: the server's next reading. The server applies the 1 s rule itself, so limit
    /// is not used here; its empty answer is Silent, or a LinkError when the server reports the
    /// device's link down (-240).
    PollOutcome poll(std::chrono::milliseconds limit, Reading& reading,
                     const std::atomic<bool>& interrupted) override;

private:
    void send(std::string_view message);
    /// Sends a query and returns its answer line; nullopt when interrupted first.
    std::optional<std::string> query(std::string_view message);
    /// The next answer line, to what was sent as message; nullopt when interrupted first.
    std::optional<std::string> answerLine(std::string_view message);
    /// Reads SYSTem:ERRor? and throws when it holds an error after what was sent.
    void checkErrors(const std::string& sent);
    std::optional<ScpiError> firstError();
    [[noreturn]] void badAnswer(std::string_view message, const std::string& answer) const;

    ServerAddress m_address;
    const std::atomic<bool>& m_interrupted;
    std::unique_ptr<TcpConnection> m_connection;
    std::string m_received;  // bytes past the last answer line
};

}  // namespace korvand::ctl
