#pragma once

// The box that lets the operator choose a port when the one asked for will not open: at the
// start instead of the window, and from the window's menu while it runs.

#include <QDialog>
#include <QString>
#include <QStyle>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "panel.h"
#include "port.h"
#include "port_error.h"

class QComboBox;
class QLabel;
class QPushButton;

namespace korvand {

class TForm1;

/// The text a port is listed with: its name, then its description in brackets when it has one.
QString PortEntryText(const SerialPortEntry& entry);

/// The program's title, the stop icon and the advice on a failed open as plain text (the port,
/// the system's reason, what to do); under it the ports this machine has in an editable list,
/// and the buttons "Connect" (the port in the list), "Try again" (the port that failed) and
/// "Quit", the default: Return and Escape quit, as closing the box does.
class PortChooser final : public QDialog {
    Q_OBJECT

public:
    /// What the operator asked for.
    enum class Answer { Quit, Connect, TryAgain };

    /// Where the ports come from; DescribeSerialPorts() on the machine.
    using PortLister = std::function<std::vector<SerialPortEntry>()>;

    explicit PortChooser(PortLister lister = DescribeSerialPorts, QWidget* parent = nullptr);

    /// Shows why error's port would not open, lists the ports again and offers error's port
    /// (typed in when the list lacks it).
    void showFailure(const OpenError& error);
    /// For a panel that runs on port: says so, lists the ports and offers port. From then on the
    /// box cancels instead of quitting ("Cancel" in place of "Quit"), and "Try again" shows only
    /// after a failure.
    void showCurrent(const QString& port);

    /// The answer of the last exec(): Quit until a button says otherwise.
    Answer answer() const noexcept { return m_answer; }
    /// The port to open on Connect or Try again: the one in the list (a listed port's name, or
    /// what was typed, trimmed), or the port that failed.
    QString port() const;

    /// The advice shown.
    QString text() const;
    /// The list of ports.
    QComboBox* ports() const noexcept { return m_ports; }
    QPushButton* connectButton() const noexcept { return m_connect; }
    QPushButton* tryAgainButton() const noexcept { return m_tryAgain; }
    QPushButton* quitButton() const noexcept { return m_quit; }

    /// Opens the box and waits for the answer; Quit when it is closed any other way.
    int exec() override;

private:
    void answerWith(Answer answer);

    void setIcon(QStyle::StandardPixmap icon);

    PortLister m_lister;
    QLabel* m_icon = nullptr;
    QLabel* m_text = nullptr;
    QComboBox* m_ports = nullptr;
    QPushButton* m_connect = nullptr;
    QPushButton* m_tryAgain = nullptr;
    QPushButton* m_quit = nullptr;
    void listPorts(const QString& offered);

    QString m_failedPort;
    Answer m_answer = Answer::Quit;
};

/// Builds form from environment on environment.portName, the whole start-up included. While the
/// port will not open, a PortChooser (made at the first failure, from lister) says why, after
/// failed has been told, and the operator's answer decides: another port, the same again, or
/// Quit. Returns the port the form was built on, or nothing (form empty) when they quit.
std::optional<std::string> BuildOnChosenPort(
    std::optional<TForm1>& form, const PanelEnvironment& environment,
    const std::function<void(PortChooser&, const OpenError&)>& failed,
    const PortChooser::PortLister& lister = DescribeSerialPorts);

}  // namespace korvand
