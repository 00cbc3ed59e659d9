#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace korvand::ctl {

/// Exit status when the output could not be written.
inline constexpr int ExitOutput = 4;
/// Exit status when the output's reader has gone: 128 + SIGPIPE, what a shell reports for a tool
/// that a closed pipe ended. The same on Windows, which has no such signal.
inline constexpr int ExitReaderGone = 141;

/// Writing the output failed; code() is the system's reason.
class OutputError : public std::runtime_error {
public:
    OutputError(const std::string& outputName, std::error_code error);

    const std::error_code& code() const noexcept { return m_error; }

private:
    std::error_code m_error;
};

/// True when the failure means that nobody reads the output any more (a closed pipe), which
/// ends the program quietly. One mapping per platform.
bool IsReaderGone(const std::error_code& error);

/// Makes sure the standard descriptors 0 to 2 are open, so that a port opened later never takes
/// the number of a closed one and receives the program's text. A closed one is held on /dev/null
/// opened for reading only: a write to it still fails (EBADF), as it would have. Call before
/// anything is opened.
void HoldStandardDescriptors();

/// How this platform ends a line of text: "\n", or "\r\n" on Windows.
const char* LineEnd();

/// How the program ends after this output failure.
struct OutputFailure {
    int status = ExitOutput;
    std::string message;  ///< for stderr, without newline; empty: end quietly
};

/// The exit status and message for a failed write or close: ExitReaderGone and no message for a
/// closed pipe, else ExitOutput and "korvandctl: cannot write <output>: <system's reason>".
OutputFailure DescribeOutputFailure(const OutputError& error);

/// One of this process's outputs, written without a buffer of its own so that every failure
/// shows at the write that met it. Constructing one makes a closed pipe fail a write (EPIPE)
/// instead of killing the process, so that the port is still closed properly.
class OutputFile {
public:
    /// Takes over the C runtime's descriptor (1: standard output); name is for messages.
    OutputFile(int descriptor, std::string name);
    /// Closes the descriptor unless close() did.
    ~OutputFile();

    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    /// Standard output.
    static OutputFile Standard();

    /// Writes all of text, each newline as the platform ends a line of text ("\r\n" on Windows),
    /// or throws OutputError naming the output.
    void write(std::string_view text);

    /// True when the output is a pipe whose reader has gone: any later write can only fail.
    /// Writes no data. Windows under Wine cannot tell: there the next write fails instead.
    bool readerGone() const;

    /// Closes the output, handing the system what it still holds; throws OutputError when the
    /// system reports that earlier data was lost. Later writes fail.
    void close();

private:
    /// Writes all of these bytes as they are, or throws OutputError. One per platform.
    void writeBytes(std::string_view bytes);

    int m_descriptor;
    std::string m_name;
};

}  // namespace korvand::ctl
