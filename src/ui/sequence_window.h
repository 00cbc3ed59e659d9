#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <optional>
#include <vector>

#include "sequence_step.h"

class QCheckBox;
class QLabel;
class QMenu;
class QPushButton;
class QSpinBox;
class QTableWidget;
class QTimer;
class QWidget;

namespace korvand {

class SequenceHost;
class TForm1;

/// "Sequence…" in the context menu: a window with the steps as an editable table, loaded from
/// and saved to a sequence file, and Start, Pause and Stop. While a sequence runs it shows the
/// step under way, the time left in it and the repeat; when the operator's hand pauses it, the
/// window comes up and says so.
class SequenceWindow final : public QObject {
    Q_OBJECT

public:
    /// Adds "Sequence…" to menu. form and host must outlive this object.
    SequenceWindow(TForm1& form, QMenu& menu, SequenceHost& host);
    ~SequenceWindow() override;

    SequenceWindow(const SequenceWindow&) = delete;
    SequenceWindow& operator=(const SequenceWindow&) = delete;

    /// Shows the window (made on first use) and brings it to front.
    void showWindow();
    QWidget* window() const noexcept { return m_window.data(); }

    /// Puts steps into the table, replacing what it held.
    void setSteps(const std::vector<SequenceStep>& steps);
    /// Loads a sequence file into the table; false with the reason shown when it cannot.
    bool loadFile(const QString& path);
    /// Saves the table to a sequence file; false with the reason shown when it cannot.
    bool saveFile(const QString& path);
    /// Starts the table's steps; false with the reason shown when a row is wrong.
    bool start();

private:
    void build();
    void addRow(const SequenceStep& step);
    /// The table's steps, or nothing with the first bad row's reason shown.
    std::optional<std::vector<SequenceStep>> tableSteps();
    void pauseOrResume();
    void stop();
    void refresh();
    void sayProblem(const QString& text);
    /// A file to load (QFileDialog::AcceptOpen) or save, chosen beside the main window; empty
    /// when none was.
    QString chooseFile(int mode);

    TForm1& m_form;
    SequenceHost& m_host;
    QPointer<QWidget> m_window;
    QTableWidget* m_table = nullptr;
    QSpinBox* m_repeats = nullptr;
    QCheckBox* m_keepLast = nullptr;
    QPushButton* m_start = nullptr;
    QPushButton* m_pause = nullptr;
    QPushButton* m_stop = nullptr;
    QPushButton* m_load = nullptr;
    QPushButton* m_save = nullptr;
    QPushButton* m_add = nullptr;
    QPushButton* m_remove = nullptr;
    QLabel* m_status = nullptr;
    QLabel* m_problem = nullptr;
    QTimer* m_clock = nullptr;  // the time left, while a run is under way
    QString m_folder;           // where the last file was chosen
};

}  // namespace korvand
