// The texts korvandctl --remote reads: the server's address and the SCPI server's answers.

#include "scpi_text.h"

#include <gtest/gtest.h>

namespace korvand::ctl {
namespace {

TEST(ServerAddress, ReadsHostAndPortAndRefusesWhatIsNeither) {
    struct Case {
        const char* text;
        std::optional<std::string> host;  // nullopt: refused
        // For a refused text, this and named are placeholders that are not compared.
        std::uint16_t port;
        const char* named;  // AddressText
    };
    // Without a port, 5025 is used. A given port must be plain digits from 1 to 65535: no sign,
    // space or trailing letter. A bare "::1" is taken whole as a host; to give such a host a port,
    // it needs brackets, as in "[fe80::1]:6000".
    const Case cases[] = {
        {"127.0.0.1", "127.0.0.1", 5025, "127.0.0.1:5025"},
        {"127.0.0.1:5026", "127.0.0.1", 5026, "127.0.0.1:5026"},
        {"bench-pc", "bench-pc", 5025, "bench-pc:5025"},
        {"bench-pc:1", "bench-pc", 1, "bench-pc:1"},
        {"bench-pc:65535", "bench-pc", 65535, "bench-pc:65535"},
        {"::1", "::1", 5025, "[::1]:5025"},
        {"[::1]", "::1", 5025, "[::1]:5025"},
        {"[fe80::1]:6000", "fe80::1", 6000, "[fe80::1]:6000"},
        {"", std::nullopt, 0, ""},
        {":5025", std::nullopt, 0, ""},
        {"host:", std::nullopt, 0, ""},
        {"host:0", std::nullopt, 0, ""},
        {"host:65536", std::nullopt, 0, ""},
        {"host:+5", std::nullopt, 0, ""},
        {"host:5x", std::nullopt, 0, ""},
        {"host: 5", std::nullopt, 0, ""},
        {"[::1", std::nullopt, 0, ""},
        {"[]:5025", std::nullopt, 0, ""},
        {"[::1]5025", std::nullopt, 0, ""},
        {"[::1]:", std::nullopt, 0, ""},
        {"[[::1]]:5025", std::nullopt, 0, ""},
        {"a]:b:c", std::nullopt, 0, ""},
        {"bench pc:5025", std::nullopt, 0, ""},
        {"bench\tpc", std::nullopt, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<ServerAddress> address = ParseServerAddress(c.text);
        // Stops the test on a mismatch, so below this both optionals are known to hold a value
        // whenever address does.
        ASSERT_EQ(address.has_value(), c.host.has_value());
        if (address) {
            EXPECT_EQ(address->host, *c.host);
            EXPECT_EQ(address->port, c.port);
            // The text always shows the port, even when it was left out, and puts brackets round a
            // host with colons: "::1" becomes "[::1]:5025".
            EXPECT_EQ(AddressText(*address), c.named);
        }
    }
}

TEST(ScpiAnswers, RawAnswerIsEightHexDigitsOrEmptyAndNothingElse) {
    struct Case {
        const char* line;
        // Tells a malformed answer from a well-formed empty one: a pair of quotes with nothing
        // between them is valid but has no digits.
        bool valid;
        std::optional<ReadingDigits> digits;
    };
    // The form is strict: double quotes, four digits, one space, four digits. One trailing "\r" is
    // allowed. Hex digits may be in either case and become their values, so "9AbF" gives 9, 10,
    // 11, 15.
    const Case cases[] = {
        {"\"0123 0456\"", true, ReadingDigits{0, 1, 2, 3, 0, 4, 5, 6}},
        {"\"0123 0456\"\r", true, ReadingDigits{0, 1, 2, 3, 0, 4, 5, 6}},
        {"\"9AbF fa00\"", true, ReadingDigits{9, 10, 11, 15, 15, 10, 0, 0}},
        {"\"\"", true, std::nullopt},
        {"\"\"\r", true, std::nullopt},
        {"", false, std::nullopt},
        {"0123 0456", false, std::nullopt},
        {"\"01230456\"", false, std::nullopt},
        {"\"0123 045\"", false, std::nullopt},
        {"\"0123 04567\"", false, std::nullopt},
        {"\"0123-0456\"", false, std::nullopt},
        {"\"0123 0G56\"", false, std::nullopt},
        {"\"0123 0456", false, std::nullopt},
        {"\"0123 0456\"x", false, std::nullopt},
        {"'0123 0456'", false, std::nullopt},
        {"\"", false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const std::optional<RawAnswer> answer = ParseRawAnswer(c.line);
        ASSERT_EQ(answer.has_value(), c.valid);
        if (answer) {
            // Compares the optionals themselves, so the empty answer is checked to hold no digits
            // as well.
            EXPECT_EQ(answer->digits, c.digits);
        }
    }
}

TEST(ScpiAnswers, ErrorAnswerNeedsACodeAndAComma) {
    struct Case {
        const char* line;
        std::optional<int> code;
    };
    // The code may have one sign and must start the line, so a leading space or "+-" is refused. A
    // bare "0" lacks the comma, and 99999999999 does not fit a 32-bit int.
    const Case cases[] = {
        {"0,\"No error\"", 0},
        {"-240,\"Hardware error\"", -240},
        {"-230,\"Data corrupt or stale\"\r", -230},
        {"+0,\"No error\"", 0},
        {"-350,\"Queue overflow\"", -350},
        {"", std::nullopt},
        {"0", std::nullopt},
        {"\"No error\"", std::nullopt},
        {"x,\"No error\"", std::nullopt},
        {"+-240,\"Hardware error\"", std::nullopt},
        {"99999999999,\"x\"", std::nullopt},
        {" 0,\"No error\"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const std::optional<ScpiError> error = ParseErrorAnswer(c.line);
        ASSERT_EQ(error.has_value(), c.code.has_value());
        if (error) {
            EXPECT_EQ(error->code, *c.code);
            std::string line = c.line;
            if (line.ends_with('\r')) {
                line.pop_back();
            }
            // The text is the whole line with its code and quotes, less the trailing "\r":
            // "-230,..." keeps its number.
            EXPECT_EQ(error->text, line);
        }
    }
}

}  // namespace
}  // namespace korvand::ctl
