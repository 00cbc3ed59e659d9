#pragma once

// "Port…" in the window's menu: the port chooser while the panel runs, and the memory of the
// port that works.

#include <QObject>
#include <QString>
#include <optional>

#include "port_chooser.h"
#include "settings.h"

class QAction;
class QMenu;

namespace korvand {

class TForm1;

/// Adds "Port…" to menu: the port chooser, offering the panel's port. A port chosen is opened
/// at once and the panel moves to it with the whole start-up (Panel::changePort); one that will
/// not open is shown in the same box with its reason, and the panel stays where it was until
/// another opens or the box is cancelled. With settings, the panel's port is remembered once it
/// gives its first valid reading, the one it started on and each chosen after.
class PortSwitch final : public QObject {
    Q_OBJECT

public:
    /// form, menu and settings (none: nothing remembered) must outlive this object.
    PortSwitch(TForm1& form, QMenu& menu, PanelSettings* settings,
               PortChooser::PortLister lister = DescribeSerialPorts);
    /// Stops listening to the panel and takes its action out of the menu.
    ~PortSwitch() override;

    PortSwitch(const PortSwitch&) = delete;
    PortSwitch& operator=(const PortSwitch&) = delete;

    /// Opens the chooser and waits for the operator, as the menu's action does.
    void choosePort();
    /// The chooser, while it is open.
    PortChooser* chooser() const noexcept { return m_chooser; }
    /// The menu's action.
    QAction* action() const noexcept { return m_action; }

private:
    void rememberWhenItReads();

    TForm1& m_form;
    QMenu& m_menu;
    PanelSettings* m_settings;
    PortChooser::PortLister m_lister;
    QAction* m_action = nullptr;
    PortChooser* m_chooser = nullptr;
    std::optional<PortMemory> m_memory;
};

}  // namespace korvand
