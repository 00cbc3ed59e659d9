/*
 * Carries the voltage and current limits between the command line, the settings, the limits window
 * and the panel, and tells the user about trips. The panel holds the limits in force: load()
 * copies them into the window's controls, and apply() copies the controls back to the panel and
 * then to the settings. Trips come the other way, through panelEvent(), which updates the window's
 * state line and shows a message box. The object listens to the panel from the end of its
 * construction to the start of its destruction, so the form and its panel must exist throughout.
 */
#include "limits_control.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <QWidget>
#include <stdexcept>
#include <string>

#include "Unit1.h"
#include "panel.h"
#include "placement.h"
#include "reading_value.h"

namespace korvand {

namespace {

double LevelOption(const char* name, const QString& given) {
    bool ok = false;
    const double level = given.trimmed().toDouble(&ok);
    if (!ok || !(level >= 0.0 && level <= LimitGuard::MaxLevel)) {
        throw std::invalid_argument(
            LimitsControl::tr("the value of %1 \"%2\" is not a number from 0 to 999.9")
                .arg(QLatin1String(name), given)
                .toStdString());
    }
    return level;
}

// The box itself keeps the level in range, so apply() reads it without a further check. With one
// decimal, a value of 12.34 set on it becomes 12.3. The parent owns the box.
QDoubleSpinBox* LevelBox(QWidget* parent, const QString& name, const QString& unit) {
    auto* box = new QDoubleSpinBox(parent);
    box->setObjectName(name);
    box->setRange(0.0, LimitGuard::MaxLevel);
    box->setDecimals(1);
    box->setSingleStep(0.1);
    box->setSuffix(QStringLiteral(" ") + unit);
    return box;
}

}  // namespace

// Options are taken in order, each checked just before it is set: with a good --ovp and a bad
// --ocp, the voltage limit is already on the panel when the exception leaves. The constructor of
// LimitsControl writes the same panel limits from the settings, so whichever runs last decides.
void ApplyLimitOptions(Panel& panel, const LimitOptions& options) {
    if (options.ovp) panel.setLimit(LimitKind::Voltage, {true, LevelOption("--ovp", *options.ovp)});
    if (options.ocp) panel.setLimit(LimitKind::Current, {true, LevelOption("--ocp", *options.ocp)});
    if (options.tripReadings) {
        bool ok = false;
        const int readings = options.tripReadings->trimmed().toInt(&ok);
        // toInt refuses a fraction such as "2.5" through ok, while a whole number such as "0"
        // parses and is stopped by the range test.
        if (!ok || readings < LimitGuard::MinTripReadings || readings > LimitGuard::MaxTripReadings) {
            throw std::invalid_argument(
                LimitsControl::tr("the value of --trip-readings \"%1\" is not a whole number "
                                  "from 1 to 10")
                    .arg(*options.tripReadings)
                    .toStdString());
        }
        panel.setTripReadings(readings);
    }
}

LimitsControl::LimitsControl(TForm1& form, QMenu& menu, PanelSettings* settings)
    : m_form(form), m_settings(settings) {
    QAction* item = menu.addAction(tr("Limits…"), this, [this] { showWindow(); });
    item->setObjectName(QStringLiteral("LimitsAction"));
    // Without settings, or with none remembered, the panel keeps the limits it already has.
    if (m_settings) {
        if (const std::optional<PanelSettings::Limits> limits = m_settings->limits()) {
            Panel& panel = m_form.panel();
            panel.setLimit(LimitKind::Voltage, limits->voltage);
            panel.setLimit(LimitKind::Current, limits->current);
            panel.setTripReadings(limits->tripReadings);
        }
    }
    // Subscribing comes last, so putting the remembered limits on the panel above cannot call
    // panelEvent() on this object.
    m_form.panel().subscribe(*this);
}

LimitsControl::~LimitsControl() {
    // Unsubscribing first keeps an event from reaching the object while its windows go. Both
    // windows are made without a parent, so they are deleted here; a box that was already closed
    // has left its QPointer null, and deleting null does nothing.
    m_form.panel().unsubscribe(*this);
    delete m_tripBox.data();
    delete m_window.data();
}

void LimitsControl::panelEvent(const PanelEvent& event) {
    // The reading is kept because the text for a later Limit event is made from it.
    if (event.kind == PanelEventKind::Reading) m_lastReading = event.reading;
    if (event.kind == PanelEventKind::Output) refresh();
    if (event.kind != PanelEventKind::Limit) return;
    refresh();
    // One box tells the latest trip; a later one replaces its text rather than stacking boxes.
    if (m_tripBox.isNull()) {
        auto* box = new QMessageBox(QMessageBox::Warning, tr("Limit tripped"), QString(),
                                    QMessageBox::Ok);
        box->setObjectName(QStringLiteral("LimitTripBox"));
        // Closing the box deletes it and clears m_tripBox, so the next trip builds a new one.
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setModal(false);
        box->setTextFormat(Qt::PlainText);
        m_tripBox = box;
    }
    const Panel& panel = m_form.panel();
    // The panel is asked which limit tripped, not the event. When both have, the box names the
    // voltage, while the state line in refresh() names both.
    const bool voltage = panel.tripped(LimitKind::Voltage);
    const ReadingRow row = voltage ? ReadingRow::Voltage : ReadingRow::Current;
    const std::optional<int> tenths = m_lastReading ? RowTenths(*m_lastReading, row) : std::nullopt;
    // Numbers as the operator's system writes them (a decimal comma in Russian).
    const QLocale numbers;
    // Dividing by 10.0 keeps the fraction: 123 tenths give 12.3. A question mark stands in when no
    // reading has come yet or its row gives no number.
    const QString measured = tenths ? numbers.toString(*tenths / 10.0) : QStringLiteral("?");
    const QString level =
        numbers.toString(panel.limit(voltage ? LimitKind::Voltage : LimitKind::Current).level);
    m_tripBox->setText(voltage ? tr("The voltage limit tripped: %1 V measured, limit %2 V.")
                                     .arg(measured, level)
                               : tr("The current limit tripped: %1 A measured, limit %2 A.")
                                     .arg(measured, level));
    m_tripBox->setInformativeText(
        tr("The output was switched off. It stays off until someone switches it on."));
    // The size is fitted to the new text before the placing below, which works from the box's
    // size. A box already on screen is not placed again, so it stays where the user moved it.
    m_tripBox->adjustSize();
    if (!m_tripBox->isVisible()) PlaceBesideMainWindow(*m_tripBox, m_form);
    m_tripBox->show();
    m_tripBox->raise();
}

void LimitsControl::showWindow() {
    // The window is built once. Closing it only hides it, so the control pointers set here stay
    // usable for load(), apply() and refresh() afterwards.
    if (m_window.isNull()) {
        auto* window = new QWidget(nullptr, Qt::Window);
        window->setObjectName(QStringLiteral("LimitsWindow"));
        window->setWindowTitle(tr("Limits"));
        m_voltageOn = new QCheckBox(tr("Switch the output off over"), window);
        m_voltageOn->setObjectName(QStringLiteral("VoltageLimitOn"));
        m_voltageLevel = LevelBox(window, QStringLiteral("VoltageLimit"), QStringLiteral("V"));
        m_currentOn = new QCheckBox(tr("Switch the output off over"), window);
        m_currentOn->setObjectName(QStringLiteral("CurrentLimitOn"));
        m_currentLevel = LevelBox(window, QStringLiteral("CurrentLimit"), QStringLiteral("A"));
        m_tripReadings = new QSpinBox(window);
        m_tripReadings->setObjectName(QStringLiteral("TripReadings"));
        m_tripReadings->setRange(LimitGuard::MinTripReadings, LimitGuard::MaxTripReadings);
        m_state = new QLabel(window);
        m_state->setObjectName(QStringLiteral("LimitsState"));
        m_state->setWordWrap(true);
        auto* grid = new QGridLayout;
        grid->addWidget(new QLabel(tr("Voltage:"), window), 0, 0);
        grid->addWidget(m_voltageOn, 0, 1);
        grid->addWidget(m_voltageLevel, 0, 2);
        grid->addWidget(new QLabel(tr("Current:"), window), 1, 0);
        grid->addWidget(m_currentOn, 1, 1);
        grid->addWidget(m_currentLevel, 1, 2);
        grid->addWidget(new QLabel(tr("Trip after readings in a row:"), window), 2, 0, 1, 2);
        grid->addWidget(m_tripReadings, 2, 2);
        auto* buttons = new QDialogButtonBox(
            QDialogButtonBox::Apply | QDialogButtonBox::Reset | QDialogButtonBox::Close, window);
        buttons->button(QDialogButtonBox::Apply)->setObjectName(QStringLiteral("LimitsApply"));
        buttons->button(QDialogButtonBox::Apply)->setText(tr("Apply"));
        buttons->button(QDialogButtonBox::Reset)->setObjectName(QStringLiteral("LimitsClear"));
        buttons->button(QDialogButtonBox::Reset)->setText(tr("Clear trip"));
        buttons->button(QDialogButtonBox::Close)->setText(tr("Close"));
        connect(buttons->button(QDialogButtonBox::Apply), &QPushButton::clicked, this,
                &LimitsControl::apply);
        // Both trips are cleared together, and the limits themselves are left as they are. The
        // state line is then read again from the panel.
        connect(buttons->button(QDialogButtonBox::Reset), &QPushButton::clicked, this, [this] {
            m_form.panel().clearTrip(LimitKind::Voltage);
            m_form.panel().clearTrip(LimitKind::Current);
            refresh();
        });
        connect(buttons->button(QDialogButtonBox::Close), &QPushButton::clicked, window,
                &QWidget::close);
        auto* layout = new QVBoxLayout(window);
        layout->addLayout(grid);
        layout->addWidget(m_state);
        layout->addWidget(buttons);
        m_window = window;
    }
    // Loading on each opening, not just the first, shows limits set elsewhere in the meantime and
    // drops edits that were never applied.
    load();
    if (!m_window->isVisible()) PlaceBesideMainWindow(*m_window, m_form);
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

// Needs the controls that showWindow() builds, so it is called only after them. It overwrites
// whatever is typed in the window.
void LimitsControl::load() {
    const Panel& panel = m_form.panel();
    const LimitSetting voltage = panel.limit(LimitKind::Voltage);
    const LimitSetting current = panel.limit(LimitKind::Current);
    m_voltageOn->setChecked(voltage.enabled);
    m_voltageLevel->setValue(voltage.level);
    m_currentOn->setChecked(current.enabled);
    m_currentLevel->setValue(current.level);
    m_tripReadings->setValue(panel.tripReadings());
    refresh();
}

// Reads all the controls into one structure first, so that the panel and the settings get the same
// values. A limit that is switched off still passes on its level, which is therefore there when it
// is switched on again.
void LimitsControl::apply() {
    PanelSettings::Limits limits;
    limits.voltage = {m_voltageOn->isChecked(), m_voltageLevel->value()};
    limits.current = {m_currentOn->isChecked(), m_currentLevel->value()};
    limits.tripReadings = m_tripReadings->value();
    Panel& panel = m_form.panel();
    panel.setLimit(LimitKind::Voltage, limits.voltage);
    panel.setLimit(LimitKind::Current, limits.current);
    panel.setTripReadings(limits.tripReadings);
    // Without settings the new limits reach the panel but are not remembered.
    if (m_settings) m_settings->setLimits(limits);
    refresh();
}

void LimitsControl::refresh() {
    // Events can come before the window was ever opened, when there is no label to write to.
    if (m_state == nullptr) return;
    const Panel& panel = m_form.panel();
    const bool voltage = panel.tripped(LimitKind::Voltage);
    const bool current = panel.tripped(LimitKind::Current);
    // The case of both is tested first, since the next branch would name only the voltage for it.
    if (voltage && current) {
        m_state->setText(tr("Both limits tripped: the output stays off until switched on."));
    } else if (voltage || current) {
        m_state->setText(voltage ? tr("The voltage limit tripped: the output stays off until "
                                      "switched on.")
                                 : tr("The current limit tripped: the output stays off until "
                                      "switched on."));
    } else {
        m_state->setText(tr("No limit tripped."));
    }
}

}  // namespace korvand
