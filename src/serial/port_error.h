#pragma once

#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

namespace korvand {

/// Why a port would not open, in the terms of what the operator can do about it.
enum class OpenFailure {
    PermissionDenied,  ///< the user may not open the device
    NoSuchPort,        ///< there is no device by that name
    InUse,             ///< another program holds the port
    NotSerialPort,     ///< the name is a file or device that is no serial port
    Other,
};

/// The system's reason as text, in the system's language, with a hint where the reason alone
/// would puzzle an operator.
std::string SystemErrorText(const std::error_code& error);

/// The system's own words for the reason, nothing added, on one line; on Windows as UTF-8
/// whatever the ANSI code page. One per platform.
std::string SystemMessage(const std::error_code& error);

/// What an open failing for this reason means to the operator. One mapping per platform.
OpenFailure ClassifyOpenFailure(const std::error_code& error);

#ifdef _WIN32
/// Makes the console this program writes to show its UTF-8 text (the system messages above
/// among it) as UTF-8, and puts the console's code page back when the program ends. Does nothing
/// without a console; never fails.
void UseUtf8Console();
#else
/// A terminal takes the program's bytes as they are: nothing to do.
inline void UseUtf8Console() {}
#endif

/// A failure the operator sees, carrying the product's own message text, and the system's reason
/// where there was one.
class PortError : public std::runtime_error {
public:
    explicit PortError(const std::string& message, std::error_code error = {})
        : std::runtime_error(message), m_error(error) {}

    /// The system's reason, or empty.
    const std::error_code& code() const noexcept { return m_error; }

private:
    std::error_code m_error;
};

/// "Error writing port": the panel stops its poll timer for good before showing it.
class WriteError : public PortError {
public:
    explicit WriteError(std::error_code error = {}) : PortError("Error writing port", error) {}
};

/// The port could not be opened at start-up; the program ends.
class OpenError : public PortError {
public:
    OpenError(std::string portName, std::error_code error)
        : PortError("cannot open port " + portName + ": " + SystemErrorText(error), error),
          m_portName(std::move(portName)) {}

    const std::string& portName() const noexcept { return m_portName; }
    /// What the reason means to the operator.
    OpenFailure failure() const { return ClassifyOpenFailure(code()); }
    /// The system's reason as text.
    std::string reason() const { return SystemErrorText(code()); }

private:
    std::string m_portName;
};

}  // namespace korvand
