// Fuzzes what korvandctl --remote reads from outside: arbitrary lines as a SCPI server's answers
// to MEASure:RAW? and SYSTem:ERRor?, and as the --remote address.

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>

#include "fuzz_input.h"
#include "reading_text.h"
#include "scpi_text.h"

namespace {

using korvand::fuzz::Check;

void OneLine(std::string_view line) {
    if (const auto raw = korvand::ctl::ParseRawAnswer(line); raw && raw->digits) {
        // The digits print back as the answer gave them, up to the case of A to F.
        std::string inner(line.substr(1, 9));
        for (char& c : inner) {
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
        Check(korvand::ctl::RawDigits(*raw->digits) == inner);
    }
    if (const auto error = korvand::ctl::ParseErrorAnswer(line)) {
        Check(error->text.size() <= line.size());
        Check(error->text.find(',') != std::string::npos);
    }
    if (const auto address = korvand::ctl::ParseServerAddress(line)) {
        // What a message names is read back as the same address.
        Check(address->port >= 1 && !address->host.empty());
        const auto again = korvand::ctl::ParseServerAddress(korvand::ctl::AddressText(*address));
        Check(again && again->host == address->host && again->port == address->port);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    while (!input.empty()) {
        const std::size_t end = std::min(input.find('\n'), input.size());
        OneLine(input.substr(0, end));
        input.remove_prefix(std::min(end + 1, input.size()));
    }
    return 0;
}
