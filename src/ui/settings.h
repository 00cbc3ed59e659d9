#pragma once

// What the panel remembers between runs: the port that last worked, the trend window's place and
// span, the folder of the last log. Organisation "Korvand", application "Project1": on Linux
// $XDG_CONFIG_HOME/Korvand/Project1.conf (~/.config by default), on Windows the registry under
// HKEY_CURRENT_USER\Software\Korvand\Project1.

#include <QRect>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>

#include "panel_event.h"
#include "protection.h"
#include "trend_chart.h"

class QSettings;

namespace korvand {

/// The remembered settings. Settings that cannot be read or written never stop the panel: it
/// goes on with the defaults, keeping what it is told in memory only, and the problem is reported
/// once.
class PanelSettings final {
public:
    /// Where a problem with the settings is told, once: "settings FILE: REASON; using the
    /// defaults".
    using ProblemReporter = std::function<void(const QString& line)>;

    /// The user's settings (QCoreApplication's organisation and application names must be set).
    explicit PanelSettings(ProblemReporter reporter = {});
    /// The settings in the file at path, in the native format's text form: for tests.
    PanelSettings(const QString& path, ProblemReporter reporter);
    ~PanelSettings();

    PanelSettings(const PanelSettings&) = delete;
    PanelSettings& operator=(const PanelSettings&) = delete;

    /// The file (or registry key) the settings live in.
    QString location() const;
    /// False once a problem was found: the defaults are in use.
    bool usable() const noexcept { return m_store != nullptr; }

    /// The port that last opened and gave a valid reading; empty when none is remembered.
    QString port() const;
    void setPort(const QString& port);

    /// The trend window's last frame-less geometry, when one is remembered.
    std::optional<QRect> trendGeometry() const;
    /// The span the trend window last showed, when one is remembered.
    std::optional<TrendSpan> trendSpan() const;
    void setTrend(const QRect& geometry, TrendSpan span);

    /// The folder the last log was chosen in; empty when none is remembered.
    QString logFolder() const;
    void setLogFolder(const QString& folder);

    /// The protection limits last chosen in the window, when they were.
    struct Limits {
        LimitSetting voltage;
        LimitSetting current;
        int tripReadings = 1;
    };
    std::optional<Limits> limits() const;
    void setLimits(const Limits& limits);

private:
    void check();
    QVariant value(const QString& key) const;
    void setValues(const QVariantMap& values);

    ProblemReporter m_reporter;
    QString m_location;
    std::unique_ptr<QSettings> m_store;  // none once a problem was found
    QVariantMap m_memory;                // what was set since then
};

/// Remembers the port of a panel once it gives its first valid reading, then listens no more.
/// Subscribe it to the panel that opened the port; settings must outlive it.
class PortMemory final : public PanelListener {
public:
    PortMemory(PanelSettings& settings, QString port);
    void panelEvent(const PanelEvent& event) override;

private:
    PanelSettings& m_settings;
    QString m_port;
    bool m_done = false;
};

}  // namespace korvand
