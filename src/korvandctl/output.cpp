/*
 * Turns output failures into messages and exit statuses, and adapts line ends before the bytes go
 * to writeBytes, whose OutputError passes through write to the caller.
 */
#include "output.h"

#include "port_error.h"

namespace korvand::ctl {

OutputError::OutputError(const std::string& outputName, std::error_code error)
    : std::runtime_error("cannot write " + outputName + ": " + SystemMessage(error)),
      m_error(error) {}

OutputFailure DescribeOutputFailure(const OutputError& error) {
    if (IsReaderGone(error.code())) {
        return {ExitReaderGone, {}};
    }
    return {ExitOutput, std::string("korvandctl: ") + error.what()};
}

void OutputFile::write(std::string_view text) {
    const std::string_view lineEnd = LineEnd();
    if (lineEnd == "\n") {
        writeBytes(text);
        return;
    }
    std::string bytes;
    // Allows for growth of one byte in eight; text with more newlines than that merely
    // reallocates. With "\r\n", "a\n" becomes three bytes.
    bytes.reserve(text.size() + text.size() / 8);
    for (const char c : text) {
        if (c == '\n') {
            bytes += lineEnd;
        } else {
            bytes += c;
        }
    }
    writeBytes(bytes);
}

OutputFile OutputFile::Standard() { return OutputFile(1, "standard output"); }

}  // namespace korvand::ctl
