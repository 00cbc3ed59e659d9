#include "Unit1.h"

#include <QAbstractSlider>
#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>

#include "port_error.h"
#include "qt_slider.h"
#include "qt_ui_queue.h"
#include "qt_widgets.h"

// The resource initialiser has to be named at global scope, and a static library's resources
// are only linked in when something names it.
static void InitPanelResources() { Q_INIT_RESOURCE(panel); }

namespace korvand {

namespace {

// The usual sizeable frame with a title bar, assumed until the platform reports the real one.
constexpr QMargins UsualFrame{4, 23, 4, 4};
constexpr QRgb FormColour = 0xE0E0E0;
constexpr int PollIntervalMs = 200;
constexpr int TitlePathLimit = 255;
// Readings older than a second: plainly not black, still readable.
constexpr QRgb StaleDigitColour = 0x8C8C8C;
// Thumb lengths across the channel, as the track bars are designed.
constexpr int VoltageThumbLength = 25;
constexpr int CurrentThumbLength = 20;

const QStringList SansFamilies{QStringLiteral("MS Sans Serif"), QStringLiteral("Liberation Sans"),
                               QStringLiteral("Arial")};
const QStringList DigitFamilies{QStringLiteral("Arial"), QStringLiteral("Liberation Sans")};

template <typename W>
W* Place(W* widget, const char* name, int left, int top, int width, int height) {
    widget->setObjectName(QLatin1String(name));
    widget->setGeometry(left, top, width, height);
    return widget;
}

// A label sizes itself to its caption. Where the installed face is wider than the designed one
// the caption is condensed to the designed width, so that it does not run under the next control.
QLabel* MakeLabel(QWidget* parent, const char* name, int left, int top, int width,
                  const QString& caption, QFont font) {
    auto* label = new QLabel(caption, parent);
    label->setObjectName(QLatin1String(name));
    label->setFont(font);
    const int natural = label->sizeHint().width();
    int stretch = std::min(100, 100 * width / std::max(1, natural) + 1);
    while (label->sizeHint().width() > width && stretch > 50) {
        font.setStretch(--stretch);
        label->setFont(font);
    }
    label->move(left, top);
    label->adjustSize();
    return label;
}

QFrame* MakeBevel(QWidget* parent, const char* name, int left, int top, int width, int height) {
    auto* bevel = Place(new QFrame(parent), name, left, top, width, height);
    bevel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    bevel->setLineWidth(1);
    return bevel;
}

QPushButton* MakeButton(QWidget* parent, const char* name, int left, int top, int width, int height,
                        const QString& caption) {
    auto* button = Place(new QPushButton(caption, parent), name, left, top, width, height);
    button->setAutoDefault(false);
    return button;
}

QSlider* MakeSlider(QWidget* parent, const char* name, int left, int top, int width, int height,
                    QStyle* style) {
    auto* slider = Place(new QSlider(Qt::Horizontal, parent), name, left, top, width, height);
    slider->setStyle(style);
    slider->setRange(SliderMin, SliderMax);
    slider->setSingleStep(1);
    slider->setPageStep(1);
    slider->setTickPosition(QSlider::TicksBelow);
    slider->setTickInterval(1);
    slider->setValue(SliderMin);
    return slider;
}

QtDigitEdit* MakeDigit(QWidget* parent, const char* name, int left, int top, const QFont& font) {
    auto* edit = new QtDigitEdit(parent);
    edit->setObjectName(QLatin1String(name));
    edit->setFont(font);
    edit->setMaxLength(5);
    edit->setText(QStringLiteral("2"));
    edit->setFrame(true);
    // The field is as tall as its font needs; only the width is fixed.
    edit->setGeometry(left, top, 33, edit->sizeHint().height());
    return edit;
}

}  // namespace

QString ApplicationTitle(const QString& executablePath) {
    QString title = executablePath.left(TitlePathLimit);
    const qsizetype separator =
        std::max(title.lastIndexOf(QLatin1Char('/')), title.lastIndexOf(QLatin1Char('\\')));
    title = title.mid(separator + 1);
    const qsizetype dot = title.indexOf(QLatin1Char('.'));
    if (dot >= 0) title.truncate(dot);
    if (title.size() > 1) title = title.left(1) + title.mid(1).toLower();
    return title;
}

QString ErrorBoxText(const QString& message) {
    if (!message.isEmpty() && message.back().unicode() > u'.') return message + QLatin1Char('.');
    return message;
}

QPoint WindowPlacement(const QRect& available) {
    if (available.isEmpty()) return DesignPosition;
    const auto place = [](int designed, int size, int start, int extent) {
        if (size > extent) return start;
        return std::clamp(designed, start, start + extent - size);
    };
    return {place(DesignPosition.x(), DesignWidth, available.left(), available.width()),
            place(DesignPosition.y(), DesignHeight, available.top(), available.height())};
}

TForm1::TForm1(PanelEnvironment environment, QWidget* parent) : QWidget(parent) {
    InitPanelResources();
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Korvand v1"));
    setWindowIcon(QIcon(QStringLiteral(":/korvand/icon.png")));
    QPalette colours = palette();
    colours.setColor(QPalette::Window, QColor::fromRgb(FormColour));
    setPalette(colours);
    setAutoFillBackground(true);
    setFont(PixelFont(SansFamilies, -11));

    buildControls();

    // The operator's hand on a slider is a command through the panel's door, like every control.
    m_voltageSlider = std::make_unique<QtSlider>(*m_voltage, [this](const std::function<void()>&) {
        command(Command::MoveVoltage(m_voltageSlider->position()));
    });
    m_tokSlider = std::make_unique<QtSlider>(*m_tok, [this](const std::function<void()>&) {
        command(Command::MoveCurrent(m_tokSlider->position()));
    });
    if (!environment.postToUi) {
        // A child of the window: work still queued when the window goes is dropped with it.
        // Queued work runs inside the queue's wake-up, which cannot fire again while a box's
        // loop runs in it: its box opens on the next turn of the loop, so that later work still
        // runs, in order, while the box is open.
        auto* queue = new QtUiQueue(
            [this](const std::function<void()>& work) { runGuarded(work, true); }, this);
        environment.postToUi = [queue](std::function<void()> work) {
            queue->post(std::move(work));
        };
    }
    m_panel = std::make_unique<Panel>(*m_voltageSlider, *m_tokSlider,
                                      static_cast<PanelView&>(*this), std::move(environment));
    m_panel->subscribe(*this);
    wireHandlers();

    m_frameAssumed = UsualFrame;
    resize(DesignWidth - m_frameAssumed.left() - m_frameAssumed.right(),
           DesignHeight - m_frameAssumed.top() - m_frameAssumed.bottom());
    QScreen* screen = QGuiApplication::screenAt(DesignPosition);
    if (screen == nullptr) screen = QGuiApplication::primaryScreen();
    move(screen != nullptr ? WindowPlacement(screen->availableGeometry()) : DesignPosition);
    m_buttons[5]->setFocus();

    // Before the first reading the display counts as stale after the same second.
    m_staleTimer->start(Panel::LiveFor);
    guarded([this] { m_panel->FormCreate(); });
    m_creating = false;
}

TForm1::~TForm1() {
    m_timer->stop();
    m_retryTimer->stop();
    m_staleTimer->stop();
    // The worker hands readings to this object; it must have ended before anything is torn down.
    m_panel.reset();
}

void TForm1::buildControls() {
    auto* layout = new QVBoxLayout(this);
    // The form has no smallest size of its own: below its controls' extent it scrolls.
    layout->setSizeConstraint(QLayout::SetNoConstraint);
    layout->setContentsMargins(0, 0, 0, 0);
    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("Form1Scroll"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_scroll->setWidgetResizable(false);
    m_scroll->viewport()->setBackgroundRole(QPalette::Window);
    layout->addWidget(m_scroll);
    m_content = new QWidget;
    m_content->setObjectName(QStringLiteral("Form1Client"));
    m_content->setBackgroundRole(QPalette::Window);
    m_content->setAutoFillBackground(true);
    QWidget* c = m_content;

    const QFont captionFont = PixelFont(SansFamilies, 21);
    const QFont pointFont = PixelFont(SansFamilies, -53, true);
    const QFont digitFont = PixelFont(DigitFamilies, 47);

    MakeLabel(c, "Label80", 56, 152, 31, QStringLiteral("ТОК"), captionFont);
    MakeLabel(c, "Label81", 16, 64, 115, QStringLiteral("НАПРЯЖЕНИЕ"), captionFont);
    MakeLabel(c, "Label82", 1088, 56, 14, QStringLiteral("."), pointFont);
    MakeLabel(c, "Label83", 1088, 144, 14, QStringLiteral("."), pointFont);

    auto* image = Place(new QLabel(c), "Image1", 0, 0, 249, 57);
    image->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    image->setPixmap(QPixmap(QStringLiteral(":/korvand/banner.png")));

    MakeBevel(c, "Bevel1", 8, 48, 1225, 73);
    m_shape = Place(new QtShape(c), "Shape1", 224, 224, 97, 41);
    m_shape->setBrushColor(Qt::red);
    MakeBevel(c, "Bevel2", 8, 136, 1225, 73);

    m_buttons[5] = MakeButton(c, "Button7", 1112, 224, 121, 41, QStringLiteral("ВЫХОД"));
    // The styles belong to the window and, made after the scroll area, go after the sliders.
    m_voltage =
        MakeSlider(c, "voltage", 136, 64, 850, 48, new QtTrackBarStyle(VoltageThumbLength, this));
    m_tok = MakeSlider(c, "tok", 136, 152, 849, 49, new QtTrackBarStyle(CurrentThumbLength, this));

    m_display[0] = MakeDigit(c, "Edit6", 992, 56, digitFont);
    m_display[3] = MakeDigit(c, "Edit9", 1104, 56, digitFont);
    m_display[1] = MakeDigit(c, "Edit7", 1024, 56, digitFont);
    m_display[2] = MakeDigit(c, "Edit8", 1056, 56, digitFont);
    m_display[4] = MakeDigit(c, "Edit10", 992, 144, digitFont);
    m_display[5] = MakeDigit(c, "Edit11", 1024, 144, digitFont);
    m_display[6] = MakeDigit(c, "Edit12", 1056, 144, digitFont);
    m_display[7] = MakeDigit(c, "Edit13", 1104, 144, digitFont);

    m_buttons[0] = MakeButton(c, "Button1", 1152, 56, 75, 25, QStringLiteral("+"));
    m_buttons[1] = MakeButton(c, "Button2", 1152, 80, 75, 25, QStringLiteral("-"));
    m_buttons[2] = MakeButton(c, "Button3", 1152, 144, 75, 25, QStringLiteral("+"));
    m_buttons[3] = MakeButton(c, "Button4", 1152, 168, 75, 25, QStringLiteral("-"));
    m_buttons[4] = MakeButton(c, "Button5", 88, 224, 121, 41, QStringLiteral("Вкл/Выкл"));

    m_timer = new QTimer(this);
    m_timer->setObjectName(QStringLiteral("Timer1"));
    m_timer->setInterval(PollIntervalMs);
    // A coarse timer may move single ticks by up to 10 ms; the device is polled at an even pace.
    m_timer->setTimerType(Qt::PreciseTimer);
    m_retryTimer = new QTimer(this);
    m_retryTimer->setObjectName(QStringLiteral("RetryTimer"));
    m_retryTimer->setInterval(Panel::RetryPeriod);
    m_staleTimer = new QTimer(this);
    m_staleTimer->setObjectName(QStringLiteral("StaleTimer"));
    m_staleTimer->setSingleShot(true);
    m_staleTimer->setTimerType(Qt::PreciseTimer);

    const QWidget* order[] = {m_buttons[5], m_voltage,    m_tok,        m_display[0],
                              m_display[3], m_display[1], m_display[2], m_display[4],
                              m_display[5], m_display[6], m_display[7], m_buttons[0],
                              m_buttons[1], m_buttons[2], m_buttons[3], m_buttons[4]};
    for (std::size_t i = 1; i < std::size(order); ++i) {
        QWidget::setTabOrder(const_cast<QWidget*>(order[i - 1]), const_cast<QWidget*>(order[i]));
    }

    // The scroll range is the controls' extent, as the design lays them out from the origin.
    m_content->setFixedSize(QRect(QPoint(0, 0), m_content->childrenRect().bottomRight()).size());
    m_scroll->setWidget(m_content);
}

void TForm1::command(const Command& command) {
    guarded([&] { m_panel->execute(command, Origin::Operator); });
}

void TForm1::wireHandlers() {
    const std::function<Command()> clicks[] = {
        [] { return Command::StepVoltage(+1); },
        [] { return Command::StepVoltage(-1); },
        [] { return Command::StepCurrent(+1); },
        [] { return Command::StepCurrent(-1); },
        [this] { return m_panel->OutputOn() == 0 ? Command::OutputOn() : Command::OutputOff(); },
        [] { return Command::Exit(); },
    };
    for (std::size_t i = 0; i < m_buttons.size(); ++i) {
        connect(m_buttons[i], &QPushButton::clicked, this,
                [this, click = clicks[i]] { command(click()); });
    }
    for (QtDigitEdit* field : m_display) {
        connect(field, &QLineEdit::textEdited, this, [this] { m_panel->displayEdited(); });
    }
    connect(m_timer, &QTimer::timeout, this, [this] { guarded([&] { m_panel->Timer1Timer(); }); });
    connect(m_retryTimer, &QTimer::timeout, this,
            [this] { guarded([&] { m_panel->RetryTick(); }); });
    connect(m_staleTimer, &QTimer::timeout, this,
            [this] { m_staleTimer->start(m_panel->CheckStale()); });
    // Armed as soon as its handler is attached, while the window is still being built.
    m_timer->start();
}

void TForm1::guarded(const std::function<void()>& handler) { runGuarded(handler, false); }

void TForm1::runGuarded(const std::function<void()>& handler, bool boxLater) {
    QString message;
    bool aboutTheLoss = false;
    try {
        handler();
        return;
    } catch (const OpenError& error) {
        // Only the start-up opens the port, and its failure ends the program at the start.
        if (m_creating) throw;
        message = QString::fromUtf8(error.what());
    } catch (const WriteError& error) {
        message = QString::fromUtf8(error.what());
        // The box reporting a loss closes by itself when the link comes back.
        aboutTheLoss = m_panel && !m_panel->linkUp();
    } catch (const std::exception& error) {
        message = QString::fromUtf8(error.what());
    } catch (...) {
        message.clear();
    }
    if (boxLater) {
        QMetaObject::invokeMethod(
            this, [this, message, aboutTheLoss] { showErrorBox(message, aboutTheLoss); },
            Qt::QueuedConnection);
        return;
    }
    // Shown outside the handler: the nested loop of the box may run further handlers.
    showErrorBox(message, aboutTheLoss);
}

void TForm1::cancelDrag() {
    if (QWidget* grabber = QWidget::mouseGrabber()) grabber->releaseMouse();
    for (QAbstractSlider* slider : findChildren<QAbstractSlider*>()) {
        if (!slider->isSliderDown()) continue;
        // Ending a drag commits the dragged position with one more movement notification;
        // the notification under way already carries it, so it must not repeat.
        const QSignalBlocker blocker(slider);
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(), QPointF(),
                            slider->mapToGlobal(QPointF()), Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        QCoreApplication::sendEvent(slider, &release);
        slider->setSliderDown(false);
    }
}

void TForm1::showErrorBox(const QString& message, bool aboutTheLoss) {
    cancelDrag();
    QWidget* owner = QApplication::activeWindow();
    if (owner == nullptr) owner = this;
    QMessageBox box(QMessageBox::Critical,
                    ApplicationTitle(QCoreApplication::applicationFilePath()),
                    ErrorBoxText(message), QMessageBox::Ok, owner);
    box.setWindowModality(Qt::ApplicationModal);
    if (aboutTheLoss) {
        // The link may already be back by the time the box would open.
        if (m_panel->linkUp()) return;
        m_lossBox = &box;
    }
    box.exec();
}

void TForm1::fitOuterSize() {
    // The outer size is the design's; the client area gets what the platform's frame leaves.
    const QRect outer = frameGeometry();
    const QRect inner = geometry();
    const QMargins frame(inner.left() - outer.left(), inner.top() - outer.top(),
                         outer.right() - inner.right(), outer.bottom() - inner.bottom());
    if (frame == m_frameAssumed) return;
    m_frameAssumed = frame;
    resize(DesignWidth - frame.left() - frame.right(), DesignHeight - frame.top() - frame.bottom());
}

void TForm1::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    fitOuterSize();
}

void TForm1::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    if (isVisible()) fitOuterSize();
}

void TForm1::closeEvent(QCloseEvent* event) {
    m_timer->stop();
    m_retryTimer->stop();
    m_staleTimer->stop();
    QWidget::closeEvent(event);
}

void TForm1::indicatorChanged(IndicatorColour colour) {
    m_shape->setBrushColor(colour == IndicatorColour::Lime ? QColor(0, 255, 0) : QColor(255, 0, 0));
}

std::string TForm1::displayText(std::size_t index) const {
    return index < m_display.size() ? m_display[index]->text().toStdString() : std::string();
}

void TForm1::displayChanged(std::size_t index, const std::string& text) {
    if (index < m_display.size()) m_display[index]->showText(QString::fromStdString(text));
}

void TForm1::pollTimerStopped() { m_timer->stop(); }

void TForm1::linkLost() { m_retryTimer->start(); }

void TForm1::linkRestored() {
    m_retryTimer->stop();
    m_timer->start();
    if (m_lossBox) m_lossBox->done(QMessageBox::Ok);
}

void TForm1::displayStale(bool stale, std::optional<std::chrono::milliseconds> age) {
    const QColor colour = stale ? QColor::fromRgb(StaleDigitColour) : QColor(Qt::black);
    QString tip;
    if (stale) {
        tip = age ? tr("Last reading %1 s ago")
                        .arg(std::chrono::duration_cast<std::chrono::seconds>(*age).count())
                  : tr("No reading yet");
    }
    for (QtDigitEdit* field : m_display) {
        QPalette colours = field->palette();
        if (colours.color(QPalette::Text) != colour) {
            colours.setColor(QPalette::Text, colour);
            field->setPalette(colours);
        }
        if (field->toolTip() != tip) field->setToolTip(tip);
    }
}

void TForm1::closeRequested() { close(); }

void TForm1::errorReported(const std::string& message) {
    // Possibly from inside the panel's operation: the box, with its own event loop, opens once
    // the event under way is handled.
    QMetaObject::invokeMethod(
        this, [this, text = QString::fromStdString(message)] { showErrorBox(text); },
        Qt::QueuedConnection);
}

void TForm1::panelEvent(const PanelEvent& event) {
    switch (event.kind) {
        case PanelEventKind::Reading:
            // Each reading is live for its second, counted from when it came.
            m_staleTimer->start(m_panel->untilStale());
            break;
        case PanelEventKind::Stale:
            displayStale(true, event.age);
            break;
        case PanelEventKind::Live:
            displayStale(false, std::chrono::milliseconds(0));
            break;
        default:
            break;
    }
}

}  // namespace korvand
