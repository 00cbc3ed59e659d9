#pragma once

// Reads back one line of korvandctl's JSON output: a flat object whose values are strings,
// numbers, true, false or null, held to the JSON grammar (no leading zeros, no bare words, no
// trailing text), so that output any JSON reader would refuse fails here too.

#include <cctype>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace korvand::testing {

/// Member name to value: a string's text unquoted, anything else as written ("12.3", "null").
using JsonObject = std::map<std::string, std::string>;

namespace json_detail {

class Reader {
public:
    explicit Reader(std::string_view text) : m_text(text) {}

    std::optional<JsonObject> object() {
        JsonObject members;
        skipSpace();
        if (!take('{')) {
            return std::nullopt;
        }
        skipSpace();
        if (!take('}')) {
            for (;;) {
                skipSpace();
                std::optional<std::string> name = string();
                skipSpace();
                if (!name || !take(':')) {
                    return std::nullopt;
                }
                skipSpace();
                std::optional<std::string> value =
                    m_pos < m_text.size() && m_text[m_pos] == '"' ? string() : scalar();
                if (!value || !members.emplace(*name, *value).second) {
                    return std::nullopt;
                }
                skipSpace();
                if (take('}')) {
                    break;
                }
                if (!take(',')) {
                    return std::nullopt;
                }
            }
        }
        skipSpace();
        if (m_pos != m_text.size()) {
            return std::nullopt;
        }
        return members;
    }

private:
    bool take(char c) {
        if (m_pos < m_text.size() && m_text[m_pos] == c) {
            ++m_pos;
            return true;
        }
        return false;
    }

    bool digit() const {
        return m_pos < m_text.size() && std::isdigit(static_cast<unsigned char>(m_text[m_pos]));
    }

    void skipSpace() {
        while (m_pos < m_text.size() && (m_text[m_pos] == ' ' || m_text[m_pos] == '\t' ||
                                         m_text[m_pos] == '\r' || m_text[m_pos] == '\n')) {
            ++m_pos;
        }
    }

    std::optional<std::string> string() {
        if (!take('"')) {
            return std::nullopt;
        }
        std::string text;
        while (m_pos < m_text.size()) {
            const char c = m_text[m_pos++];
            if (c == '"') {
                return text;
            }
            if (static_cast<unsigned char>(c) < 0x20) {
                return std::nullopt;
            }
            if (c != '\\') {
                text += c;
                continue;
            }
            if (m_pos >= m_text.size()) {
                return std::nullopt;
            }
            const char escaped = m_text[m_pos++];
            const std::string_view simple = "\"\\/bfnrt";
            const std::string_view meaning = "\"\\/\b\f\n\r\t";
            if (const auto at = simple.find(escaped); at != std::string_view::npos) {
                text += meaning[at];
            } else {
                // \uXXXX is valid JSON but never written by the tool: refuse it.
                return std::nullopt;
            }
        }
        return std::nullopt;
    }

    std::optional<std::string> scalar() {
        for (const std::string_view word : {"null", "true", "false"}) {
            if (m_text.substr(m_pos, word.size()) == word) {
                m_pos += word.size();
                return std::string(word);
            }
        }
        const std::size_t start = m_pos;
        take('-');
        if (take('0')) {
            if (digit()) {
                return std::nullopt;  // leading zero
            }
        } else if (digit()) {
            while (digit()) {
                ++m_pos;
            }
        } else {
            return std::nullopt;
        }
        if (take('.')) {
            if (!digit()) {
                return std::nullopt;
            }
            while (digit()) {
                ++m_pos;
            }
        }
        if (take('e') || take('E')) {
            if (!take('+')) {
                take('-');
            }
            if (!digit()) {
                return std::nullopt;
            }
            while (digit()) {
                ++m_pos;
            }
        }
        return std::string(m_text.substr(start, m_pos - start));
    }

    std::string_view m_text;
    std::size_t m_pos = 0;
};

}  // namespace json_detail

/// The object on the line, or nullopt when the line is not one valid flat JSON object.
inline std::optional<JsonObject> ParseJsonLine(std::string_view line) {
    return json_detail::Reader(line).object();
}

}  // namespace korvand::testing
