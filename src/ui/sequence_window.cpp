/*
 * Lets the operator edit, load, save and run a list of output steps in a window that is built on
 * first need. The table's text is the only copy of the steps kept here: start and saveFile turn it
 * into sequence-file text and let the file's parser check it, and loadFile parses a file before
 * filling the table. Runs belong to the host's runner, and commands reach it inside the host's
 * guarded call. refresh then draws the runner's status; it is called after commands, on the host's
 * changed signal and from a timer that ticks while the runner is not idle.
 */
#include "sequence_window.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <chrono>
#include <string>

#include "Unit1.h"
#include "placement.h"
#include "sequence_file.h"
#include "sequence_host.h"

namespace korvand {

namespace {

// Column order is the sequence file's: tableSteps joins the cells from left to right under
// SequenceHeader. The header labels in build and the texts in addRow have to keep the same order
// and count.
constexpr int Columns = 6;
const QColor RunningRow(200, 240, 200);

// "1:02:03" or "2:03".
QString LeftText(std::chrono::milliseconds left) {
    // Rounded up to whole seconds, so 0:00 appears only when nothing is left: 1 ms shows as 0:01,
    // and 59001 ms as 1:00.
    const long long seconds = (left.count() + 999) / 1000;
    const long long hours = seconds / 3600;
    // Minutes wrap at 60 and are padded to two digits only when hours stand before them: 3723 s
    // gives 1 hour, 62 % 60 = 2 and 3, shown as 1:02:03, while 123 s gives 2:03.
    const QString minutesSeconds = QStringLiteral("%1:%2")
                                       .arg(hours > 0 ? (seconds / 60) % 60 : seconds / 60,
                                            hours > 0 ? 2 : 1, 10, QLatin1Char('0'))
                                       .arg(seconds % 60, 2, 10, QLatin1Char('0'));
    return hours > 0 ? QString::number(hours) + QLatin1Char(':') + minutesSeconds : minutesSeconds;
}

// The engine's words for why a run ended or paused, in the operator's language.
QString Translated(const std::string& text) {
    // The macro only marks the words for translation; the lookup happens in the loop below.
    // Matching is exact, so an engine text that differs from its entry by one character is shown
    // untranslated.
    static const char* const Known[] = {
        QT_TRANSLATE_NOOP("korvand::SequenceWindow", "completed"),
        QT_TRANSLATE_NOOP("korvand::SequenceWindow", "stopped"),
        QT_TRANSLATE_NOOP("korvand::SequenceWindow", "tripped"),
        QT_TRANSLATE_NOOP("korvand::SequenceWindow", "link lost"),
        QT_TRANSLATE_NOOP("korvand::SequenceWindow", "failed"),
        QT_TRANSLATE_NOOP("korvand::SequenceWindow", "the operator took the controls"),
        QT_TRANSLATE_NOOP("korvand::SequenceWindow", "a remote client took the controls"),
    };
    for (const char* known : Known) {
        if (text == known) return QCoreApplication::translate("korvand::SequenceWindow", known);
    }
    return QString::fromStdString(text);
}

}  // namespace

SequenceWindow::SequenceWindow(TForm1& form, QMenu& menu, SequenceHost& host)
    : m_form(form), m_host(host) {
    QAction* item = menu.addAction(tr("Sequence…"), this, [this] { showWindow(); });
    item->setObjectName(QStringLiteral("SequenceAction"));
    // A pause with a reason builds and shows the window even if it was never opened. For other
    // changes refresh does nothing until a window exists.
    connect(&m_host, &SequenceHost::changed, this, [this] {
        const SequenceStatus status = m_host.runner().status(std::chrono::steady_clock::now());
        // The operator's hand paused it: the window comes up to say so.
        if (status.state == SequenceState::Paused && !status.pauseReason.empty()) showWindow();
        refresh();
    });
}

SequenceWindow::~SequenceWindow() { delete m_window.data(); }

// Makes the window without showing it, so steps can be set, loaded or started while it is hidden.
// The member pointers to its widgets are valid only as long as the window, and m_window is set
// last, once they all exist.
void SequenceWindow::build() {
    auto* window = new QWidget(nullptr, Qt::Window);
    window->setObjectName(QStringLiteral("SequenceWindow"));
    window->setWindowTitle(tr("Sequence"));
    m_table = new QTableWidget(0, Columns, window);
    m_table->setObjectName(QStringLiteral("SequenceTable"));
    m_table->setHorizontalHeaderLabels({tr("Voltage, V"), tr("Current, A"), tr("Output"),
                                        tr("Duration, s"), tr("Until"), tr("Ramp")});
    m_table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    m_table->setToolTip(tr("Output: on or off. Until: empty, or like current<0.1 or "
                           "voltage>13.8. Ramp: jump, or ramp from the step before."));
    m_add = new QPushButton(tr("Add step"), window);
    m_add->setObjectName(QStringLiteral("SequenceAdd"));
    m_remove = new QPushButton(tr("Remove step"), window);
    m_remove->setObjectName(QStringLiteral("SequenceRemove"));
    m_load = new QPushButton(tr("Load…"), window);
    m_load->setObjectName(QStringLiteral("SequenceLoad"));
    m_save = new QPushButton(tr("Save…"), window);
    m_save->setObjectName(QStringLiteral("SequenceSave"));
    m_repeats = new QSpinBox(window);
    m_repeats->setObjectName(QStringLiteral("SequenceRepeats"));
    m_repeats->setRange(0, 9999);
    m_repeats->setValue(1);
    // The special text replaces the minimum, 0, which also stands for endless repeats in the
    // runner's status.
    m_repeats->setSpecialValueText(tr("until stopped"));
    m_keepLast = new QCheckBox(tr("Keep the last step at the end"), window);
    m_keepLast->setObjectName(QStringLiteral("SequenceKeepLast"));
    m_start = new QPushButton(tr("Start"), window);
    m_start->setObjectName(QStringLiteral("SequenceStart"));
    m_pause = new QPushButton(tr("Pause"), window);
    m_pause->setObjectName(QStringLiteral("SequencePause"));
    m_stop = new QPushButton(tr("Stop"), window);
    m_stop->setObjectName(QStringLiteral("SequenceStop"));
    m_status = new QLabel(window);
    m_status->setObjectName(QStringLiteral("SequenceStatus"));
    m_problem = new QLabel(window);
    m_problem->setObjectName(QStringLiteral("SequenceProblem"));
    m_problem->setWordWrap(true);
    m_problem->setStyleSheet(QStringLiteral("color: #b00000"));
    m_problem->hide();

    auto* edit = new QHBoxLayout;
    edit->addWidget(m_add);
    edit->addWidget(m_remove);
    edit->addStretch(1);
    edit->addWidget(m_load);
    edit->addWidget(m_save);
    auto* run = new QHBoxLayout;
    run->addWidget(new QLabel(tr("Repeats:"), window));
    run->addWidget(m_repeats);
    run->addWidget(m_keepLast);
    run->addStretch(1);
    run->addWidget(m_start);
    run->addWidget(m_pause);
    run->addWidget(m_stop);
    auto* layout = new QVBoxLayout(window);
    layout->addWidget(m_table, 1);
    layout->addLayout(edit);
    layout->addLayout(run);
    layout->addWidget(m_status);
    layout->addWidget(m_problem);

    connect(m_add, &QPushButton::clicked, this, [this] {
        SequenceStep step;
        step.outputOn = true;
        step.duration = std::chrono::seconds(60);
        addRow(step);
    });
    connect(m_remove, &QPushButton::clicked, this, [this] {
        const int row = m_table->currentRow();
        // With no current row currentRow is -1 and the last row goes. In an empty table the index
        // is -1 as well, which removeRow ignores.
        m_table->removeRow(row >= 0 ? row : m_table->rowCount() - 1);
    });
    connect(m_load, &QPushButton::clicked, this, [this] {
        const QString path = chooseFile(QFileDialog::AcceptOpen);
        if (!path.isEmpty()) loadFile(path);
    });
    connect(m_save, &QPushButton::clicked, this, [this] {
        const QString path = chooseFile(QFileDialog::AcceptSave);
        if (!path.isEmpty()) saveFile(path);
    });
    connect(m_start, &QPushButton::clicked, this, [this] { start(); });
    connect(m_pause, &QPushButton::clicked, this, [this] { pauseOrResume(); });
    connect(m_stop, &QPushButton::clicked, this, [this] { stop(); });
    m_clock = new QTimer(window);
    // The time left is shown in whole seconds; four ticks a second keep the display about a
    // quarter second behind at most. refresh starts and stops this timer.
    m_clock->setInterval(250);
    connect(m_clock, &QTimer::timeout, this, &SequenceWindow::refresh);
    window->resize(640, 360);
    m_window = window;
}

// Returns an empty string when the dialog is cancelled, and the callers then do nothing. The
// folder is remembered only for an accepted choice and is shared by loading and saving.
QString SequenceWindow::chooseFile(int mode) {
    const bool open = mode == QFileDialog::AcceptOpen;
    QFileDialog dialog(m_window, open ? tr("Load a sequence") : tr("Save the sequence"), m_folder,
                       tr("Sequence files (*.csv);;All files (*)"));
    dialog.setObjectName(QStringLiteral("SequenceFileDialog"));
    dialog.setAcceptMode(open ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
    dialog.setFileMode(open ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    dialog.setDefaultSuffix(QStringLiteral("csv"));
    PlaceBesideWhenShown(dialog, m_form);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    const QString path = dialog.selectedFiles().constFirst();
    m_folder = QFileInfo(path).absolutePath();
    return path;
}

void SequenceWindow::showWindow() {
    if (m_window.isNull()) build();
    refresh();
    if (!m_window->isVisible()) PlaceBesideMainWindow(*m_window, m_form);
    m_window->show();
    m_window->raise();
}

// Writes a step as the words and numbers the file parser reads, because tableSteps feeds these
// cells back to it; on, off, ramp and jump are therefore not translated. The duration goes from
// milliseconds to seconds, so 1500 ms becomes 1.5, and a step with no condition leaves Until
// empty.
void SequenceWindow::addRow(const SequenceStep& step) {
    const int row = m_table->rowCount();
    m_table->insertRow(row);
    const QString texts[Columns] = {
        QString::fromStdString(NumberText(step.volts)),
        QString::fromStdString(NumberText(step.amps)),
        step.outputOn ? QStringLiteral("on") : QStringLiteral("off"),
        QString::fromStdString(NumberText(static_cast<double>(step.duration.count()) / 1000.0)),
        step.until ? QString::fromStdString(ConditionText(*step.until)) : QString(),
        step.change == Change::Ramp ? QStringLiteral("ramp") : QStringLiteral("jump"),
    };
    for (int column = 0; column < Columns; ++column) {
        m_table->setItem(row, column, new QTableWidgetItem(texts[column]));
    }
}

void SequenceWindow::setSteps(const std::vector<SequenceStep>& steps) {
    if (m_window.isNull()) build();
    m_table->setRowCount(0);
    for (const SequenceStep& step : steps) addRow(step);
    refresh();
}

std::optional<std::vector<SequenceStep>> SequenceWindow::tableSteps() {
    // The table is the file's rows: the file's reader checks them and names the wrong one.
    std::string text(SequenceHeader);
    text += '\n';
    for (int row = 0; row < m_table->rowCount(); ++row) {
        for (int column = 0; column < Columns; ++column) {
            const QTableWidgetItem* item = m_table->item(row, column);
            const QString cell = item != nullptr ? item->text().trimmed() : QString();
            // Either character would be read as a separator: 12,5 in Voltage would become two
            // cells and push the rest one column to the right.
            if (cell.contains(QLatin1Char(',')) || cell.contains(QLatin1Char('\n'))) {
                sayProblem(tr("Row %1: a cell holds a comma or a line break.").arg(row + 1));
                return std::nullopt;
            }
            if (column > 0) text += ',';
            text += cell.toStdString();
        }
        text += '\n';
    }
    SequenceFileResult parsed = ParseSequenceFile(text, m_host.scale());
    if (parsed.error) {
        // Line 1 is the header: row n is line n + 1.
        sayProblem(parsed.error->line > 1
                       ? tr("Row %1: %2")
                             .arg(parsed.error->line - 1)
                             .arg(QString::fromStdString(parsed.error->message))
                       : QString::fromStdString(parsed.error->message));
        return std::nullopt;
    }
    return std::move(parsed.steps);
}

// Every check comes before setSteps, so a file that cannot be opened, is too large or does not
// parse leaves the table as it was. The window is built first to give sayProblem a label to write
// to.
bool SequenceWindow::loadFile(const QString& path) {
    if (m_window.isNull()) build();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        sayProblem(tr("Cannot read %1: %2").arg(path, file.errorString()));
        return false;
    }
    // One byte past the bound tells a file that is too large: none of it is taken.
    const QByteArray bytes = file.read(static_cast<qint64>(MaxSequenceFileBytes) + 1);
    if (bytes.size() > static_cast<qsizetype>(MaxSequenceFileBytes)) {
        sayProblem(tr("%1 is larger than 1 MiB.").arg(path));
        return false;
    }
    SequenceFileResult parsed =
        ParseSequenceFile(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())),
                          m_host.scale());
    if (parsed.error) {
        sayProblem(path + QStringLiteral(": ") + QString::fromStdString(parsed.error->text()));
        return false;
    }
    setSteps(parsed.steps);
    sayProblem({});
    return true;
}

bool SequenceWindow::saveFile(const QString& path) {
    // Checked before the file is opened, since opening truncates it: a wrong cell leaves an
    // existing file untouched. What is written comes from the parsed steps, not from the cells'
    // own text.
    const std::optional<std::vector<SequenceStep>> steps = tableSteps();
    if (!steps) return false;
    const std::string text = WriteSequenceFile(*steps);
    QFile file(path);
    // A short write counts as a failure, and flush brings out errors that buffering would hold
    // back until the file is closed.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(text.data(), static_cast<qint64>(text.size())) !=
            static_cast<qint64>(text.size()) ||
        !file.flush()) {
        sayProblem(tr("Cannot write %1: %2").arg(path, file.errorString()));
        return false;
    }
    sayProblem({});
    return true;
}

// Refuses while a run is on or paused. tableSteps has already shown its own message when it
// returns nothing, so no other is needed there.
bool SequenceWindow::start() {
    if (m_window.isNull()) build();
    if (m_host.runner().state() != SequenceState::Idle) return false;
    std::optional<std::vector<SequenceStep>> steps = tableSteps();
    if (!steps) return false;
    if (steps->empty()) {
        sayProblem(tr("There are no steps to run."));
        return false;
    }
    SequenceProgram program;
    program.steps = std::move(*steps);
    program.repeats = m_repeats->value();
    program.atTheEnd = m_keepLast->isChecked() ? AtTheEnd::KeepLast : AtTheEnd::OutputOff;
    sayProblem({});
    bool started = false;
    // started changes only if the runner's start returns, so a call cut short by an exception
    // leaves it false.
    m_host.guarded([&] {
        started = m_host.runner().start(std::move(program), std::chrono::steady_clock::now());
    });
    refresh();
    return started;
}

void SequenceWindow::pauseOrResume() {
    SequenceRunner& runner = m_host.runner();
    const auto now = std::chrono::steady_clock::now();
    m_host.guarded([&] {
        if (runner.state() == SequenceState::Running) {
            runner.pause(now);
        } else if (runner.state() == SequenceState::Paused) {
            runner.resume(now);
        }
    });
    refresh();
}

void SequenceWindow::stop() {
    SequenceRunner& runner = m_host.runner();
    m_host.guarded([&] {
        if (runner.state() != SequenceState::Idle) runner.stop(std::chrono::steady_clock::now());
    });
    refresh();
}

// Shows text in the red label, or hides the label for an empty text. It is separate from the
// status label, so the timer's refreshes don't wipe a message.
void SequenceWindow::sayProblem(const QString& text) {
    if (m_problem == nullptr) return;
    m_problem->setText(text);
    m_problem->setVisible(!text.isEmpty());
}

void SequenceWindow::refresh() {
    if (m_window.isNull()) return;
    const SequenceStatus status = m_host.runner().status(std::chrono::steady_clock::now());
    const bool idle = status.state == SequenceState::Idle;
    const QString repeat = status.repeats == 0
                               ? tr("repeat %1, until stopped").arg(status.repeat)
                               : tr("repeat %1 of %2").arg(status.repeat).arg(status.repeats);
    // status.step counts from 0: step 0 of 3 reads as Step 1 of 3. The text is used only in the
    // running and paused cases below.
    const QString where = tr("Step %1 of %2, %3 left, %4")
                              .arg(status.step + 1)
                              .arg(status.stepCount)
                              .arg(LeftText(status.left), repeat);
    if (status.state == SequenceState::Running) {
        m_status->setText(where);
    } else if (status.state == SequenceState::Paused) {
        m_status->setText(status.pauseReason.empty()
                              ? tr("Paused. %1").arg(where)
                              : tr("Paused: %1. %2").arg(Translated(status.pauseReason), where));
    } else if (status.lastEnd != EndReason::None) {
        m_status->setText(tr("Ended: %1.").arg(Translated(EndReasonText(status.lastEnd))));
    } else {
        m_status->setText(tr("Not running."));
    }
    m_start->setEnabled(idle);
    m_pause->setEnabled(!idle);
    m_pause->setText(status.state == SequenceState::Paused ? tr("Resume") : tr("Pause"));
    m_stop->setEnabled(!idle);
    // Rows and steps are paired by index, so the table is locked until the run is over. Saving
    // stays possible because it only reads the cells.
    for (QPushButton* button : {m_add, m_remove, m_load}) button->setEnabled(idle);
    m_table->setEditTriggers(idle ? QAbstractItemView::AllEditTriggers
                                  : QAbstractItemView::NoEditTriggers);
    for (int row = 0; row < m_table->rowCount(); ++row) {
        const bool current = !idle && static_cast<std::size_t>(row) == status.step;
        for (int column = 0; column < Columns; ++column) {
            if (QTableWidgetItem* item = m_table->item(row, column)) {
                // An empty brush gives a row its normal background back, both when the run moves
                // on to another step and after it ends.
                item->setBackground(current ? QBrush(RunningRow) : QBrush());
            }
        }
    }
    // A paused run keeps the clock going too. It is started only when inactive, because start on a
    // running QTimer begins its interval anew and frequent changes could hold back the tick.
    if (idle) {
        m_clock->stop();
    } else if (!m_clock->isActive()) {
        m_clock->start();
    }
}

}  // namespace korvand
