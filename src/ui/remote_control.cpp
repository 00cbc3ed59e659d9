/*
 * Puts a SCPI server for the main window's panel behind a menu entry and a small window that is
 * built on first use. Code and the window's button start and stop the same server, and the window
 * keeps no serving state of its own: the server's stateChanged leads to refresh, which rereads the
 * server and redraws the labels, field and button. The widget pointers are set while the window is
 * built, so refresh returns early without one.
 */
#include "remote_control.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>
#include <utility>

#include "Unit1.h"
#include "placement.h"

namespace korvand {

RemoteControl::RemoteControl(TForm1& form, QMenu& menu, scpi::Scale scale, std::string version,
                             scpi::Programs* programs)
    : m_form(form), m_server(form.panel(), scale, std::move(version), programs) {
    QAction* item = menu.addAction(tr("Remote control…"), this, [this] { showWindow(); });
    item->setObjectName(QStringLiteral("RemoteControlAction"));
    connect(&m_server, &ScpiServer::stateChanged, this, &RemoteControl::refresh);
}

// The server closes while the whole object still stands, since a stateChanged raised by closing
// runs refresh. Members are destroyed in reverse order, so m_server's own destructor comes after
// m_window is gone. The window has no parent and is deleted here.
RemoteControl::~RemoteControl() {
    m_server.close();
    delete m_window.data();
}

bool RemoteControl::start(const ListenAddress& where, QString& error) {
    if (!m_server.listen(where, error)) return false;
    // Taken from the server, not from the request, and only after success, so a window built later
    // offers the last address that was served.
    m_lastAddress = m_server.address();
    return true;
}

void RemoteControl::stop() { m_server.close(); }

void RemoteControl::showWindow() {
    if (m_window.isNull()) {
        auto* window = new QWidget(nullptr, Qt::Window);
        window->setObjectName(QStringLiteral("RemoteControlWindow"));
        window->setWindowTitle(tr("Remote control"));
        m_state = new QLabel(window);
        m_state->setObjectName(QStringLiteral("RemoteState"));
        m_address = new QLineEdit(m_lastAddress, window);
        m_address->setObjectName(QStringLiteral("RemoteAddress"));
        m_address->setToolTip(tr("[ADDR:]PORT, 127.0.0.1:5025 when left out"));
        m_toggle = new QPushButton(window);
        m_toggle->setObjectName(QStringLiteral("RemoteToggle"));
        m_failure = new QLabel(window);
        m_failure->setObjectName(QStringLiteral("RemoteFailure"));
        m_failure->setWordWrap(true);
        m_failure->setStyleSheet(QStringLiteral("color: #b00000"));
        auto* note = new QLabel(
            tr("SCPI has no authentication: anyone who reaches the address drives the device. "
               "Serve beyond 127.0.0.1 only on a network you trust."),
            window);
        note->setWordWrap(true);
        auto* row = new QHBoxLayout;
        row->addWidget(m_address, 1);
        row->addWidget(m_toggle);
        auto* layout = new QVBoxLayout(window);
        layout->addWidget(m_state);
        layout->addLayout(row);
        layout->addWidget(m_failure);
        layout->addWidget(note);
        connect(m_toggle, &QPushButton::clicked, this, &RemoteControl::toggle);
        connect(m_address, &QLineEdit::returnPressed, this, [this] {
            if (!m_server.isListening()) toggle();
        });
        window->resize(420, window->sizeHint().height());
        // Set before refresh, which returns at once while m_window is null.
        m_window = window;
        refresh();
    }
    if (!m_window->isVisible()) PlaceBesideMainWindow(*m_window, m_form);
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

void RemoteControl::toggle() {
    if (m_server.isListening()) {
        stop();
        return;
    }
    ListenAddress where;
    QString error;
    // start runs only when the text parses, and whichever of the two fails leaves its reason in
    // error.
    if (!ParseListenAddress(m_address->text(), where, error) || !start(where, error)) {
        m_failure->setText(tr("Cannot serve at %1: %2").arg(m_address->text(), error));
        m_failure->show();
        return;
    }
    m_failure->clear();
    m_failure->hide();
}

void RemoteControl::refresh() {
    if (m_window.isNull()) return;
    const bool serving = m_server.isListening();
    if (serving) {
        m_state->setText(tr("Serving SCPI at %1, %2 of %3 clients connected")
                             .arg(m_server.address())
                             .arg(m_server.clientCount())
                             .arg(ScpiServer::MaxClients));
        // The field is left as it is after a stop, so Start serves at the same address again
        // unless it is edited.
        m_address->setText(m_server.address());
    } else {
        m_state->setText(tr("Not serving"));
    }
    m_address->setEnabled(!serving);
    m_toggle->setText(serving ? tr("Stop") : tr("Start"));
    if (m_failure->text().isEmpty()) m_failure->hide();
}

}  // namespace korvand
