#pragma once

#include <stdexcept>
#include <string>

namespace korvand {

/// A failure the operator sees, carrying the product's own message text.
class PortError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// "Error writing port": the panel stops its poll timer for good before showing it.
class WriteError : public PortError {
public:
    WriteError() : PortError("Error writing port") {}
};

/// The port could not be opened at start-up; the program ends.
class OpenError : public std::runtime_error {
public:
    OpenError(std::string portName, std::string reason)
        : std::runtime_error("cannot open port " + portName + ": " + reason),
          m_portName(std::move(portName)),
          m_reason(std::move(reason)) {}

    const std::string& portName() const noexcept { return m_portName; }
    const std::string& reason() const noexcept { return m_reason; }

private:
    std::string m_portName;
    std::string m_reason;
};

}  // namespace korvand
