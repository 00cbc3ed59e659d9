// korvandctl's output on real descriptors: what each way a write can fail makes of the exit
// status and the message, and how a pipe whose reader has gone is seen before any write.

#include "output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

#include "pty_pair.h"
#include "unique_fd.h"

namespace korvand::ctl {
namespace {

using korvand::testing::PtyPair;

/// What a case keeps open beside the descriptor it hands to the output: the pipe's reading end,
/// the pseudo-terminal.
struct Held {
    UniqueFd other;
    std::unique_ptr<PtyPair> pty;
};

/// A pipe, both ends close-on-exec: reading end, writing end.
std::pair<UniqueFd, UniqueFd> Pipe() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        throw std::system_error(errno, std::system_category(), "pipe2");
    }
    return {UniqueFd(ends[0]), UniqueFd(ends[1])};
}

int DevFull(Held&) { return ::open("/dev/full", O_WRONLY | O_CLOEXEC); }

int PipeWithoutReader(Held&) { return Pipe().second.release(); }

int PipeWithReader(Held& held) {
    auto [reader, writer] = Pipe();
    held.other = std::move(reader);
    return writer.release();
}

// A terminal whose other side has gone: the write meets EIO.
int HungUpTerminal(Held& held) {
    held.pty = std::make_unique<PtyPair>();
    const int fd = ::open(held.pty->slavePath().c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    held.pty->closeMaster();
    return fd;
}

int ReadOnlyFile(Held&) { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

TEST(OutputFile, EachFailedWriteEndsWithItsStatusAndOneMessageNamingTheOutput) {
    struct Case {
        const char* name;
        std::function<int(Held&)> open;
        int error;  // what the write meets; 0: it succeeds
        int status;
        bool message;
    };
    const Case cases[] = {
        {"/dev/full", DevFull, ENOSPC, ExitOutput, true},
        {"terminal hung up", HungUpTerminal, EIO, ExitOutput, true},
        {"read-only descriptor", ReadOnlyFile, EBADF, ExitOutput, true},
        // Quiet, as a tool ended by SIGPIPE; and this test process is still alive to see it.
        {"pipe without reader", PipeWithoutReader, EPIPE, ExitReaderGone, false},
        {"pipe with reader", PipeWithReader, 0, 0, false},
    };
    const std::string text = "12.3 V  0.5 A\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Held held;
        const int fd = c.open(held);
        ASSERT_GE(fd, 0) << std::strerror(errno);
        OutputFile output(fd, "standard output");
        try {
            output.write(text);
            EXPECT_EQ(c.error, 0) << "the write succeeded";
        } catch (const OutputError& error) {
            EXPECT_EQ(error.code(), std::error_code(c.error, std::system_category()))
                << error.code().message();
            const OutputFailure failure = DescribeOutputFailure(error);
            EXPECT_EQ(failure.status, c.status);
            const std::string expected = c.message ? "korvandctl: cannot write standard output: " +
                                                         std::system_category().message(c.error)
                                                   : "";
            EXPECT_EQ(failure.message, expected);
        }
        if (held.other) {
            std::string got(text.size(), '\0');
            EXPECT_EQ(::read(held.other.get(), got.data(), got.size()),
                      static_cast<ssize_t>(text.size()));
            EXPECT_EQ(got, text);
        }
        EXPECT_NO_THROW(output.close());
    }
}

TEST(OutputFile, ReaderGoneOnlyForAPipeWhoseReaderClosed) {
    struct Case {
        const char* name;
        std::function<int(Held&)> open;
        bool gone;
    };
    const Case cases[] = {
        {"pipe without reader", PipeWithoutReader, true},
        {"pipe with reader", PipeWithReader, false},
        {"/dev/full", DevFull, false},
        {"/dev/null", ReadOnlyFile, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Held held;
        const int fd = c.open(held);
        ASSERT_GE(fd, 0) << std::strerror(errno);
        const OutputFile output(fd, "standard output");
        EXPECT_EQ(output.readerGone(), c.gone);
    }

    // The reader going later is seen too, with nothing written.
    Held held;
    const OutputFile output(PipeWithReader(held), "standard output");
    ASSERT_FALSE(output.readerGone());
    held.other.reset();
    EXPECT_TRUE(output.readerGone());
}

}  // namespace
}  // namespace korvand::ctl
