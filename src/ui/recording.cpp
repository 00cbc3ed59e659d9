#include "recording.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QShortcut>
#include <string>

#include "Unit1.h"
#include "placement.h"
#include "settings.h"

namespace korvand {

namespace {

// Right-clicking an operator's control is about that control, never the window's menu.
bool IsControl(const QWidget* widget) {
    return qobject_cast<const QAbstractButton*>(widget) != nullptr ||
           qobject_cast<const QAbstractSlider*>(widget) != nullptr ||
           qobject_cast<const QLineEdit*>(widget) != nullptr;
}

// The log's failures in the window's language: the log itself words them in English, "<what>
// "<file>": <reason>", for its own errors and any other program's.
const char* const LogFailures[] = {
    QT_TRANSLATE_NOOP("korvand::Recording", "Cannot open log file"),
    QT_TRANSLATE_NOOP("korvand::Recording", "Cannot write log file"),
};

QString LogFailureShown(const std::string& text) {
    const QString shown = QString::fromStdString(text);
    for (const char* what : LogFailures) {
        const QString english = QLatin1String(what);
        if (shown.startsWith(english + QLatin1Char(' '))) {
            return Recording::tr(what) + shown.mid(english.size());
        }
    }
    return shown;
}

std::filesystem::path FilePath(const QString& name) {
    const QByteArray utf8 = name.toUtf8();
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

}  // namespace

QString DefaultLogPath(const QString& folder, const QDateTime& now) {
    return QDir(folder).filePath(
        now.toString(QStringLiteral("'korvand-'yyyyMMdd'-'HHmmss'.csv'")));
}

Recording::Recording(TForm1& form, PanelSettings* settings) : m_form(form), m_settings(settings) {
    m_menu = std::make_unique<QMenu>();
    m_menu->setObjectName(QStringLiteral("RecordingMenu"));
    QAction* trend = m_menu->addAction(tr("Trend…"), this, [this] { showTrend(); });
    trend->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_T));
    m_menu->addAction(tr("Log to file…"), this, [this] { chooseLogFile(); });
    m_stopAction = m_menu->addAction(tr("Stop logging"), this, [this] { stopLog(); });
    m_stopAction->setEnabled(false);
    // Logging also starts and stops from elsewhere: --log at start, the window closing.
    connect(m_menu.get(), &QMenu::aboutToShow, this,
            [this] { m_stopAction->setEnabled(isLogging()); });

    m_shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_T), &m_form);
    connect(m_shortcut, &QShortcut::activated, this, [this] { showTrend(); });

    // The log's writer reports from its own thread; the reports are handled on this one.
    m_reports = new QtUiQueue({}, this);
    // Right clicks on the background reach the window after its children have passed them up.
    m_form.installEventFilter(this);
    // The model before the trend window, which draws from it.
    m_form.panel().subscribe(m_trend);
    m_form.panel().subscribe(m_log);
}

Recording::~Recording() {
    Panel& panel = m_form.panel();
    panel.unsubscribe(m_trend);
    panel.unsubscribe(m_log);
    if (m_trendWindow) {
        panel.unsubscribe(*m_trendWindow);
        m_trendWindow->removeEventFilter(this);
        if (m_trendWindow->isVisible()) rememberTrend();
    }
    m_form.removeEventFilter(this);
    delete m_shortcut;
    delete m_trendWindow.data();
    delete m_failureBox.data();
}

void Recording::showTrend() {
    if (!m_trendWindow) {
        // A window of its own, not the main window's child: it stays out of the main window's
        // layout, and closing the main window still ends the program.
        m_trendWindow = new TrendWindow(m_trend);
        m_trendWindow->setObjectName(QStringLiteral("Trend"));
        m_trendWindow->setAttribute(Qt::WA_QuitOnClose, false);
        m_trendWindow->setWindowIcon(m_form.windowIcon());
        if (m_settings) {
            if (const auto span = m_settings->trendSpan()) m_trendWindow->setSpan(*span);
            // Corrected below like any place the window had, should the screens have changed.
            if (const auto place = m_settings->trendGeometry()) {
                m_trendWindow->move(place->topLeft());
                m_trendWindow->resize(place->size());
            }
        }
        m_trendWindow->installEventFilter(this);
        m_form.panel().subscribe(*m_trendWindow);
    }
    if (!m_trendWindow->isVisible()) PlaceBesideMainWindow(*m_trendWindow, m_form);
    m_trendWindow->show();
    m_trendWindow->raise();
    m_trendWindow->activateWindow();
}

void Recording::rememberTrend() {
    if (!m_settings || !m_trendWindow) return;
    // The outer frame's corner, as the window is moved and placed.
    m_settings->setTrend(QRect(m_trendWindow->pos(), m_trendWindow->size()),
                         m_trendWindow->span());
}

void Recording::chooseLogFile() {
    QString folder = m_settings ? m_settings->logFolder() : QString();
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) folder = QDir::homePath();
    QFileDialog dialog(&m_form, tr("Log to file"),
                       DefaultLogPath(folder, QDateTime::currentDateTime()),
                       tr("CSV files (*.csv);;All files (*)"));
    dialog.setObjectName(QStringLiteral("LogFileDialog"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    // An existing file is appended to, never replaced, so there is nothing to confirm.
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    PlaceBesideWhenShown(dialog, m_form);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
    const QString name = dialog.selectedFiles().constFirst();
    if (name.isEmpty()) return;
    if (m_settings) m_settings->setLogFolder(QFileInfo(name).absolutePath());
    startLog(FilePath(name));
}

bool Recording::startLog(const std::filesystem::path& path) {
    const unsigned generation = m_generation + 1;
    m_log.setReporter([this, generation, reports = m_reports](const LogReport& report) {
        reports->post([this, generation, report] { logReport(generation, report); });
    });
    const std::filesystem::path before = m_log.path();
    bool opened = false;
    LogLeft left;
    QString failure;
    m_form.guarded([&] {
        try {
            left = m_log.open(path);
            opened = true;
        } catch (const LogError& error) {
            failure = LogFailureShown(error.what());
        }
    });
    if (!failure.isEmpty()) showErrorBox(failure);
    if (!opened) return false;
    m_generation = generation;
    closeFailureBox();
    showUnwritten(left, before);
    return true;
}

void Recording::stopLog() {
    if (!m_log.isOpen()) return;
    const LogLeft left = m_log.close();
    closeFailureBox();
    showUnwritten(left, m_log.path());
}

void Recording::logReport(unsigned generation, const LogReport& report) {
    if (generation != m_generation || !m_log.isOpen()) return;
    if (report.kind == LogReport::Kind::Resumed) {
        closeFailureBox();
        return;
    }
    if (m_failureBox) return;
    const QString message = tr("%1. The rows are kept and written once the file can be written")
                                .arg(LogFailureShown(LogFailureText("Cannot write log file",
                                                                    m_log.path(), report.reason)));
    // Not modal and without a loop of its own: the panel and the operator carry on meanwhile.
    auto* box = new QMessageBox(QMessageBox::Warning,
                                ApplicationTitle(QCoreApplication::applicationFilePath()),
                                ErrorBoxText(message), QMessageBox::Ok, &m_form);
    box->setObjectName(QStringLiteral("LogFailureBox"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    PlaceBesideWhenShown(*box, m_form);
    m_failureBox = box;
    box->show();
}

void Recording::closeFailureBox() {
    // Deleted once closed; forgotten at once.
    if (m_failureBox) m_failureBox->close();
    m_failureBox = nullptr;
}

void Recording::showUnwritten(const LogLeft& left, const std::filesystem::path& path) {
    if (left.unwritten == 0) return;
    // The file's name and the system's reason as the log words them, after the count.
    const std::string where = LogFailureText("", path, left.reason);
    QString message = tr("%n rows could not be written to the log file", nullptr,
                         static_cast<int>(left.unwritten)) +
                      QString::fromStdString(where);
    if (left.dropped > 0) {
        message +=
            tr(" (%n of them were dropped while kept)", nullptr, static_cast<int>(left.dropped));
    }
    showErrorBox(message);
}

void Recording::showErrorBox(const QString& message) {
    // The window's own error box, beside the window rather than over its controls.
    QMessageBox box(QMessageBox::Critical,
                    ApplicationTitle(QCoreApplication::applicationFilePath()),
                    ErrorBoxText(message), QMessageBox::Ok, &m_form);
    box.setWindowModality(Qt::ApplicationModal);
    PlaceBesideWhenShown(box, m_form);
    box.exec();
}

bool Recording::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_trendWindow.data() && event->type() == QEvent::Hide) {
        rememberTrend();
        return false;
    }
    if (watched == &m_form && event->type() == QEvent::Close) {
        // While the window is still there to own the box about rows that could not be written;
        // once it is gone the program ends.
        stopLog();
        return false;
    }
    if (watched != &m_form || event->type() != QEvent::ContextMenu) {
        return QObject::eventFilter(watched, event);
    }
    auto* request = static_cast<QContextMenuEvent*>(event);
    if (request->reason() == QContextMenuEvent::Mouse) {
        for (const QWidget* under = m_form.childAt(request->pos()); under != nullptr;
             under = under->parentWidget()) {
            if (IsControl(under)) return false;
        }
    }
    m_menu->popup(request->globalPos());
    return true;
}

}  // namespace korvand
