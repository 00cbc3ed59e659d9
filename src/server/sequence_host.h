#pragma once

#include <QObject>
#include <filesystem>
#include <memory>

#include "panel_sequence.h"
#include "scale.h"
#include "sequence_programs.h"

class QTimer;

namespace korvand {

/// The panel's sequence where it runs: the engine on the panel, ticked right after each poll by
/// the owner's poll timer, and the PROGram commands over it for a SCPI server. A failure to send
/// that a tick finds goes to the panel's error report, as every other failure of the panel does.
class SequenceHost final : public QObject {
    Q_OBJECT

public:
    /// panel and pollTimer (whose timeouts run Panel::Timer1Timer, connected before this) must
    /// outlive the host. folder: where PROGram:LOAD may read; empty for nowhere.
    SequenceHost(Panel& panel, QTimer& pollTimer, Scale scale, std::filesystem::path folder = {},
                 QObject* parent = nullptr);
    ~SequenceHost() override;

    SequenceHost(const SequenceHost&) = delete;
    SequenceHost& operator=(const SequenceHost&) = delete;

    PanelSequence& sequence() noexcept { return m_sequence; }
    SequenceRunner& runner() noexcept { return m_sequence.runner(); }
    scpi::Programs& programs() noexcept { return m_programs; }
    const Scale& scale() const noexcept { return m_scale; }

    /// Runs an engine call, sending what it sends; a failure to send is reported, not thrown.
    template <typename Call>
    void guarded(Call call) {
        try {
            call();
        } catch (const std::exception& error) {
            report(error);
        }
    }

signals:
    /// The run moved on: a step started, it paused, resumed or ended.
    void changed();

private:
    void report(const std::exception& error);

    Panel& m_panel;
    Scale m_scale;
    PanelSequence m_sequence;
    scpi::SequencePrograms m_programs;
};

}  // namespace korvand
