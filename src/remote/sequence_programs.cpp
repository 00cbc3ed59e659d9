/*
 * Loads sequence programs from one folder and drives the sequence runner with them. load resolves
 * and checks a path, parses the file and keeps the result in m_loaded, which run hands to the
 * runner when that is idle. The runner's own state decides what run, pause and stop do, so no
 * second copy of it is kept here. Requests that are already fulfilled, such as pausing a paused
 * sequence, succeed without touching the runner.
 */
#include "sequence_programs.h"

#include <system_error>
#include <utility>

#include "scpi_error.h"
#include "sequence_file.h"

namespace korvand::scpi {

namespace fs = std::filesystem;

namespace {

// True when path lies in folder or below it; both are canonical.
bool Inside(const fs::path& path, const fs::path& folder) {
    // Whole elements are compared, not text: /srv/seq2 does not count as inside /srv/seq, though
    // the strings share a beginning.
    auto part = path.begin();
    for (const fs::path& element : folder) {
        if (element.empty()) continue;  // the trailing separator's empty element
        if (part == path.end() || *part != element) return false;
        ++part;
    }
    // Something must be left after the folder's elements, so the folder itself gives false.
    return part != path.end();
}

}  // namespace

SequencePrograms::SequencePrograms(SequenceRunner& runner, fs::path folder, Scale scale,
                                   SteadyClock clock)
    : m_runner(runner), m_scale(scale), m_clock(std::move(clock)) {
    if (folder.empty()) return;
    std::error_code error;
    // canonical needs an existing path. When it fails, the folder is left empty and load refuses
    // every file, as if none had been given.
    m_folder = fs::canonical(folder, error);
    if (error) m_folder.clear();
}

std::optional<ProgramRefusal> SequencePrograms::load(const std::string& path) {
    if (m_folder.empty()) return ProgramRefusal{SettingsConflict, "no sequence folder is served"};
    // A system call ends a name at its first NUL, so the name checked and the name opened could
    // differ.
    if (path.empty() || path.find('\0') != std::string::npos) {
        return ProgramRefusal{FileNameNotFound, "no file name"};
    }
    std::error_code error;
    // Relative to the folder; an absolute path must still lead into it.
    const fs::path resolved = fs::weakly_canonical(m_folder / fs::path(path), error);
    // Links and ".." are resolved by now, so the real location is compared. weakly_canonical
    // accepts a missing last part, which lets an absent file inside the folder reach the file-name
    // refusal below.
    if (error || !Inside(resolved, m_folder)) {
        return ProgramRefusal{SettingsConflict, "\"" + path + "\" is outside the sequence folder"};
    }
    if (!fs::is_regular_file(resolved, error)) {
        return ProgramRefusal{FileNameNotFound, "no file \"" + path + "\""};
    }
    const std::uintmax_t size = fs::file_size(resolved, error);
    if (error || size > MaxSequenceFileBytes) {
        return ProgramRefusal{ExecutionError, "\"" + path + "\" is larger than 1 MiB"};
    }
    std::string reason;
    const std::optional<std::string> text = ReadSequenceText(resolved, reason);
    if (!text) return ProgramRefusal{FileNameNotFound, "cannot read \"" + path + "\": " + reason};
    SequenceFileResult parsed = ParseSequenceFile(*text, m_scale);
    if (parsed.error) return ProgramRefusal{ExecutionError, path + " " + parsed.error->text()};
    SequenceProgram program;
    program.steps = std::move(parsed.steps);
    // Reached only when every check has passed; a refusal returns earlier and leaves the previous
    // program in place.
    m_loaded = std::move(program);
    return std::nullopt;
}

std::optional<ProgramRefusal> SequencePrograms::run() {
    switch (m_runner.state()) {
        case SequenceState::Running:
            return std::nullopt;
        case SequenceState::Paused:
            m_runner.resume(m_clock());
            return std::nullopt;
        case SequenceState::Idle:
            break;
    }
    // Only an idle runner is given m_loaded. A program loaded during a pause is not started by the
    // run that ends the pause.
    if (!m_loaded) return ProgramRefusal{SettingsConflict, "no sequence is loaded"};
    if (!m_runner.start(*m_loaded, m_clock())) {
        return ProgramRefusal{ExecutionError, "the sequence cannot start"};
    }
    return std::nullopt;
}

std::optional<ProgramRefusal> SequencePrograms::pause() {
    if (m_runner.state() == SequenceState::Paused) return std::nullopt;
    if (m_runner.state() != SequenceState::Running) {
        return ProgramRefusal{SettingsConflict, "no sequence is running"};
    }
    m_runner.pause(m_clock());
    return std::nullopt;
}

void SequencePrograms::stop() {
    if (m_runner.state() != SequenceState::Idle) m_runner.stop(m_clock());
}

ProgramState SequencePrograms::state() const {
    switch (m_runner.state()) {
        case SequenceState::Running:
            return ProgramState::Running;
        case SequenceState::Paused:
            return ProgramState::Paused;
        case SequenceState::Idle:
            break;
    }
    return ProgramState::Stopped;
}

int SequencePrograms::step() const {
    if (m_runner.state() == SequenceState::Idle) return 0;
    // The runner counts steps from 0 and the answer from 1, which keeps 0 for idle: index 0 is
    // answered as 1.
    return static_cast<int>(m_runner.status(m_clock()).step) + 1;
}

}  // namespace korvand::scpi
