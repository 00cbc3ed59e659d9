/*
 * Reads and writes the remembered settings through QSettings, and falls back to an in-memory map
 * once that store proves unusable. Each getter goes through value() and each setter through
 * setValues(), so these two alone decide where data lives. check() runs after construction and
 * after each write; on the first problem it drops the store, and from then on a null m_store means
 * memory only. Getters with a structured result validate what they read and return nothing when it
 * does not fit. PortMemory sits on top and stores a port when a reading arrives.
 */
#include "settings.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSettings>
#include <utility>

namespace korvand {

namespace {

// These strings are the stored format: renaming one makes values already saved under the old name
// unreachable.
const QString PortKey = QStringLiteral("port");
const QString TrendGeometryKey = QStringLiteral("trend/geometry");
const QString TrendSpanKey = QStringLiteral("trend/span");
const QString LogFolderKey = QStringLiteral("log/folder");
const QString VoltageLimitKey = QStringLiteral("limits/voltage");
const QString VoltageLimitOnKey = QStringLiteral("limits/voltage_on");
const QString CurrentLimitKey = QStringLiteral("limits/current");
const QString CurrentLimitOnKey = QStringLiteral("limits/current_on");
const QString TripReadingsKey = QStringLiteral("limits/trip_readings");

// A remembered level: a number 0..999.9, else nothing.
std::optional<double> Level(const QVariant& stored) {
    bool ok = false;
    const double level = stored.toString().toDouble(&ok);
    if (!ok || !(level >= 0.0 && level <= LimitGuard::MaxLevel)) return std::nullopt;
    return level;
}

}  // namespace

PanelSettings::PanelSettings(ProblemReporter reporter)
    : m_reporter(std::move(reporter)), m_store(std::make_unique<QSettings>()) {
    // Kept as a copy because check() may destroy the store, while location() and the problem
    // report still need the name.
    m_location = m_store->fileName();
    check();
}

PanelSettings::PanelSettings(const QString& path, ProblemReporter reporter)
    : m_reporter(std::move(reporter)),
      m_store(std::make_unique<QSettings>(path, QSettings::IniFormat)) {
    m_location = m_store->fileName();
    check();
}

// Defined here, where QSettings is a complete type, as the unique_ptr member needs to delete it.
PanelSettings::~PanelSettings() = default;

QString PanelSettings::location() const { return m_location; }

void PanelSettings::check() {
    // With the store already gone there is nothing left to test, which keeps the report to a
    // single one.
    if (!m_store) return;
    QString reason;
    // QSettings reads on the way and tells only that something failed; the likely causes are
    // named where they can be seen.
    if (QFileInfo(m_location).isDir()) {
        reason =
            QCoreApplication::translate("korvand::PanelSettings", "it is a folder, not a file");
    } else if (m_store->status() == QSettings::FormatError) {
        reason = QCoreApplication::translate("korvand::PanelSettings", "it is not a settings file");
    } else if (m_store->status() == QSettings::AccessError) {
        reason =
            QCoreApplication::translate("korvand::PanelSettings", "it cannot be read or written");
    } else if (!m_store->isWritable()) {
        reason = QCoreApplication::translate("korvand::PanelSettings", "it cannot be written");
    } else {
        return;
    }
    // Dropped before the reporter runs, so usable() is already false if the reporter asks.
    m_store.reset();
    if (m_reporter) {
        // The two-argument arg() fills both places in one pass, so a "%2" inside the path is left
        // alone.
        m_reporter(QCoreApplication::translate("korvand::PanelSettings",
                                               "settings %1: %2; using the defaults")
                       .arg(m_location, reason));
    }
}

QVariant PanelSettings::value(const QString& key) const {
    if (m_store) return m_store->value(key);
    return m_memory.value(key);
}

void PanelSettings::setValues(const QVariantMap& values) {
    // Memory is filled even while the store works: if the sync below fails and check() drops the
    // store, value() still finds what was set in this run.
    for (auto it = values.begin(); it != values.end(); ++it) m_memory.insert(it.key(), it.value());
    if (!m_store) return;
    for (auto it = values.begin(); it != values.end(); ++it)
        m_store->setValue(it.key(), it.value());
    // setValue() may only cache the change; sync() forces the write, so that check() sees a
    // failure now.
    m_store->sync();
    check();
}

QString PanelSettings::port() const { return value(PortKey).toString(); }

void PanelSettings::setPort(const QString& port) { setValues({{PortKey, port}}); }

std::optional<QRect> PanelSettings::trendGeometry() const {
    const QVariant stored = value(TrendGeometryKey);
    if (!stored.canConvert<QRect>()) return std::nullopt;
    const QRect geometry = stored.toRect();
    if (!geometry.isValid()) return std::nullopt;
    return geometry;
}

std::optional<TrendSpan> PanelSettings::trendSpan() const {
    const QString stored = value(TrendSpanKey).toString();
    // Matches the untranslated text, so "10 minutes" gives TenMinutes whatever the window's
    // language. Changing a text in TrendSpanChoices orphans spans saved under it.
    for (const TrendSpanChoice& choice : TrendSpanChoices) {
        if (stored == QLatin1String(choice.text)) return choice.span;
    }
    return std::nullopt;
}

void PanelSettings::setTrend(const QRect& geometry, TrendSpan span) {
    QString spanText;
    for (const TrendSpanChoice& choice : TrendSpanChoices) {
        if (choice.span == span) spanText = QLatin1String(choice.text);
    }
    setValues({{TrendGeometryKey, geometry}, {TrendSpanKey, spanText}});
}

QString PanelSettings::logFolder() const { return value(LogFolderKey).toString(); }

void PanelSettings::setLogFolder(const QString& folder) { setValues({{LogFolderKey, folder}}); }

std::optional<PanelSettings::Limits> PanelSettings::limits() const {
    const std::optional<double> voltage = Level(value(VoltageLimitKey));
    const std::optional<double> current = Level(value(CurrentLimitKey));
    // Half a record is no record: a limit must never be on at a level nobody chose.
    if (!voltage || !current) return std::nullopt;
    Limits limits;
    // A missing on-flag reads as false, leaving that limit off at its remembered level.
    limits.voltage = {value(VoltageLimitOnKey).toBool(), *voltage};
    limits.current = {value(CurrentLimitOnKey).toBool(), *current};
    bool ok = false;
    const int readings = value(TripReadingsKey).toInt(&ok);
    // Unlike a missing level, a missing or non-numeric count does not discard the record; the
    // minimum takes its place.
    limits.tripReadings = ok ? readings : LimitGuard::MinTripReadings;
    return limits;
}

void PanelSettings::setLimits(const Limits& limits) {
    // QString::number keeps six significant digits, so 123.4567 is stored as "123.457". All five
    // values go in one call, hence one sync.
    setValues({{VoltageLimitKey, QString::number(limits.voltage.level)},
               {VoltageLimitOnKey, limits.voltage.enabled},
               {CurrentLimitKey, QString::number(limits.current.level)},
               {CurrentLimitOnKey, limits.current.enabled},
               {TripReadingsKey, limits.tripReadings}});
}

PortMemory::PortMemory(PanelSettings& settings, QString port)
    : m_settings(settings), m_port(std::move(port)) {}

void PortMemory::panelEvent(const PanelEvent& event) {
    if (m_done || event.kind != PanelEventKind::Reading) return;
    // Set before the write, so later readings never store the port again, even if this write
    // fails.
    m_done = true;
    m_settings.setPort(m_port);
}

}  // namespace korvand
