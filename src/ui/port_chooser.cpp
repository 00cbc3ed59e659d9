/*
 * Asks the operator for a serial port and keeps building the panel until a port opens or they
 * quit. BuildOnChosenPort drives the loop: an OpenError goes to showFailure, which sets the advice
 * and refills the list, exec() waits, and port() turns the answer into the next name to try. The
 * buttons record their answer before they close the box, so answer() and port() are read after
 * exec() returns. showCurrent prepares the same box for a panel that is already connected.
 */
#include "port_chooser.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <memory>
#include <utility>

#include "Unit1.h"
#include "open_advice.h"
#include "open_advice_text.h"
#include "port_name.h"

namespace korvand {

// The name "COM3" with the description "USB Serial" gives "COM3 (USB Serial)". This text is for
// display, so listPorts stores the bare name beside it as item data.
QString PortEntryText(const SerialPortEntry& entry) {
    QString text = QString::fromStdString(entry.name);
    if (!entry.description.empty()) {
        text += QStringLiteral(" (") + QString::fromStdString(entry.description) + QLatin1Char(')');
    }
    return text;
}

PortChooser::PortChooser(PortLister lister, QWidget* parent)
    : QDialog(parent), m_lister(std::move(lister)) {
    setObjectName(QStringLiteral("PortChooser"));
    setWindowTitle(ApplicationTitle(QCoreApplication::applicationFilePath()));

    m_icon = new QLabel(this);
    m_icon->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    setIcon(QStyle::SP_MessageBoxCritical);

    m_text = new QLabel(this);
    m_text->setObjectName(QStringLiteral("advice"));
    // Port and group names are shown as they are, never read as markup.
    m_text->setTextFormat(Qt::PlainText);
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse);

    m_ports = new QComboBox(this);
    m_ports->setObjectName(QStringLiteral("ports"));
    // A port the machine does not list (a pseudo-terminal, a COM port behind a driver that does
    // not register it) can still be typed in.
    m_ports->setEditable(true);
    // With the default policy, Return would add typed text as an item without a port name in its
    // data, and port() would then give an empty name.
    m_ports->setInsertPolicy(QComboBox::NoInsert);
    m_ports->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    auto* portLabel = new QLabel(tr("&Port:"), this);
    portLabel->setBuddy(m_ports);

    auto* buttons = new QDialogButtonBox(this);
    m_connect = buttons->addButton(tr("Connect"), QDialogButtonBox::AcceptRole);
    m_tryAgain = buttons->addButton(tr("Try again"), QDialogButtonBox::AcceptRole);
    m_quit = buttons->addButton(tr("Quit"), QDialogButtonBox::RejectRole);
    m_connect->setObjectName(QStringLiteral("connect"));
    m_tryAgain->setObjectName(QStringLiteral("tryAgain"));
    m_quit->setObjectName(QStringLiteral("quit"));
    // Return quits wherever the focus is: a focused button must not take the default over.
    for (QPushButton* button : {m_connect, m_tryAgain, m_quit}) button->setAutoDefault(false);
    m_quit->setDefault(true);
    // Connect and Try again share a role, so the button box's accepted() could not tell them
    // apart; each button reports its own answer.
    connect(m_connect, &QPushButton::clicked, this, [this] { answerWith(Answer::Connect); });
    connect(m_tryAgain, &QPushButton::clicked, this, [this] { answerWith(Answer::TryAgain); });
    connect(m_quit, &QPushButton::clicked, this, [this] { answerWith(Answer::Quit); });

    auto* layout = new QGridLayout(this);
    layout->addWidget(m_icon, 0, 0, 2, 1);
    layout->addWidget(m_text, 0, 1, 1, 2);
    layout->addWidget(portLabel, 1, 1);
    layout->addWidget(m_ports, 1, 2);
    layout->addWidget(buttons, 2, 0, 1, 3);
    layout->setColumnStretch(2, 1);
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

void PortChooser::setIcon(QStyle::StandardPixmap icon) {
    const int size = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
    m_icon->setPixmap(style()->standardIcon(icon, nullptr, this).pixmap(size, size));
}

void PortChooser::listPorts(const QString& offered) {
    m_ports->clear();
    for (const SerialPortEntry& entry : m_lister()) {
        m_ports->addItem(PortEntryText(entry), QString::fromStdString(entry.name));
    }
    // Searches the stored names, not the shown texts: "COM3" finds the entry shown as "COM3 (USB
    // Serial)".
    const int listed = m_ports->findData(offered);
    if (listed >= 0) {
        m_ports->setCurrentIndex(listed);
    } else {
        // Filling an empty list makes its first entry current. Clearing the index also clears the
        // edit field, so the offered name has to be written afterwards.
        m_ports->setCurrentIndex(-1);
        m_ports->setEditText(offered);
    }
}

void PortChooser::showFailure(const OpenError& error) {
    m_failedPort = QString::fromStdString(error.portName());
    m_text->setText(OpenAdviceShown(OpenFailureAdvice(error)));
    listPorts(m_failedPort);
    setIcon(QStyle::SP_MessageBoxCritical);
    m_tryAgain->setVisible(true);
    m_tryAgain->setToolTip(tr("Open %1 again").arg(m_failedPort));
}

void PortChooser::showCurrent(const QString& port) {
    m_failedPort.clear();
    m_text->setText(tr("The panel is connected to %1.\nChoose the port to connect to instead.")
                        .arg(QString::fromStdString(PortLabel(port.toStdString()))));
    listPorts(port);
    setIcon(QStyle::SP_MessageBoxQuestion);
    m_tryAgain->setVisible(false);
    m_quit->setText(tr("Cancel"));
}

QString PortChooser::port() const {
    if (m_answer == Answer::TryAgain) return m_failedPort;
    const int index = m_ports->currentIndex();
    // Typing over an entry can leave its index current, so the text decides. With "COM3 (USB
    // Serial)" untouched the result is "COM3"; overwritten with " COM7 " it is "COM7".
    if (index >= 0 && m_ports->currentText() == m_ports->itemText(index)) {
        return m_ports->itemData(index).toString();
    }
    return m_ports->currentText().trimmed();
}

QString PortChooser::text() const { return m_text->text(); }

int PortChooser::exec() {
    // The box is reused, and Escape or closing it bypasses answerWith; without this reset an
    // earlier Connect would still stand as the answer.
    m_answer = Answer::Quit;
    m_ports->setFocus();
    return QDialog::exec();
}

void PortChooser::answerWith(Answer answer) {
    m_answer = answer;
    if (answer == Answer::Quit) {
        reject();
    } else {
        accept();
    }
}

std::optional<std::string> BuildOnChosenPort(
    std::optional<TForm1>& form, const PanelEnvironment& environment,
    const std::function<void(PortChooser&, const OpenError&)>& failed,
    const PortChooser::PortLister& lister) {
    std::unique_ptr<PortChooser> chooser;
    std::string port = environment.portName;
    for (;;) {
        try {
            // The attempt is moved into the form, so each round needs a fresh copy of environment
            // with just the port replaced.
            PanelEnvironment attempt = environment;
            attempt.portName = port;
            // If the constructor throws, emplace leaves form empty, which is the state the Quit
            // return relies on. Exceptions other than OpenError pass on to the caller.
            form.emplace(std::move(attempt));
            return port;
        } catch (const OpenError& error) {
            if (!chooser) chooser = std::make_unique<PortChooser>(lister);
            chooser->showFailure(error);
            // Told after showFailure, so the callback finds the box already filled in, and before
            // exec() blocks.
            if (failed) failed(*chooser, error);
            chooser->exec();
            if (chooser->answer() == PortChooser::Answer::Quit) return std::nullopt;
            port = chooser->port().toStdString();
        }
    }
}

}  // namespace korvand
