#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <optional>

#include "panel_event.h"
#include "settings.h"

class QCheckBox;
class QDoubleSpinBox;
class QLabel;
class QMenu;
class QMessageBox;
class QSpinBox;
class QWidget;

namespace korvand {

class Panel;
class TForm1;

/// The limits given on the command line, as typed; checked by ApplyLimitOptions.
struct LimitOptions {
    std::optional<QString> ovp;
    std::optional<QString> ocp;
    std::optional<QString> tripReadings;
};

/// Puts the command line's limits on the panel: --ovp and --ocp set a level and switch its limit
/// on, --trip-readings the readings in a row that trip. Throws std::invalid_argument naming the
/// option for a value that is no number in range.
void ApplyLimitOptions(Panel& panel, const LimitOptions& options);

/// The protection limits in the window: "Limits…" in the context menu opens a window to set
/// them, and a trip is told in a box that does not hold anything up (the poll and the remote
/// clients go on). Limits chosen in the window are remembered in the settings.
class LimitsControl final : public QObject, private PanelListener {
    Q_OBJECT

public:
    /// Adds "Limits…" to menu and puts the remembered limits on the panel. form (and settings,
    /// when given) must outlive this object.
    LimitsControl(TForm1& form, QMenu& menu, PanelSettings* settings);
    ~LimitsControl() override;

    LimitsControl(const LimitsControl&) = delete;
    LimitsControl& operator=(const LimitsControl&) = delete;

    /// Shows the limits window (made on first use) with the panel's limits.
    void showWindow();
    QWidget* window() const noexcept { return m_window.data(); }
    /// The box that told the last trip, while it is open.
    QMessageBox* tripBox() const noexcept { return m_tripBox.data(); }

private:
    void panelEvent(const PanelEvent& event) override;
    void load();
    void apply();
    void refresh();

    TForm1& m_form;
    PanelSettings* m_settings;
    QPointer<QWidget> m_window;
    QPointer<QMessageBox> m_tripBox;
    QCheckBox* m_voltageOn = nullptr;
    QDoubleSpinBox* m_voltageLevel = nullptr;
    QCheckBox* m_currentOn = nullptr;
    QDoubleSpinBox* m_currentLevel = nullptr;
    QSpinBox* m_tripReadings = nullptr;
    QLabel* m_state = nullptr;
    std::optional<ReadingDigits> m_lastReading;
};

}  // namespace korvand
