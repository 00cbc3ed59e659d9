/*
 * Compiles the header patterns of a command table once, at construction, and looks program units
 * up in them. Compile turns a pattern's text into two flags and a list of nodes; find goes through
 * the rows in order and lets Matches compare the unit's path with the nodes, so the first matching
 * row wins. m_patterns runs parallel to m_rows: the index of a pattern is the index of its row.
 */
#include "scpi_table.h"

#include <cctype>
#include <cstddef>
#include <stdexcept>

namespace korvand::scpi {

CommandTable::CommandTable(std::vector<Row> rows) : m_rows(std::move(rows)) {
    for (const Row& row : m_rows) m_patterns.push_back(Compile(row.pattern));
}

CommandTable::Pattern CommandTable::Compile(std::string_view text) {
    Pattern pattern;
    if (!text.empty() && text.back() == '?') {
        pattern.query = true;
        text.remove_suffix(1);
    }
    if (!text.empty() && text.front() == '*') {
        pattern.common = true;
        text.remove_prefix(1);
    }
    std::size_t at = 0;
    while (at < text.size()) {
        Node node;
        if (text[at] == '[') {
            node.optional = true;
            ++at;
        }
        if (at < text.size() && text[at] == ':') ++at;
        while (at < text.size() && std::isalnum(static_cast<unsigned char>(text[at])) != 0) {
            const char c = text[at++];
            const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            node.longForm += upper;
            // toupper leaves capitals and digits as they are, so both go into the short form:
            // "VOLTage" gives VOLTAGE and VOLT.
            if (c == upper) node.shortForm += upper;
        }
        if (at < text.size() && text[at] == ':' && node.optional) ++at;  // "[SOURce:]"
        if (node.optional) {
            if (at >= text.size() || text[at] != ']') {
                throw std::invalid_argument("unclosed optional node in " + std::string(text));
            }
            ++at;
        }
        // This also ends the loop on a character no branch consumes: the space in "VOLT AGE" makes
        // an empty node and throws.
        if (node.longForm.empty())
            throw std::invalid_argument("empty node in " + std::string(text));
        pattern.nodes.push_back(std::move(node));
    }
    return pattern;
}

bool CommandTable::Matches(const std::vector<Node>& nodes, std::size_t n,
                           const std::vector<std::string>& path, std::size_t p) {
    if (n == nodes.size()) return p == path.size();
    const Node& node = nodes[n];
    if (p < path.size() && (path[p] == node.shortForm || path[p] == node.longForm) &&
        Matches(nodes, n + 1, path, p + 1)) {
        return true;
    }
    // An optional node is skipped only after taking it has failed. With "[SOURce:]VOLTage[:LEVel]"
    // the path {VOLT} skips SOURce, takes VOLT and skips LEVel, and both lists end together.
    return node.optional && Matches(nodes, n + 1, path, p);
}

const Row* CommandTable::find(const ProgramUnit& unit) const {
    const auto search = [&](const std::vector<std::string>& path) -> const Row* {
        for (std::size_t i = 0; i < m_rows.size(); ++i) {
            const Pattern& pattern = m_patterns[i];
            if (pattern.common != unit.common || pattern.query != unit.query) continue;
            if (Matches(pattern.nodes, 0, path, 0)) return &m_rows[i];
        }
        return nullptr;
    };
    if (const Row* row = search(unit.path)) return row;
    // "VOLT 1;VOLT?" as scripts write it: a header that means nothing on the previous one's
    // path is taken from the root, as most instruments do.
    if (unit.inherited == 0) return nullptr;
    const std::vector<std::string> own(
        unit.path.begin() + static_cast<std::ptrdiff_t>(unit.inherited), unit.path.end());
    return search(own);
}

}  // namespace korvand::scpi
