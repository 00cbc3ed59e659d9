/*
 * Ties the sequence engine to the poll timer: each timeout ticks it through guarded, and its news
 * goes out as changed.
 */
#include "sequence_host.h"

#include <QTimer>
#include <chrono>
#include <utility>

namespace korvand {

SequenceHost::SequenceHost(Panel& panel, QTimer& pollTimer, Scale scale,
                           std::filesystem::path folder, QObject* parent)
    : QObject(parent),
      m_panel(panel),
      m_scale(scale),
      m_sequence(panel, scale),
      m_programs(m_sequence.runner(), std::move(folder), scale) {
    m_sequence.runner().setNewsListener([this](const SequenceNews&) { emit changed(); });
    // Connected after the poll's own handler: the tick sees the poll's frames out first.
    connect(&pollTimer, &QTimer::timeout, this, [this] {
        guarded([this] { m_sequence.tick(std::chrono::steady_clock::now()); });
    });
}

// The listener captures this object, so it is removed before the members are torn down and no late
// news reaches a host half destroyed.
SequenceHost::~SequenceHost() { m_sequence.runner().setNewsListener({}); }

void SequenceHost::report(const std::exception& error) { m_panel.reportError(error.what()); }

}  // namespace korvand
