/*
 * Turns one message into a list of commands and queries with their parameters, in a single pass
 * from left to right. ParseMessage drives one Reader through the units; ParseUnit resolves the
 * header and hands each parameter to the number, string or mnemonic case by its first character.
 * These helpers return 0 or an error code, and the first error ends the parse. The header prefix
 * carries over from unit to unit, so units must be parsed in order.
 */
#include "scpi_parser.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstddef>
#include <system_error>

#include "scpi_error.h"

namespace korvand::scpi {

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t'; }
bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// toupper is undefined for negative values, hence the cast to unsigned char first.
char Upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

// A cursor over the message. A copy can look ahead and be assigned back only if that succeeds. It
// holds a view, so the text must outlive it.
class Reader {
public:
    explicit Reader(std::string_view text) : m_text(text) {}

    bool atEnd() const { return m_at >= m_text.size(); }
    // The '\0' at the end matches no character the parser looks for, so callers can test peek
    // without checking the end.
    char peek() const { return atEnd() ? '\0' : m_text[m_at]; }
    // Has no check of its own: callers must know that a character is left.
    char take() { return m_text[m_at++]; }
    void skipSpace() {
        while (!atEnd() && IsSpace(peek())) ++m_at;
    }
    std::size_t at() const { return m_at; }
    std::string_view from(std::size_t start) const { return m_text.substr(start, m_at - start); }

    // A mnemonic: a letter, then letters, digits and underscores, in upper case.
    bool mnemonic(std::string& out) {
        if (!IsLetter(peek())) return false;
        out.clear();
        while (!atEnd() && (IsLetter(peek()) || IsDigit(peek()) || peek() == '_')) {
            out += Upper(take());
        }
        return true;
    }

private:
    std::string_view m_text;
    std::size_t m_at = 0;
};

// Whether a decimal number (sign, digits, point, exponent) that no double holds is too large for
// one rather than too small: the place of its first significant digit decides.
bool BeyondLargest(std::string_view number) {
    std::size_t i = number.starts_with('-') ? 1 : 0;
    long long place = 0;
    bool significant = false;
    bool point = false;
    for (; i < number.size() && number[i] != 'e' && number[i] != 'E'; ++i) {
        if (number[i] == '.') {
            point = true;
        } else if (significant) {
            if (!point) ++place;
        } else if (number[i] != '0') {
            significant = true;
        } else if (point) {
            --place;
        }
    }
    // With zeros only, the value is 0 whatever the exponent.
    if (!significant) return false;
    if (i < number.size()) {
        ++i;
        const bool negative = i < number.size() && number[i] == '-';
        if (i < number.size() && (number[i] == '-' || number[i] == '+')) ++i;
        long long exponent = 0;
        for (; i < number.size(); ++i) {
            // Far beyond any double either way; no need to count further.
            exponent = std::min(exponent * 10 + (number[i] - '0'), 1'000'000'000LL);
        }
        place += negative ? -exponent : exponent;
    }
    // The place can be one off for fractions, but the limits of a double lie hundreds of decades
    // from 1, so the sign is enough. "0.001e400" gives -2 + 400 = 398, too large; "1e-400" gives
    // -400, too small.
    return place > 0;
}

int ParseNumber(Reader& in, Parameter& parameter) {
    const std::size_t start = in.at();
    if (in.peek() == '+' || in.peek() == '-') in.take();
    std::size_t digits = 0;
    while (IsDigit(in.peek())) {
        in.take();
        ++digits;
    }
    if (in.peek() == '.') {
        in.take();
        while (IsDigit(in.peek())) {
            in.take();
            ++digits;
        }
    }
    // "5." and ".5" pass; a lone sign or point does not.
    if (digits == 0) return SyntaxError;
    // An exponent may stand apart from the mantissa by spaces; a suffix "E..." cannot start so.
    Reader look = in;
    look.skipSpace();
    if (look.peek() == 'E' || look.peek() == 'e') {
        look.take();
        look.skipSpace();
        if (look.peek() == '+' || look.peek() == '-') look.take();
        look.skipSpace();
        // The real reader moves only once a digit is found. In "5 EV" none follows the E, so "EV"
        // is left to be read as the suffix.
        if (IsDigit(look.peek())) {
            while (IsDigit(look.peek())) look.take();
            in = look;
        }
    }
    // from_chars accepts no spaces inside a number, so they are dropped: "+1.5 E 3" ends up as
    // "1.5E3", which is 1500.
    std::string number;
    for (const char c : in.from(start)) {
        if (!IsSpace(c)) number += c;
    }
    // from_chars takes a leading minus but no plus.
    if (!number.empty() && number.front() == '+') number.erase(0, 1);
    double value = 0.0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    // An out-of-range number is also consumed to its end, so it passes this check and is sorted
    // out below.
    if (end != number.data() + number.size()) return SyntaxError;
    if (error == std::errc::result_out_of_range) {
        // A number, but none this instrument could take; one below the smallest is as good as 0.
        if (BeyondLargest(number)) return DataOutOfRange;
        value = 0.0;
    } else if (error != std::errc()) {
        return SyntaxError;
    }
    parameter.kind = Parameter::Kind::Number;
    parameter.number = value;
    in.skipSpace();
    if (IsLetter(in.peek())) {
        while (IsLetter(in.peek())) parameter.suffix += Upper(in.take());
    }
    return NoError;
}

int ParseString(Reader& in, Parameter& parameter) {
    // The opening character decides which quote closes the string: 'a"b' needs no doubling, while
    // "a""b" yields a"b. A ";" or "," inside is plain text and does not end the unit.
    const char quote = in.take();
    parameter.kind = Parameter::Kind::String;
    for (;;) {
        if (in.atEnd()) return SyntaxError;
        const char c = in.take();
        if (c == quote) {
            // A doubled quote stands for itself.
            if (in.peek() != quote) return NoError;
            in.take();
        }
        parameter.text += c;
    }
}

int ParseParameter(Reader& in, Parameter& parameter) {
    const char c = in.peek();
    if (c == '"' || c == '\'') return ParseString(in, parameter);
    if (IsDigit(c) || c == '+' || c == '-' || c == '.') return ParseNumber(in, parameter);
    if (IsLetter(c)) {
        parameter.kind = Parameter::Kind::Mnemonic;
        in.mnemonic(parameter.text);
        return NoError;
    }
    // Block data (#) and anything else this instrument takes nowhere.
    return c == '#' ? DataTypeError : SyntaxError;
}

// One unit from the reader's place up to its ";" or the end.
int ParseUnit(Reader& in, ProgramUnit& unit, std::vector<std::string>& prefix, bool first) {
    in.skipSpace();
    std::vector<std::string> nodes;
    bool absolute = first;
    if (in.peek() == '*') {
        in.take();
        unit.common = true;
        std::string name;
        if (!in.mnemonic(name)) return SyntaxError;
        nodes.push_back(name);
    } else {
        if (in.peek() == ':') {
            in.take();
            absolute = true;
        }
        for (;;) {
            std::string node;
            if (!in.mnemonic(node)) return SyntaxError;
            nodes.push_back(std::move(node));
            if (in.peek() != ':') break;
            in.take();
        }
    }
    if (in.peek() == '?') {
        in.take();
        unit.query = true;
    }
    if (unit.common) {
        // The prefix is left alone here, so in "A:B 5;*CLS;C 1" the last header still resolves to
        // A:C.
        unit.path = std::move(nodes);
    } else {
        unit.path = absolute ? std::vector<std::string>() : prefix;
        unit.inherited = unit.path.size();
        unit.path.insert(unit.path.end(), nodes.begin(), nodes.end());
        // At least one node has been read by now, so there is a last one to leave out.
        prefix.assign(unit.path.begin(), unit.path.end() - 1);
    }
    if (in.atEnd() || in.peek() == ';') return NoError;
    if (!IsSpace(in.peek())) return SyntaxError;
    in.skipSpace();
    if (in.atEnd() || in.peek() == ';') return NoError;
    for (;;) {
        Parameter parameter;
        // A parameter must follow each comma, so "1,;" fails here with a syntax error.
        if (const int error = ParseParameter(in, parameter)) return error;
        unit.parameters.push_back(std::move(parameter));
        in.skipSpace();
        if (in.atEnd() || in.peek() == ';') return NoError;
        if (in.peek() != ',') return SyntaxError;
        in.take();
        in.skipSpace();
    }
}

}  // namespace

ParsedMessage ParseMessage(std::string_view message) {
    if (!message.empty() && message.back() == '\n') message.remove_suffix(1);
    if (!message.empty() && message.back() == '\r') message.remove_suffix(1);
    ParsedMessage parsed;
    Reader in(message);
    std::vector<std::string> prefix;
    bool first = true;
    for (;;) {
        in.skipSpace();
        // Also reached after a trailing ";", which is therefore no error; an empty message gives
        // no units and error 0.
        if (in.atEnd()) break;
        ProgramUnit unit;
        if (const int error = ParseUnit(in, unit, prefix, first)) {
            parsed.error = error;
            break;
        }
        if (!unit.path.empty()) parsed.units.push_back(std::move(unit));
        first = false;
        if (in.atEnd()) break;
        in.take();  // the ";"
        in.skipSpace();
        // ";:" goes back to the root; so does the colon in front of the next header.
        if (in.peek() == ';') {
            parsed.error = SyntaxError;
            break;
        }
    }
    return parsed;
}

}  // namespace korvand::scpi
