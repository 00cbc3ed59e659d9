/*
 * Moves a running panel to another port from a menu action and keeps a PortMemory subscribed for
 * the port in use. choosePort repeats the box and changePort until a port opens or the operator
 * cancels; after a move, rememberWhenItReads subscribes a new memory under the panel's current
 * port name.
 */
#include "port_switch.h"

#include <QAction>
#include <QMenu>
#include <utility>

#include "Unit1.h"
#include "placement.h"
#include "port_error.h"

namespace korvand {

PortSwitch::PortSwitch(TForm1& form, QMenu& menu, PanelSettings* settings,
                       PortChooser::PortLister lister)
    : m_form(form), m_menu(menu), m_settings(settings), m_lister(std::move(lister)) {
    m_action = m_menu.addAction(tr("Port…"), this, [this] { choosePort(); });
    rememberWhenItReads();
}

PortSwitch::~PortSwitch() {
    // The form outlives this object but m_memory does not, so it must leave the panel first.
    if (m_memory) m_form.panel().unsubscribe(*m_memory);
    m_menu.removeAction(m_action);
    delete m_action;
}

void PortSwitch::rememberWhenItReads() {
    if (!m_settings) return;
    // emplace destroys the old memory, so it is unsubscribed while it still exists.
    if (m_memory) m_form.panel().unsubscribe(*m_memory);
    m_memory.emplace(*m_settings, QString::fromStdString(m_form.panel().portName()));
    m_form.panel().subscribe(*m_memory);
}

void PortSwitch::choosePort() {
    PortChooser chooser(m_lister, &m_form);
    chooser.setWindowModality(Qt::ApplicationModal);
    PlaceBesideWhenShown(chooser, m_form);
    m_chooser = &chooser;
    chooser.showCurrent(QString::fromStdString(m_form.panel().portName()));
    for (;;) {
        chooser.exec();
        if (chooser.answer() == PortChooser::Answer::Quit) break;
        std::optional<OpenError> failure;
        bool moved = false;
        // OpenError is caught inside guarded() so that its reason returns to this box; other
        // exceptions are left to guarded().
        m_form.guarded([&] {
            try {
                m_form.panel().changePort(chooser.port().toStdString());
                moved = true;
            } catch (const OpenError& error) {
                failure = error;
            }
        });
        if (!failure) {
            // Moved, or moved and lost at once (shown in the error box): the panel is on the new
            // port either way, and remembers it once it reads.
            if (moved || m_form.panel().portName() == chooser.port().toStdString()) {
                rememberWhenItReads();
            }
            break;
        }
        chooser.showFailure(*failure);
    }
    m_chooser = nullptr;
}

}  // namespace korvand
