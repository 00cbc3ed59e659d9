/*
 * Turns comma-separated text into sequence steps and back, and loads such text from disk with a
 * size bound. Parsing goes line by line: each line is trimmed, blank and '#' lines are passed
 * over, the first row left must be the header, and each later row gets its own RowReader. The
 * first fault ends the parse with its line number and drops the steps gathered so far. Reading the
 * bytes is kept apart from parsing, so ParseSequenceFile() touches no file.
 */
#include "sequence_file.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <system_error>

namespace korvand {

namespace {

// RowReader takes fields by position, so this order, SequenceHeader and the indexes in read() must
// change together. The names stay in lower case because IsHeader() lowers only the file's side.
constexpr std::array<std::string_view, 6> Columns = {"voltage",    "current", "output",
                                                     "duration_s", "until",   "ramp"};
// A field quoted in a message is cut here: a message is one line a person reads.
constexpr std::size_t QuotedLength = 40;

std::string_view Trim(std::string_view text) {
    // The carriage return counts as space, which is how CRLF line ends disappear after the split
    // at '\n'.
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    return text;
}

std::string Lower(std::string_view text) {
    std::string lower(text);
    // The cast to unsigned char is needed because std::tolower is undefined for negative values,
    // which bytes above 0x7F can be in a plain char.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

// Splits at every comma, with no quoting, so n commas give n + 1 fields: "5,1,on,10,," yields six,
// the last two empty. The fields are views into the line and live no longer than its text.
std::vector<std::string_view> Fields(std::string_view line) {
    std::vector<std::string_view> fields;
    for (;;) {
        const std::size_t comma = line.find(',');
        fields.push_back(Trim(line.substr(0, comma)));
        if (comma == std::string_view::npos) return fields;
        line.remove_prefix(comma + 1);
    }
}

// The field in quotes as a message shows it: printable ASCII only, so that any bytes of the file
// give a message that is valid UTF-8 and one line.
std::string Quoted(std::string_view field) {
    std::string text = "\"";
    for (std::size_t i = 0; i < field.size() && i < QuotedLength; ++i) {
        const auto c = static_cast<unsigned char>(field[i]);
        text += c >= 0x20 && c < 0x7f ? static_cast<char>(c) : '?';
    }
    return text + (field.size() > QuotedLength ? "...\"" : "\"");
}

std::string Amount(double value) {
    char text[64];
    // Fifteen significant digits show 0.1 as 0.1, without the tail of its binary form.
    std::snprintf(text, sizeof text, "%.15g", value);
    return text;
}

// A plain decimal: an optional sign, digits with at most one point, at least one digit. No
// exponent, hex, inf or nan, and no locale: a file reads the same everywhere.
std::optional<double> PlainNumber(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        // The sign is taken off here because std::from_chars accepts no leading plus. A second
        // sign, as in "--5", then fails in the loop below.
        text.remove_prefix(1);
    }
    int digits = 0;
    int points = 0;
    bool nonZero = false;
    std::size_t point = text.size();
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c >= '0' && c <= '9') {
            ++digits;
            // Until a point is found, point equals text.size(), so only digits of the integer part
            // count: "10.5" sets nonZero, "0.05" does not. The out-of-range case below relies on
            // this to choose between infinity and zero.
            nonZero = nonZero || (c != '0' && point == text.size());
        } else if (c == '.') {
            ++points;
            point = i;
        } else {
            return std::nullopt;
        }
    }
    if (digits == 0 || points > 1) return std::nullopt;
    double value = 0.0;
    const auto [end, error] =
        std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
    if (error == std::errc::result_out_of_range) {
        // Too many digits for a double: huge when there is an integer part, else next to zero.
        value = nonZero ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

// Checks one row's fields from left to right and stops at the first fault. Each path on which
// read() returns nothing has stored an error through fail(), so the caller may then dereference
// error(). The scale is held by reference and must outlive the reader.
class RowReader {
public:
    RowReader(int line, const Scale& scale) : m_line(line), m_scale(scale) {}

    std::optional<SequenceStep> read(const std::vector<std::string_view>& fields) {
        if (fields.size() != Columns.size()) {
            return fail(std::to_string(fields.size()) + " fields, but a row has " +
                        std::to_string(Columns.size()) + ": " + std::string(SequenceHeader));
        }
        SequenceStep step;
        step.line = m_line;
        const auto volts = setPoint("voltage", fields[0], m_scale.voltsPerStep, "V");
        if (!volts) return std::nullopt;
        const auto amps = setPoint("current", fields[1], m_scale.ampsPerStep, "A");
        if (!amps) return std::nullopt;
        step.volts = *volts;
        step.amps = *amps;

        const std::string output = Lower(fields[2]);
        if (output == "on" || output == "1") {
            step.outputOn = true;
        } else if (output != "off" && output != "0") {
            return fail("output " + Quoted(fields[2]) + " must be on or off");
        }

        const auto duration = this->duration(fields[3]);
        if (!duration) return std::nullopt;
        step.duration = *duration;

        if (!fields[4].empty()) {
            step.until = condition(fields[4]);
            if (!step.until) {
                return fail("until " + Quoted(fields[4]) +
                            " must be like current<0.1 or voltage>13.8");
            }
        }

        const std::string change = Lower(fields[5]);
        if (change == "ramp") {
            step.change = Change::Ramp;
        } else if (!change.empty() && change != "jump") {
            return fail("ramp " + Quoted(fields[5]) + " must be jump or ramp (or empty: jump)");
        }
        return step;
    }

    std::optional<SequenceFileError> error() const { return m_error; }

private:
    // Returning std::nullopt lets callers with different optional types record the error and leave
    // in one statement.
    std::nullopt_t fail(std::string message) {
        m_error = SequenceFileError{m_line, std::move(message)};
        return std::nullopt;
    }

    std::optional<double> setPoint(const char* name, std::string_view field, double perStep,
                                   const char* unit) {
        const std::optional<double> value = PlainNumber(field);
        if (!value) {
            return fail(std::string(name) + " " + Quoted(field) + " is not a number");
        }
        // Negative values are refused on their own, whatever step lies nearest to them. The
        // message works out the range from the scale: at 0.1 V a step it reads 0..25.5 V.
        if (*value < 0.0 || !NearestStep(*value, perStep)) {
            return fail(std::string(name) + " " + Amount(*value) + " " + unit + " is outside 0.." +
                        Amount(SliderMax * perStep) + " " + unit + " (steps 0..255 of " +
                        Amount(perStep) + " " + unit + ")");
        }
        // The value is kept as written, not as a step; the runner converts it when it sends.
        return value;
    }

    std::optional<std::chrono::milliseconds> duration(std::string_view field) {
        const std::optional<double> seconds = PlainNumber(field);
        if (!seconds) {
            return fail("duration_s " + Quoted(field) + " is not a number");
        }
        const double longest = std::chrono::duration<double>(LongestStep).count();
        // This bound comes before the conversion to an integer, so an infinite or huge number from
        // PlainNumber() never reaches the cast below.
        if (*seconds > longest) {
            return fail("duration_s " + Amount(*seconds) + " is over 30 days (" + Amount(longest) +
                        " s)");
        }
        // Rounds to whole milliseconds: 2.0004 s becomes 2000 ms, while 0.0004 s becomes 0 and is
        // refused. Negative durations are refused by the same test.
        const double ms = std::round(*seconds * 1000.0);
        if (ms < 1.0) {
            return fail("duration_s " + Quoted(field) + " must be at least 0.001 (1 ms)");
        }
        return std::chrono::milliseconds(static_cast<long long>(ms));
    }

    // Splits at the first '<' or '>' and trims both sides, so "Current < 0.1" reads like
    // "current<0.1". In "current<=0.1" the number part is "=0.1", which PlainNumber() rejects. No
    // error is stored here; read() does that with the whole field.
    static std::optional<EndCondition> condition(std::string_view field) {
        const std::size_t op = field.find_first_of("<>");
        if (op == std::string_view::npos) return std::nullopt;
        EndCondition condition;
        const std::string name = Lower(Trim(field.substr(0, op)));
        if (name == "voltage") {
            condition.quantity = Quantity::Voltage;
        } else if (name == "current") {
            condition.quantity = Quantity::Current;
        } else {
            return std::nullopt;
        }
        condition.comparison = field[op] == '<' ? Comparison::Below : Comparison::Above;
        const std::optional<double> value = PlainNumber(Trim(field.substr(op + 1)));
        // PlainNumber() gives infinity for a number too large for a double, and no reading could
        // rise above such a threshold.
        if (!value || !std::isfinite(*value)) return std::nullopt;
        condition.value = *value;
        return condition;
    }

    int m_line;
    const Scale& m_scale;
    std::optional<SequenceFileError> m_error;
};

// Names match in any case and with spaces around them, but all six must be there in order.
bool IsHeader(const std::vector<std::string_view>& fields) {
    if (fields.size() != Columns.size()) return false;
    for (std::size_t i = 0; i < Columns.size(); ++i) {
        if (Lower(fields[i]) != Columns[i]) return false;
    }
    return true;
}

}  // namespace

std::string SequenceFileError::text() const {
    return line > 0 ? "line " + std::to_string(line) + ": " + message : message;
}

SequenceFileResult ParseSequenceFile(std::string_view text, const Scale& scale) {
    SequenceFileResult result;
    const auto fail = [&result](int line, std::string message) {
        // Clearing the steps keeps the rule that a result holds either steps or an error.
        result.steps.clear();
        result.error = SequenceFileError{line, std::move(message)};
        return result;
    };
    // A byte order mark left in place would stick to the first field, and the header would not
    // match.
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);

    bool headerSeen = false;
    int line = 0;
    while (!text.empty()) {
        // Counted before blank and '#' lines are skipped, so the number matches the line seen in
        // an editor.
        ++line;
        const std::size_t end = text.find('\n');
        const std::string_view row = Trim(text.substr(0, end));
        // A last line without '\n' must be removed whole: npos + 1 wraps to 0, which would remove
        // nothing and loop forever.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (row.empty() || row.front() == '#') continue;

        const std::vector<std::string_view> fields = Fields(row);
        if (!headerSeen) {
            if (!IsHeader(fields)) {
                return fail(line, "the first row must be the header " +
                                      std::string(SequenceHeader) + ", not " + Quoted(row));
            }
            headerSeen = true;
            continue;
        }
        RowReader reader(line, scale);
        std::optional<SequenceStep> step = reader.read(fields);
        if (!step) return fail(line, reader.error()->message);
        result.steps.push_back(*step);
    }
    if (!headerSeen) {
        return fail(0, "the file is empty: it needs the header " + std::string(SequenceHeader) +
                           " and a row for each step");
    }
    if (result.steps.empty()) {
        return fail(0, "the file has no steps: only the header");
    }
    return result;
}

std::string WriteSequenceFile(std::span<const SequenceStep> steps) {
    std::string text = std::string(SequenceHeader) + "\n";
    for (const SequenceStep& step : steps) {
        // Durations are written in seconds, so 1500 ms is passed on as 1.5. An absent condition
        // leaves its field empty, yet its comma stays, so the row keeps six fields.
        text += NumberText(step.volts) + "," + NumberText(step.amps) + "," +
                (step.outputOn ? "on" : "off") + "," +
                NumberText(std::chrono::duration<double>(step.duration).count()) + "," +
                (step.until ? ConditionText(*step.until) : "") + "," +
                (step.change == Change::Ramp ? "ramp" : "jump") + "\n";
    }
    return text;
}

std::optional<std::string> ReadSequenceText(const std::filesystem::path& path,
                                            std::string& reason) {
    // Cleared first, so that an error left by an earlier call is not reported as the reason here.
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    std::string text;
    if (in) {
        // One byte past the bound tells a file that is too large.
        text.resize(MaxSequenceFileBytes + 1);
        in.read(text.data(), static_cast<std::streamsize>(text.size()));
        text.resize(static_cast<std::size_t>(in.gcount()));
    }
    // A file shorter than the buffer sets the end and fail bits on a normal read, so only bad()
    // counts as a failure. An empty file passes as empty text, which the parser then refuses.
    if (!in.is_open() || in.bad()) {
        reason = errno != 0 ? std::error_code(errno, std::generic_category()).message()
                            : "it cannot be read";
        return std::nullopt;
    }
    // Exactly 1,048,576 bytes are accepted; with one more, the extra byte asked for above arrives
    // and the file is refused.
    if (text.size() > MaxSequenceFileBytes) {
        reason = "it is larger than 1 MiB";
        return std::nullopt;
    }
    return text;
}

}  // namespace korvand
