#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "scpi_parser.h"

namespace korvand::scpi {

class Session;

/// What a handler gets: the unit it runs, its session, and where its answer goes.
struct Call {
    Session& session;
    const ProgramUnit& unit;
    std::string reply;  ///< a query's answer, without the message terminator
    int error = 0;      ///< set by the handler when the unit fails (-222 ...)
    std::string detail;  ///< what the error's text adds, when the handler can tell more
    /// Set by a handler that needs news from the instrument first (a new reading): the session
    /// stops here and runs the unit again on resume().
    bool wait = false;
};

using Handler = std::function<void(Call&)>;

/// One row of a command table: a header pattern in SCPI notation, with optional nodes in
/// brackets and each mnemonic's short form in capitals ("[SOURce:]VOLTage[:LEVel]"), a "?"
/// at its end for a query, common commands as "*IDN?"; and what it does.
struct Row {
    std::string_view pattern;
    Handler handler;
};

/// Header patterns matched against program units. Adding a command is adding a row.
class CommandTable {
public:
    /// Throws std::invalid_argument for a pattern it cannot read.
    explicit CommandTable(std::vector<Row> rows);

    /// The row whose pattern the unit's header matches (query or not alike), or nullptr. A
    /// header that continued the previous one's path and matches nothing there is tried from
    /// the root.
    const Row* find(const ProgramUnit& unit) const;

private:
    struct Node {
        std::string shortForm;
        std::string longForm;
        bool optional = false;
    };
    struct Pattern {
        bool common = false;
        bool query = false;
        std::vector<Node> nodes;
    };
    static Pattern Compile(std::string_view pattern);
    static bool Matches(const std::vector<Node>& nodes, std::size_t n,
                        const std::vector<std::string>& path, std::size_t p);

    std::vector<Row> m_rows;
    std::vector<Pattern> m_patterns;
};

}  // namespace korvand::scpi
