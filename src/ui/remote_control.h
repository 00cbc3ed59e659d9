#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <string>

#include "scpi_server.h"

class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QWidget;

namespace korvand {

class TForm1;

/// Remote control of the main window's panel: the SCPI server, the context menu's
/// "Remote control…" and its window, which starts and stops serving and shows the address and
/// the clients. Every remote change reaches the window through the panel, as the operator's do.
class RemoteControl final : public QObject {
    Q_OBJECT

public:
    /// Adds "Remote control…" to menu. form, and programs when given, must outlive this object.
    RemoteControl(TForm1& form, QMenu& menu, scpi::Scale scale, std::string version,
                  scpi::Programs* programs = nullptr);
    ~RemoteControl() override;

    RemoteControl(const RemoteControl&) = delete;
    RemoteControl& operator=(const RemoteControl&) = delete;

    /// Serves at where; false with the reason in error.
    bool start(const ListenAddress& where, QString& error);
    /// Stops serving; the clients are closed.
    void stop();
    /// Shows the remote control window (made on first use) and brings it to front.
    void showWindow();

    ScpiServer& server() noexcept { return m_server; }
    /// The remote control window, once made.
    QWidget* window() const noexcept { return m_window.data(); }

private:
    void toggle();
    void refresh();

    TForm1& m_form;
    ScpiServer m_server;
    QString m_lastAddress = QStringLiteral("127.0.0.1:5025");
    QPointer<QWidget> m_window;
    QLabel* m_state = nullptr;
    QLineEdit* m_address = nullptr;
    QPushButton* m_toggle = nullptr;
    QLabel* m_failure = nullptr;
};

}  // namespace korvand
