#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "instrument.h"
#include "scale.h"
#include "sequence_file.h"
#include "sequence_runner.h"

namespace korvand::scpi {

/// The PROGram commands over a sequence engine: files are loaded only from one folder on the
/// server's machine (and its subfolders), given by whoever started the server. A path that leads
/// out of it, by "..", an absolute path or a link, is refused with -221 as a server with no
/// folder refuses every load; a file that is not there is -256; a file with a bad row is -200
/// with the row's line and what is wrong with it, and nothing loaded changes.
class SequencePrograms final : public Programs {
public:
    using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;

    /// The runner must outlive this. folder empty: no loading at all.
    SequencePrograms(SequenceRunner& runner, std::filesystem::path folder, Scale scale,
                     SteadyClock clock = std::chrono::steady_clock::now);

    std::optional<ProgramRefusal> load(const std::string& path) override;
    std::optional<ProgramRefusal> run() override;
    std::optional<ProgramRefusal> pause() override;
    void stop() override;
    ProgramState state() const override;
    int step() const override;

private:
    SequenceRunner& m_runner;
    std::filesystem::path m_folder;  // canonical; empty: none
    Scale m_scale;
    SteadyClock m_clock;
    std::optional<SequenceProgram> m_loaded;
};

}  // namespace korvand::scpi
