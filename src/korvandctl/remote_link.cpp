/*
 * Exchanges lines of text with a SCPI server over one TCP connection and turns its failures into
 * LinkError. Commands get no answer of their own, so whatever changes the device is followed by
 * SYST:ERR?, whose answer tells whether it was accepted. Answers do not name their query: they are
 * matched by order alone, and bytes past the current line wait in m_received for the next call.
 */
#include "remote_link.h"

#include <utility>

#include "tcp_connection.h"

namespace korvand::ctl {

namespace {

// How often a wait for an answer looks at the interrupt flag.
constexpr std::chrono::milliseconds WaitSlice{20};
// An answer line longer than this is no answer of a Korvand server.
constexpr std::size_t LongestAnswer = 4096;

}  // namespace

// The flag is kept by reference and must outlive the link. Connecting happens in the body, after
// m_address is set, because the message of a failure needs label().
RemoteLink::RemoteLink(ServerAddress address, const std::atomic<bool>& interrupted)
    : m_address(std::move(address)), m_interrupted(interrupted) {
    try {
        m_connection = std::make_unique<TcpConnection>(m_address.host, m_address.port, AnswerLimit);
    } catch (const TcpError& error) {
        throw LinkError("cannot connect to " + label() + ": " + error.what());
    }
}

// Defined here, where TcpConnection is complete: the header only declares it, and unique_ptr
// cannot delete an incomplete type.
RemoteLink::~RemoteLink() = default;

std::string RemoteLink::label() const { return "server " + AddressText(m_address); }

void RemoteLink::send(std::string_view message) {
    try {
        m_connection->send(std::string(message) + "\n", AnswerLimit);
    } catch (const TcpError& error) {
        throw LinkError(label() + ": " + error.what());
    }
}

std::optional<std::string> RemoteLink::query(std::string_view message) {
    send(message);
    return answerLine(message);
}

// The buffer is searched before the flag, the clock and the socket, so a line that has already
// arrived is returned even when interrupted or late. The message serves only for the error texts.
std::optional<std::string> RemoteLink::answerLine(std::string_view message) {
    const auto deadline = std::chrono::steady_clock::now() + AnswerLimit;
    for (;;) {
        if (const std::size_t end = m_received.find('\n'); end != std::string::npos) {
            std::string line = m_received.substr(0, end);
            m_received.erase(0, end + 1);
            return line;
        }
        // Reached only while the buffer holds no LF, so this bounds an unfinished line.
        if (m_received.size() > LongestAnswer) {
            badAnswer(message, m_received.substr(0, 40) + "...");
        }
        if (m_interrupted.load()) {
            return std::nullopt;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            throw LinkError(label() + " did not answer " + std::string(message) + " within " +
                            std::to_string(AnswerLimit.count() / 1000) + " s");
        }
        Received received = Received::Nothing;
        try {
            // Waits for the shorter of the slice and the time left: 20 ms at first, 5 ms when the
            // deadline is 5 ms away.
            received = m_connection->receive(
                m_received,
                std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::min<std::chrono::steady_clock::duration>(WaitSlice, deadline - now)));
        } catch (const TcpError& error) {
            throw LinkError(label() + ": " + error.what());
        }
        if (received == Received::Closed) {
            throw LinkError(label() + " closed the connection");
        }
    }
}

void RemoteLink::badAnswer(std::string_view message, const std::string& answer) const {
    throw LinkError(label() + " gave an answer korvandctl does not understand to " +
                    std::string(message) + ": " + answer);
}

// Returns nullopt only when interrupted; an unreadable answer throws. An entry with code 0 means
// no error, so callers must look at the code too.
std::optional<ScpiError> RemoteLink::firstError() {
    const std::optional<std::string> answer = query("SYST:ERR?");
    if (!answer) {
        return std::nullopt;
    }
    std::optional<ScpiError> error = ParseErrorAnswer(*answer);
    if (!error) {
        badAnswer("SYST:ERR?", *answer);
    }
    return error;
}

// One error query covers all the commands sent before it, which is why the message names them
// together.
void RemoteLink::checkErrors(const std::string& sent) {
    const std::optional<ScpiError> error = firstError();
    // Interrupted: the poll that follows ends at once.
    if (error && error->code != 0) {
        throw LinkError(label() + " refused " + sent + ": " + error->text);
    }
}

void RemoteLink::setPoints(std::optional<std::uint8_t> voltage,
                           std::optional<std::uint8_t> current) {
    std::string sent;
    // Each value goes out as its own line; the joined text, such as "VOLT:RAW 144; CURR:RAW 20",
    // is only for the error message.
    for (const auto& [header, step] : {std::pair{"VOLT:RAW ", voltage}, {"CURR:RAW ", current}}) {
        if (step) {
            const std::string message = header + std::to_string(*step);
            send(message);
            sent += sent.empty() ? message : "; " + message;
        }
    }
    checkErrors(sent);
}

// An interrupt does not hold the command back: send does not look at the flag, and only the wait
// for the error answer ends early.
void RemoteLink::off() {
    send("OUTP OFF");
    checkErrors("OUTP OFF");
}

void RemoteLink::on(std::uint8_t voltage, std::uint8_t current) {
    const std::string sent = "VOLT:RAW " + std::to_string(voltage) + "; CURR:RAW " +
                             std::to_string(current) + "; OUTP ON";
    // The set-points go before OUTP ON, or the output would come on at the levels the server had
    // before.
    send("VOLT:RAW " + std::to_string(voltage));
    send("CURR:RAW " + std::to_string(current));
    send("OUTP ON");
    checkErrors(sent);
}

bool RemoteLink::protectionTripped() {
    bool tripped = false;
    for (const char* header : {"VOLT:PROT:TRIP?", "CURR:PROT:TRIP?"}) {
        // An unknown query gets no answer, only an error in the queue: the error query after it
        // tells the two apart, its answer being never a bare 0 or 1.
        send(header);
        // For a known header two lines come back, the 0 or 1 and then the error entry, and both
        // must be read or the next query would get the wrong one. For an unknown header this first
        // line is already the error entry and nothing follows.
        const std::optional<std::string> first = query("SYST:ERR?");
        if (!first) return tripped;
        if (ParseErrorAnswer(*first)) continue;
        tripped = tripped || *first == "1";
        const std::optional<std::string> error = answerLine("SYST:ERR?");
        if (!error) return tripped;
        if (!ParseErrorAnswer(*error)) badAnswer("SYST:ERR?", *error);
    }
    return tripped;
}

// The interrupted argument is looked at once, on entry; the waits inside query watch the flag
// given to the constructor.
PollOutcome RemoteLink::poll(std::chrono::milliseconds, Reading& reading,
                             const std::atomic<bool>& interrupted) {
    if (interrupted.load()) {
        return PollOutcome::Interrupted;
    }
    const std::optional<std::string> answer = query("MEAS:RAW?");
    if (!answer) {
        return PollOutcome::Interrupted;
    }
    const std::optional<RawAnswer> raw = ParseRawAnswer(*answer);
    if (!raw) {
        badAnswer("MEAS:RAW?", *answer);
    }
    if (raw->digits) {
        reading = Reading{*raw->digits, std::chrono::system_clock::now()};
        return PollOutcome::Reading;
    }
    // No reading: the error queue says whether the device is silent or its link is down.
    const std::optional<ScpiError> error = firstError();
    if (!error) {
        return PollOutcome::Interrupted;
    }
    if (error->code == HardwareError) {
        throw LinkError(label() + ": the device's serial link is down (" + error->text + ")");
    }
    return PollOutcome::Silent;
}

}  // namespace korvand::ctl
