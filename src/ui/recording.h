#pragma once

#include <QDateTime>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <filesystem>
#include <memory>

#include "panel_event.h"
#include "qt_ui_queue.h"
#include "reading_log.h"
#include "trend_model.h"
#include "trend_window.h"

class QAction;
class QMenu;
class QShortcut;

namespace korvand {

class PanelSettings;
class TForm1;

/// The log file the "Log to file…" dialog offers: korvand-YYYYMMDD-HHMMSS.csv (local time) in
/// folder.
QString DefaultLogPath(const QString& folder, const QDateTime& now);

/// The trend and the CSV log of the main window, kept apart from its layout: a context menu on
/// the window's background ("Trend…", "Log to file…", "Stop logging") and Ctrl+T. The trend
/// model, the log and the trend window each listen to the panel's events on their own: the model
/// records them whether or not the trend window is open, the log writes them while logging. When
/// the log file cannot be written, a box that does not hold up the panel says so while the rows
/// are kept, and closes by itself once they are written; rows that could not be written by the
/// time logging stops (or the window closes) are counted in an error box.
class Recording final : public QObject {
    Q_OBJECT

public:
    /// Listens to form's panel and adds the menu and the shortcut. form and settings (none: nothing
    /// is remembered) must outlive this object.
    explicit Recording(TForm1& form, PanelSettings* settings = nullptr);
    /// Stops listening, closes the log and the trend window.
    ~Recording() override;

    Recording(const Recording&) = delete;
    Recording& operator=(const Recording&) = delete;

    /// Shows the trend window and brings it to front. It opens beside the main window the first
    /// time (where it was last run, with its span, when the settings remember it), and where it
    /// was after, moved where that would hide the main window's controls or leave the screen.
    void showTrend();
    /// Asks for a file (DefaultLogPath offered in the folder chosen last, else the home folder)
    /// and logs to it; nothing when the dialog is cancelled.
    void chooseLogFile();
    /// Logs to path, appending when it exists; a file logged to before is closed once path is
    /// open. A file that cannot be opened is shown in the error box and leaves logging as it was;
    /// returns whether path is now logged to.
    bool startLog(const std::filesystem::path& path);
    /// Stops logging after one more try for rows still kept; those that could not be written are
    /// counted in the error box.
    void stopLog();
    /// True while the log is written.
    bool isLogging() const noexcept { return m_log.isOpen(); }

    /// The history the trend window draws.
    const TrendModel& trend() const noexcept { return m_trend; }
    /// The trend window, once made.
    TrendWindow* trendWindow() const noexcept { return m_trendWindow.data(); }
    /// The background's context menu.
    QMenu* menu() const noexcept { return m_menu.get(); }
    /// The box saying that the log file cannot be written, while it is open.
    QMessageBox* logFailureBox() const noexcept { return m_failureBox.data(); }
    /// The log, for what it holds.
    const ReadingLog& log() const noexcept { return m_log; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void logReport(unsigned generation, const LogReport& report);
    void closeFailureBox();
    void showUnwritten(const LogLeft& left, const std::filesystem::path& path);
    void showErrorBox(const QString& message);
    void rememberTrend();

    TForm1& m_form;
    PanelSettings* m_settings = nullptr;
    TrendModel m_trend;
    QtUiQueue* m_reports = nullptr;  // a child: outlives the log's writers, which post to it
    unsigned m_generation = 0;       // of the file logged to: reports of older files are stale
    QPointer<QMessageBox> m_failureBox;
    ReadingLog m_log;
    QPointer<TrendWindow> m_trendWindow;
    std::unique_ptr<QMenu> m_menu;
    QAction* m_stopAction = nullptr;
    QShortcut* m_shortcut = nullptr;
};

}  // namespace korvand
