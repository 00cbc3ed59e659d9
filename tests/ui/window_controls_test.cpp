/*
 * Builds the real window on a fake port and checks both what the window looks like and how it
 * behaves: its table of controls, placement, fonts and painting, then the traffic between
 * controls, panel and port. Input enters as simulated clicks and keys, as readings handed to the
 * panel, or as bytes received by the port; results are read back from the widgets, the panel and
 * the port's record of writes. Timers and received bytes need a running event loop, so tests wait
 * for them with a helper that processes events. Most tests share a fixture that builds the window
 * beforehand, while those that check the construction itself assemble their own environment.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>
#include <QTimer>
#include <memory>
#include <system_error>

#include "device_simulator.h"
#include "port_error.h"
#include "qt_widgets.h"
#include "window_support.h"

namespace korvand {
namespace {

using testing::DeadlineMs;
using testing::DigitFields;
using testing::ErrorBoxWatcher;
using testing::FakePort;
using testing::FakePortEnvironment;
using testing::WaitWithEvents;
using testing::Wire;


// Every panel event the window passes on, in order.
class EventRecorder : public PanelListener {
public:
    void panelEvent(const PanelEvent& event) override {
        // Staleness comes and goes with the clock; the record's kinds are what is checked.
        if (event.kind != PanelEventKind::Stale && event.kind != PanelEventKind::Live) {
            kinds.push_back(event.kind);
        }
    }
    std::vector<PanelEventKind> kinds;
};

// A window on a fake port, not shown unless a test shows it.
class WindowTest : public ::testing::Test {
protected:
    // The environment takes m_port by reference and fills it in when the window opens its port,
    // which happens inside the constructor. m_form is assigned only after that constructor
    // returns, so code running during start-up, such as an error box callback, can use m_port but
    // not m_form. The prepare function receives the port early enough to make the start-up itself
    // fail.
    void build(std::function<void(FakePort&)> prepare = {}) {
        m_form = std::make_unique<TForm1>(FakePortEnvironment(m_port, std::move(prepare)));
    }
    void SetUp() override { build(); }

    // Finds a control by object name anywhere below the window. A control of another class than W
    // counts as missing too. The failure is recorded with EXPECT because ASSERT cannot be used in
    // a function that returns a value, so null can come back and a test that goes on to
    // dereference it should assert first.
    template <typename W = QWidget>
    W* control(const char* name) const {
        W* widget = m_form->findChild<W*>(QLatin1String(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    // Gives null without recording a failure if the window has no such timer.
    QTimer* timer() const { return m_form->findChild<QTimer*>(QStringLiteral("Timer1")); }
    // Keyboard focus needs an active window, not just a visible one, so tests about focus start
    // here. A failed ASSERT leaves this helper only; the calling test goes on.
    void showActive() {
        m_form->show();
        m_form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(m_form.get(), DeadlineMs));
    }
    // Looks through the whole record, so a frame written before the call satisfies it at once.
    // Each check copies the record first, which keeps begin and end on the same vector while the
    // port may go on writing.
    bool waitForWrite(const std::vector<std::uint8_t>& frame) {
        return WaitWithEvents([&] {
            const auto writes = m_port->writes();
            return std::find(writes.begin(), writes.end(), frame) != writes.end();
        });
    }

    // Not owned. It follows the window's current port: after a reconnect it points to the new one,
    // whose record of writes starts afresh. Being declared before m_form, it is destroyed after
    // the window, whose environment refers to it.
    FakePort* m_port = nullptr;
    std::unique_ptr<TForm1> m_form;
};

// One expected control. The kind is compared with the class name from the meta-object, so the
// project's own classes need their namespace in it.
struct ControlRow {
    const char* name;
    const char* kind;
    int left, top, width, height;  // width or height -1: the control sizes itself
    const char16_t* caption;       // nullptr: none
    int designWidth = 0;           // a self-sized label's designed width, which it must keep to
};

// The control table, in creation order.
const ControlRow Controls[] = {
    {"Label80", "QLabel", 56, 152, -1, -1, u"\u0422\u041E\u041A", 31},
    {"Label81", "QLabel", 16, 64, -1, -1,
     u"\u041D\u0410\u041F\u0420\u042F\u0416\u0415\u041D\u0418\u0415", 115},
    {"Label82", "QLabel", 1088, 56, -1, -1, u".", 14},
    {"Label83", "QLabel", 1088, 144, -1, -1, u".", 14},
    {"Image1", "QLabel", 0, 0, 249, 57, nullptr},
    {"Bevel1", "QFrame", 8, 48, 1225, 73, nullptr},
    {"Shape1", "korvand::QtShape", 224, 224, 97, 41, nullptr},
    {"Bevel2", "QFrame", 8, 136, 1225, 73, nullptr},
    {"Button7", "QPushButton", 1112, 224, 121, 41, u"\u0412\u042B\u0425\u041E\u0414"},
    {"voltage", "QSlider", 136, 64, 850, 48, nullptr},
    {"tok", "QSlider", 136, 152, 849, 49, nullptr},
    {"Edit6", "korvand::QtDigitEdit", 992, 56, 33, -1, u"2"},
    {"Edit9", "korvand::QtDigitEdit", 1104, 56, 33, -1, u"2"},
    {"Edit7", "korvand::QtDigitEdit", 1024, 56, 33, -1, u"2"},
    {"Edit8", "korvand::QtDigitEdit", 1056, 56, 33, -1, u"2"},
    {"Edit10", "korvand::QtDigitEdit", 992, 144, 33, -1, u"2"},
    {"Edit11", "korvand::QtDigitEdit", 1024, 144, 33, -1, u"2"},
    {"Edit12", "korvand::QtDigitEdit", 1056, 144, 33, -1, u"2"},
    {"Edit13", "korvand::QtDigitEdit", 1104, 144, 33, -1, u"2"},
    {"Button1", "QPushButton", 1152, 56, 75, 25, u"+"},
    {"Button2", "QPushButton", 1152, 80, 75, 25, u"-"},
    {"Button3", "QPushButton", 1152, 144, 75, 25, u"+"},
    {"Button4", "QPushButton", 1152, 168, 75, 25, u"-"},
    {"Button5", "QPushButton", 88, 224, 121, 41, u"\u0412\u043A\u043B/\u0412\u044B\u043A\u043B"},
};

// A widget that is none of these three classes gives a null string, so a row that expects a
// caption from it fails.
QString Caption(const QWidget* widget) {
    if (auto* label = qobject_cast<const QLabel*>(widget)) return label->text();
    if (auto* button = qobject_cast<const QPushButton*>(widget)) return button->text();
    if (auto* edit = qobject_cast<const QLineEdit*>(widget)) return edit->text();
    return {};
}

TEST_F(WindowTest, EveryControlIsBuiltInOrderWithItsPlaceAndCaption) {
    QWidget* client = control("Button7")->parentWidget();
    std::vector<QString> created;
    // Qt appends a new child to its parent's list, so this order is the order of creation. Raising
    // or lowering a control would move it within the list and break the comparison.
    for (QObject* child : client->children()) {
        if (child->isWidgetType()) created.push_back(child->objectName());
    }
    // Stops the test on a mismatch, since the loop below indexes both lists with the same number.
    ASSERT_EQ(created.size(), std::size(Controls));
    for (std::size_t i = 0; i < std::size(Controls); ++i) {
        const ControlRow& row = Controls[i];
        SCOPED_TRACE(row.name);
        EXPECT_EQ(created[i], QLatin1String(row.name));
        QWidget* widget = control(row.name);
        ASSERT_NE(widget, nullptr);
        EXPECT_STREQ(widget->metaObject()->className(), row.kind);
        EXPECT_EQ(widget->pos(), QPoint(row.left, row.top));
        if (row.width >= 0) {
            EXPECT_EQ(widget->width(), row.width);
        }
        if (row.height >= 0) {
            EXPECT_EQ(widget->height(), row.height);
        }
        // A width of -1 stands for a control that is free in both directions, so its whole size
        // must be the hint. The digit fields fix the width at 33 and leave only the height free,
        // which is checked separately below.
        if (row.width < 0) {
            EXPECT_EQ(widget->size(), widget->sizeHint());
        }
        // The text may come out narrower than designed, since fonts differ, but by no more than
        // about a quarter. For a designed width of 115 the limits are 115 * 3 / 4 = 86 and 115
        // pixels; for 31 they are 23 and 31.
        if (row.designWidth > 0) {
            EXPECT_LE(widget->width(), row.designWidth);
            EXPECT_GE(widget->width(), row.designWidth * 3 / 4);
        }
        if (row.height < 0) {
            EXPECT_EQ(widget->height(), widget->sizeHint().height());
        }
        if (row.caption != nullptr) {
            EXPECT_EQ(Caption(widget), QString::fromUtf16(row.caption));
        }
    }
}

TEST_F(WindowTest, TabOrderRunsFromTheExitButtonThroughTheTable) {
    const char* expected[] = {"Button7", "voltage", "tok",     "Edit6",  "Edit9",  "Edit7",
                              "Edit8",   "Edit10",  "Edit11",  "Edit12", "Edit13", "Button1",
                              "Button2", "Button3", "Button4", "Button5"};
    QWidget* first = control("Button7");
    std::vector<QString> order;
    QWidget* widget = first;
    // The focus chain is a ring that also holds labels and frames, which are passed over for lack
    // of tab focus. The walk ends when it is back at the start. The size limit lets in one entry
    // more than the 16 expected, so an order that is too long still fails the count below.
    do {
        if ((widget->focusPolicy() & Qt::TabFocus) != 0) order.push_back(widget->objectName());
        widget = widget->nextInFocusChain();
    } while (widget != first && order.size() <= std::size(expected));
    ASSERT_EQ(order.size(), std::size(expected));
    for (std::size_t i = 0; i < order.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(order[i], QLatin1String(expected[i]));
    }
}

TEST_F(WindowTest, FocusStartsOnTheExitButton) {
    showActive();
    EXPECT_EQ(QApplication::focusWidget(), control("Button7"));
}

TEST_F(WindowTest, WindowHasItsCaptionPlaceSizeAndColour) {
    EXPECT_EQ(m_form->objectName(), QStringLiteral("Form1"));
    EXPECT_EQ(m_form->windowTitle(), QStringLiteral("Korvand v1"));
    EXPECT_EQ(m_form->palette().color(QPalette::Window), QColor(0xE0, 0xE0, 0xE0));
    EXPECT_EQ(m_form->font().pixelSize(), 11);
    EXPECT_FALSE(m_form->windowIcon().isNull());
    EXPECT_EQ(m_form->windowIcon().pixmap(32, 32).size(), QSize(32, 32));
    m_form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_form.get(), DeadlineMs));
    // The frame includes the title bar and borders that the platform adds, so this is the outer
    // size, read only after the window is exposed.
    EXPECT_EQ(m_form->frameGeometry().size(), QSize(1248, 302));
    // The offscreen screen is 800 pixels wide: the window is moved to show its left edge, and
    // keeps its designed top, where all of its height fits.
    const QRect available = m_form->screen()->availableGeometry();
    EXPECT_EQ(m_form->frameGeometry().topLeft(), WindowPlacement(available));
    if (available.width() < 1248) {
        EXPECT_EQ(m_form->frameGeometry().left(), available.left());
    } else {
        EXPECT_TRUE(available.contains(m_form->frameGeometry())) << "not all visible";
    }
    // QRect::bottom is the last row inside the area, hence the + 1 to get its edge. The frame
    // reaches down to 231 + 302 = 533, so on a screen at least that tall, starting at or above
    // 231, the designed top must be kept.
    if (available.top() <= 231 && 231 + 302 <= available.bottom() + 1) {
        EXPECT_EQ(m_form->frameGeometry().top(), 231);
    }
}

// The frame is 1248 by 302 and its designed corner is (198, 231), so it just fits an area reaching
// to 1446 and 533. Otherwise each direction is moved by itself: on a width of 1366 the left edge
// becomes 1366 - 1248 = 118, and on a height of 400 the top becomes 400 - 302 = 98. Where the area
// is smaller than the frame, its left or top edge wins, so that the start of the window stays
// visible. An empty area leaves the designed place unchanged.
TEST(WindowPlacement, TheDesignedPlaceWhenItFitsElseMovedSoThatAllIsVisible) {
    struct Case {
        const char* screen;
        QRect available;
        QPoint expected;
    } const cases[] = {
        {"1920x1080", {0, 0, 1920, 1080}, {198, 231}},
        {"1920x1080 less a task bar", {0, 0, 1920, 1040}, {198, 231}},
        {"exactly the design's right and bottom edges", {0, 0, 1446, 533}, {198, 231}},
        {"1366x768: moved left", {0, 0, 1366, 768}, {118, 231}},
        {"1920x1080 at 150 %", {0, 0, 1280, 720}, {32, 231}},
        {"a top panel below the designed top", {0, 300, 1366, 468}, {118, 300}},
        {"short: moved up", {0, 0, 1280, 400}, {32, 98}},
        {"too narrow: from the left edge, designed top", {0, 0, 1024, 768}, {0, 231}},
        {"too small either way: the top-left corner", {0, 0, 640, 240}, {0, 0}},
        {"too small, offset area", {100, 50, 640, 240}, {100, 50}},
        {"a screen right of the design", {1920, 0, 1920, 1080}, {1920, 231}},
        {"no screen", {}, {198, 231}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.screen);
        EXPECT_EQ(WindowPlacement(c.available), c.expected);
    }
}

TEST_F(WindowTest, ControlsKeepTheirPlacesAndScrollBarsAppearWhenSmall) {
    m_form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_form.get(), DeadlineMs));
    auto* scroll = m_form->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    EXPECT_FALSE(scroll->horizontalScrollBar()->isVisible());
    EXPECT_FALSE(scroll->verticalScrollBar()->isVisible());
    m_form->resize(600, 150);
    EXPECT_TRUE(WaitWithEvents([&] {
        return scroll->horizontalScrollBar()->isVisible() &&
               scroll->verticalScrollBar()->isVisible();
    }));
    EXPECT_EQ(control("Button7")->pos(), QPoint(1112, 224));
    // The rightmost controls end at 1112 + 121 = 1233, and the visible part is at most 600 wide,
    // so the bar must be able to scroll by at least 633 for them to be reached.
    EXPECT_GE(scroll->horizontalScrollBar()->maximum(), 1233 - 600);
    m_form->resize(1400, 400);
    EXPECT_TRUE(WaitWithEvents([&] { return !scroll->horizontalScrollBar()->isVisible(); }));
    // The position is relative to the scrolled client widget, so neither scrolling nor resizing
    // may change it. A layout that stretched or moved the controls would show up here.
    EXPECT_EQ(control("Button7")->pos(), QPoint(1112, 224));
}

TEST_F(WindowTest, FontsAreSizedInPixelsAsDesigned) {
    struct Case {
        const char* name;
        int cell;       // ascent + descent in pixels; 0: not checked
        int pixelSize;  // 0: not checked
        bool bold;
    } const cases[] = {
        {"Label80", 21, 0, false}, {"Label81", 21, 0, false}, {"Label82", 0, 53, true},
        {"Label83", 0, 53, true},  {"Edit6", 47, 0, false},   {"Edit13", 47, 0, false},
        {"Button7", 0, 11, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QFont font = control(c.name)->font();
        // Qt reports -1 here for a font sized in points. Such a font would change with the
        // screen's resolution and no longer fit the fixed control sizes.
        EXPECT_GT(font.pixelSize(), 0);
        if (c.pixelSize != 0) {
            EXPECT_EQ(font.pixelSize(), c.pixelSize);
        }
        if (c.cell != 0) {
            const QFontMetrics metrics(font);
            // One pixel of tolerance allows for the rounding of ascent and descent.
            EXPECT_NEAR(metrics.ascent() + metrics.descent(), c.cell, 1);
        }
        EXPECT_EQ(font.bold(), c.bold);
    }
    // QFontInfo names the face really in use, while the font itself only repeats what was asked
    // for. Either face is accepted, as not every machine has the first one installed.
    const QString digitFace = QFontInfo(control("Edit6")->font()).family();
    EXPECT_TRUE(digitFace == QLatin1String("Arial") ||
                digitFace == QLatin1String("Liberation Sans"))
        << digitFace.toStdString();
}

TEST_F(WindowTest, SlidersRunFrom0To255InSingleStepsWithTicksBelow) {
    for (const char* name : {"voltage", "tok"}) {
        SCOPED_TRACE(name);
        auto* slider = control<QSlider>(name);
        ASSERT_NE(slider, nullptr);
        EXPECT_EQ(slider->orientation(), Qt::Horizontal);
        EXPECT_EQ(slider->minimum(), 0);
        EXPECT_EQ(slider->maximum(), 255);
        EXPECT_EQ(slider->singleStep(), 1);
        // With a page step equal to the single step, the page keys also move the slider by one.
        EXPECT_EQ(slider->pageStep(), 1);
        EXPECT_EQ(slider->tickPosition(), QSlider::TicksBelow);
        EXPECT_EQ(slider->tickInterval(), 1);
        EXPECT_EQ(slider->value(), 0);
    }
}

// The style option a QSlider paints itself with.
QStyleOptionSlider SliderOption(const QSlider& slider) {
    // QSlider fills in its own option in a protected method, so the fields are copied here by
    // hand. The option is a snapshot and has to be made again after the slider moves.
    QStyleOptionSlider option;
    option.initFrom(&slider);
    option.subControls = QStyle::SC_All;
    option.orientation = slider.orientation();
    option.minimum = slider.minimum();
    option.maximum = slider.maximum();
    option.sliderPosition = slider.sliderPosition();
    option.sliderValue = slider.value();
    option.singleStep = slider.singleStep();
    option.pageStep = slider.pageStep();
    option.tickPosition = slider.tickPosition();
    option.tickInterval = slider.tickInterval();
    // This rule holds for horizontal sliders only. An inverted appearance and a right-to-left
    // layout cancel each other out: with both set, the minimum is on the left again.
    option.upsideDown =
        slider.invertedAppearance() != (slider.layoutDirection() == Qt::RightToLeft);
    return option;
}

TEST_F(WindowTest, SliderThumbsHaveTheirLengthsAndTheChannelShowsNoSelection) {
    m_form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_form.get(), DeadlineMs));
    // Half of 25 is 12 and half of 20 is 10; going up to the next odd number gives 13 and 11, so
    // that the thumb has a middle column.
    struct Case {
        const char* name;
        int thumbLength;  // across the channel
        int thumbWidth;   // along it: half the length, odd
    } const cases[] = {{"voltage", 25, 13}, {"tok", 20, 11}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* slider = control<QSlider>(c.name);
        ASSERT_NE(slider, nullptr);
        // Both ends and the middle: the ends show that the thumb touches the slider's edges
        // exactly, and the middle leaves channel visible on both sides.
        for (const int position : {0, 128, 255}) {
            SCOPED_TRACE(position);
            slider->setValue(position);
            const QStyleOptionSlider option = SliderOption(*slider);
            const QRect thumb = slider->style()->subControlRect(QStyle::CC_Slider, &option,
                                                                QStyle::SC_SliderHandle, slider);
            EXPECT_EQ(thumb.height(), c.thumbLength);
            EXPECT_EQ(thumb.width(), c.thumbWidth);
            EXPECT_TRUE(slider->rect().contains(thumb));
            // The tick marks run along the bottom, below the thumb.
            EXPECT_LE(thumb.bottom(), slider->height() - 4);
            if (position == 0) {
                EXPECT_EQ(thumb.left(), 0);
            }
            if (position == 255) {
                // QRect::right is the last column inside the thumb, so touching the edge means
                // width - 1.
                EXPECT_EQ(thumb.right(), slider->width() - 1);
            }

            // On the channel's middle line, left and right of the thumb look alike: nothing of
            // it is filled in as a selection.
            const QImage image = slider->grab().toImage();
            const int y = thumb.center().y();
            // Twenty pixels away from the thumb the sample is clear of its border.
            const int left = thumb.left() - 20;
            const int right = thumb.right() + 20;
            // A sample counts only if it is more than a thumb's width away from the slider's end.
            // For voltage at 0 the thumb covers columns 0 to 12, so the left sample at -20 is
            // dropped and the right one at 32 is used; at 255 it is the other way round.
            const bool leftOnChannel = left > c.thumbWidth;
            const bool rightOnChannel = right < slider->width() - c.thumbWidth;
            if (leftOnChannel) {
                EXPECT_EQ(image.pixelColor(left, y), slider->palette().color(QPalette::Base));
            }
            if (rightOnChannel) {
                EXPECT_EQ(image.pixelColor(right, y), slider->palette().color(QPalette::Base));
            }
            // Without this a position at which both samples were dropped would pass with nothing
            // compared.
            EXPECT_TRUE(leftOnChannel || rightOnChannel);
        }
        slider->setValue(0);
    }
}

TEST_F(WindowTest, DigitFieldsTakeFiveCharactersAndSelectAllOnFocus) {
    showActive();
    for (const char* name : DigitFields) {
        SCOPED_TRACE(name);
        auto* edit = control<QLineEdit>(name);
        ASSERT_NE(edit, nullptr);
        EXPECT_EQ(edit->maxLength(), 5);
        EXPECT_TRUE(edit->hasFrame());
        edit->setText(QStringLiteral("123"));
        // Clears the selection and then moves the focus away, so that a selection seen later can
        // only come from the click giving the field focus.
        edit->deselect();
        control("Button7")->setFocus();
        QTest::mouseClick(edit, Qt::LeftButton, {}, QPoint(3, edit->height() / 2));
        // Waited for rather than checked at once, because the mouse press places the cursor itself
        // and the selection may follow only after it.
        EXPECT_TRUE(WaitWithEvents([&] { return edit->selectedText() == QLatin1String("123"); }));
        EXPECT_TRUE(edit->hasFocus());
    }
}

TEST_F(WindowTest, ReadingsGoToTheirFields) {
    m_form->panel().ShowReading({1, 2, 3, 4, 5, 6, 7, 8});
    // The digits of a reading are in the same order as DigitFields, so the field at index i must
    // show i + 1.
    for (std::size_t i = 0; i < std::size(DigitFields); ++i) {
        SCOPED_TRACE(DigitFields[i]);
        EXPECT_EQ(control<QLineEdit>(DigitFields[i])->text(), QString::number(i + 1));
    }
}

// What an operator types into a field stays only until the next reading, also when the reading
// repeats the one before.
TEST_F(WindowTest, AReadingOverwritesWhatTheOperatorTyped) {
    showActive();
    const ReadingDigits digits{1, 2, 3, 4, 5, 6, 7, 8};
    const auto frame = sim::ReadingFrame(digits);
    const std::vector<std::uint8_t> bytes(frame.begin(), frame.end());
    m_port->receive(bytes);
    // The panel counts readings, not changes. That is what lets the second wait below notice a
    // reading that is identical to the first.
    ASSERT_TRUE(WaitWithEvents([&] { return m_form->panel().readingsShown() == 1; }));

    auto* edit = control<QLineEdit>("Edit7");
    QTest::mouseClick(edit, Qt::LeftButton, {}, QPoint(3, edit->height() / 2));
    // The old digit must be selected before typing: the 9 then replaces the 2, where otherwise it
    // would be added to it.
    ASSERT_TRUE(WaitWithEvents([&] { return edit->selectedText() == QLatin1String("2"); }));
    QTest::keyClicks(edit, QStringLiteral("9"));
    ASSERT_EQ(edit->text(), QStringLiteral("9"));

    m_port->receive(bytes);
    ASSERT_TRUE(WaitWithEvents([&] { return m_form->panel().readingsShown() == 2; }));
    for (std::size_t i = 0; i < std::size(DigitFields); ++i) {
        SCOPED_TRACE(DigitFields[i]);
        EXPECT_EQ(control<QLineEdit>(DigitFields[i])->text(), QString::number(digits[i]));
    }
}

// A field is as wide as one digit: "15" must read as "1" and the start of "5", never as "5".
TEST_F(WindowTest, TwoDigitTextsShowFromTheirFirstCharacter) {
    m_form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_form.get(), DeadlineMs));
    control("Button7")->setFocus();  // no cursor in the fields
    for (const char* name : {"Edit6", "Edit13"}) {
        SCOPED_TRACE(name);
        auto* edit = control<QLineEdit>(name);
        ASSERT_NE(edit, nullptr);
        // Comparing with a std::string compares the characters; two char pointers would be
        // compared by address. Edit6 shows the first digit of a reading and Edit13 the last, at
        // index 7.
        const std::size_t field = name == std::string("Edit6") ? 0 : 7;
        // Shows one digit in the field under test and zero in the others, then grabs the field as
        // an image straight away, without waiting for a paint event.
        const auto show = [&](std::uint8_t digit) {
            ReadingDigits digits{};
            digits[field] = digit;
            m_form->panel().ShowReading(digits);
            return edit->grab().toImage();
        };
        // The empty field is the background: a pixel of a later image that differs from it is ink.
        edit->setText(QString());
        const QImage blank = edit->grab().toImage();
        const QImage one = show(1);
        const QImage fifteen = show(15);
        ASSERT_EQ(edit->text(), QStringLiteral("15"));
        // The case is only worth testing if the text is too wide for the field. In a field with
        // room for both characters the comparison below would prove nothing about scrolling.
        ASSERT_GT(edit->fontMetrics().horizontalAdvance(edit->text()), edit->width());
        // Wherever "1" alone inks the field, "15" looks the same: its "1" is in the same place.
        int inked = 0;
        for (int x = 0; x < one.width(); ++x) {
            bool column = false;
            for (int y = 0; y < one.height(); ++y) column |= one.pixel(x, y) != blank.pixel(x, y);
            // Columns without ink from the "1" are skipped, as the start of the "5" may rightly
            // appear there.
            if (!column) continue;
            ++inked;
            for (int y = 0; y < one.height(); ++y) {
                ASSERT_EQ(fifteen.pixel(x, y), one.pixel(x, y)) << "column " << x << " row " << y;
            }
        }
        // Guards against a field that drew nothing, in which case no column would have been
        // compared at all.
        EXPECT_GT(inked, 2);
    }
}

// The switch click gives Output and the reading gives Reading, once each even for the listener
// that subscribed twice. After it unsubscribes, its record stays at two entries while the other
// listener gets SetPoint as its third.
TEST_F(WindowTest, ThePanelTellsItsListenersWhatTheControlsDo) {
    EventRecorder first;
    EventRecorder second;
    m_form->panel().subscribe(first);
    m_form->panel().subscribe(second);
    m_form->panel().subscribe(first);  // once is enough
    QTest::mouseClick(control("Button5"), Qt::LeftButton);
    m_form->panel().ShowReading({1, 2, 3, 4, 5, 6, 7, 8});
    const std::vector<PanelEventKind> expected{PanelEventKind::Output, PanelEventKind::Reading};
    EXPECT_EQ(first.kinds, expected);
    EXPECT_EQ(second.kinds, expected);

    m_form->panel().unsubscribe(first);
    QTest::mouseClick(control("Button1"), Qt::LeftButton);
    EXPECT_EQ(first.kinds, expected);
    EXPECT_EQ(second.kinds.size(), 3u);
    EXPECT_EQ(second.kinds.back(), PanelEventKind::SetPoint);
    // The recorders are locals and die before the fixture's window, so each has to be unsubscribed
    // or the panel would keep a reference to a destroyed listener.
    m_form->panel().unsubscribe(second);
}

TEST_F(WindowTest, TheSwitchTurnsTheIndicatorLimeAndBackToRed) {
    auto* shape = control<QtShape>("Shape1");
    ASSERT_NE(shape, nullptr);
    EXPECT_EQ(shape->brushColor(), QColor(255, 0, 0));
    QTest::mouseClick(control("Button5"), Qt::LeftButton);
    EXPECT_EQ(shape->brushColor(), QColor(0, 255, 0));
    EXPECT_EQ(m_form->panel().OutputOn(), 1);
    QTest::mouseClick(control("Button5"), Qt::LeftButton);
    EXPECT_EQ(shape->brushColor(), QColor(255, 0, 0));
    EXPECT_EQ(m_form->panel().OutputOn(), 0);
}

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
public:
    // The widget does not own the filter. When the counter goes out of scope, Qt takes it off the
    // widget by itself.
    explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++count;
        // Returning false passes the event on, so the widget still paints itself while being
        // counted.
        return false;
    }
};

TEST_F(WindowTest, AColourChangeRepaintsTheIndicator) {
    m_form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_form.get(), DeadlineMs));
    auto* shape = control<QtShape>("Shape1");
    ASSERT_NE(shape, nullptr);
    // Installed after the window is exposed, so that the paints of its opening are not counted.
    PaintCounter paints(shape);
    QTest::mouseClick(control("Button5"), Qt::LeftButton);
    EXPECT_EQ(paints.count, 0);  // marked only: drawn at the next paint, after the click
    EXPECT_TRUE(WaitWithEvents([&] { return paints.count > 0; }));
    // Grabbing makes the widget paint as well, so it comes after the wait and cannot be what
    // raised the count.
    EXPECT_EQ(shape->grab().toImage().pixelColor(shape->rect().center()), QColor(0, 255, 0));
}

// The steps build on one another: the sliders start at 0 and each step begins where the last one
// for that slider ended, so voltage goes 1, 2, 1, 255 and tok does the same. Adding or moving a
// step changes the positions and frames expected after it.
TEST_F(WindowTest, ButtonsAndSlidersReachThePanel) {
    QTest::mouseClick(control("Button5"), Qt::LeftButton);  // output on: changes go out at once
    auto* voltage = control<QSlider>("voltage");
    auto* tok = control<QSlider>("tok");
    struct Step {
        std::function<void()> act;
        QSlider* slider;
        int position;
        RequestFrame frame;
    } const steps[] = {
        {[&] { QTest::mouseClick(control("Button1"), Qt::LeftButton); }, voltage, 1,
         SetVoltageFrame(1)},
        {[&] { QTest::mouseClick(control("Button1"), Qt::LeftButton); }, voltage, 2,
         SetVoltageFrame(2)},
        {[&] { QTest::mouseClick(control("Button2"), Qt::LeftButton); }, voltage, 1,
         SetVoltageFrame(1)},
        {[&] { QTest::mouseClick(control("Button3"), Qt::LeftButton); }, tok, 1,
         SetCurrentFrame(1)},
        {[&] { QTest::mouseClick(control("Button3"), Qt::LeftButton); }, tok, 2,
         SetCurrentFrame(2)},
        {[&] { QTest::mouseClick(control("Button4"), Qt::LeftButton); }, tok, 1,
         SetCurrentFrame(1)},
        {[&] { voltage->triggerAction(QAbstractSlider::SliderToMaximum); }, voltage, 255,
         SetVoltageFrame(255)},
        {[&] { QTest::keyClick(tok, Qt::Key_End); }, tok, 255, SetCurrentFrame(255)},
    };
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(i);
        // The count before the step is also the index of the first frame written after it. This
        // tells apart steps that send the same bytes, such as the two that set voltage to 1.
        const std::size_t before = m_port->writes().size();
        steps[i].act();
        EXPECT_EQ(steps[i].slider->value(), steps[i].position);
        const auto writes = m_port->writes();
        ASSERT_GT(writes.size(), before);
        // Nothing else runs inside a click, so its frame is the first written after it.
        EXPECT_EQ(writes[before], Wire(steps[i].frame));
    }
}

// The window is not shown here, so polling has to start with its construction.
TEST_F(WindowTest, Timer1PollsTheDevice) {
    ASSERT_NE(timer(), nullptr);
    EXPECT_TRUE(timer()->isActive());
    EXPECT_EQ(timer()->interval(), 200);
    EXPECT_TRUE(waitForWrite(Wire(PollFrame())));
}

TEST(WindowStart, TheTimerIsArmedBeforeTheStartUpOpensThePort) {
    FakePort* port = nullptr;
    PanelEnvironment environment = FakePortEnvironment(port);
    bool armedAtOpen = false;
    // Kept because the next statement replaces the function, and the replacement still needs it to
    // open the fake port.
    auto open = environment.openPort;
    environment.openPort = [&](const std::string& name) {
        // The constructor is still running when the port is opened, so there is no pointer to the
        // window yet and it has to be found by name among all widgets.
        for (QWidget* widget : QApplication::allWidgets()) {
            if (widget->objectName() != QLatin1String("Form1")) continue;
            auto* timer = widget->findChild<QTimer*>(QStringLiteral("Timer1"));
            armedAtOpen = timer != nullptr && timer->isActive() && !widget->isVisible();
        }
        return open(name);
    };
    TForm1 form(std::move(environment));
    EXPECT_TRUE(armedAtOpen);
}

TEST(WindowStart, AnUnopenablePortLeavesTheConstructorAndShowsNothing) {
    PanelEnvironment environment;
    environment.portName = "/nonexistent/port";
    environment.openPort = [](const std::string&) {
        return OpenResult{nullptr, std::make_error_code(std::errc::no_such_file_or_directory)};
    };
    ErrorBoxWatcher boxes;
    try {
        TForm1 form(std::move(environment));
        // Reached only if the constructor did not throw.
        ADD_FAILURE() << "the window was built";
    } catch (const OpenError& error) {
        EXPECT_EQ(error.portName(), "/nonexistent/port");
        EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
        EXPECT_EQ(error.failure(), OpenFailure::NoSuchPort);
    }
    // Gives a box or window that was merely queued the chance to appear before the checks that
    // there is none.
    QCoreApplication::processEvents();
    EXPECT_TRUE(boxes.seen().empty());
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        EXPECT_FALSE(widget->isVisible()) << widget->objectName().toStdString();
    }
}

TEST_F(WindowTest, AStartUpErrorIsShownAndTheWindowStillOpensAndPolls) {
    // Destroys the fixture's first window before another is built. Otherwise it would live until
    // the new one is assigned, and its timer would go on polling while the box is open.
    m_form.reset();
    // While the box is open the poll timer already ticks.
    ErrorBoxWatcher boxes([this] {
        const bool ticked = waitForWrite(Wire(PollFrame()));
        return QString::fromLatin1(ticked ? "ticked" : "no tick");
    });
    build([](FakePort& port) {
        // The receive worker selects its events too; every selection fails, whoever is first.
        port.failFrom("watchInput");
    });
    // The box opens and closes inside the constructor, so it has been recorded by the time build
    // returns and nothing needs to be waited for.
    ASSERT_EQ(boxes.seen().size(), 1u);
    const testing::SeenBox& box = boxes.seen()[0];
    EXPECT_EQ(box.icon, QMessageBox::Critical);
    EXPECT_EQ(box.title, ApplicationTitle(QCoreApplication::applicationFilePath()));
    // The title comes from the path of the running program, here the test executable, so renaming
    // that target changes the text expected.
    EXPECT_EQ(box.title, QStringLiteral("korvand_window_tests"));
    EXPECT_EQ(box.text, QStringLiteral("Error setting port mask."));
    EXPECT_EQ(box.buttons, 1);
    EXPECT_TRUE(box.okButton);
    EXPECT_TRUE(box.modal);
    EXPECT_EQ(box.note, QStringLiteral("ticked"));
    // The start-up frames were skipped: the ticks' frames are all there is.
    const auto writes = m_port->writes();
    ASSERT_GE(writes.size(), 3u);
    // The order shows where the frames come from. An opening that succeeds sends the voltage zero
    // and then the current zero; a tick polls first and then sends current before voltage.
    EXPECT_EQ(writes[0], Wire(PollFrame()));
    EXPECT_EQ(writes[1], Wire(SetCurrentFrame(0)));
    EXPECT_EQ(writes[2], Wire(SetVoltageFrame(0)));
    m_form->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(m_form.get(), DeadlineMs));
    EXPECT_TRUE(timer()->isActive());
}

TEST_F(WindowTest, AWriteFailureIsShownOnceAndThePortIsOpenedAgainWithTheOutputOff) {
    // The note is taken while the box is open. The timer must already be stopped by then, or its
    // next tick would write to the failed port behind the box.
    ErrorBoxWatcher boxes(
        [this] { return QStringLiteral("timer %1").arg(timer()->isActive() ? "on" : "off"); });
    auto* retry = m_form->findChild<QTimer*>(QStringLiteral("RetryTimer"));
    ASSERT_NE(retry, nullptr);
    QTest::mouseClick(control("Button5"), Qt::LeftButton);
    QTest::mouseClick(control("Button1"), Qt::LeftButton);
    // The number is that of the first write to fail, counted from 1. With, say, 4 writes recorded
    // so far it is 5, so everything the two clicks sent still goes through.
    m_port->failFrom("write", static_cast<int>(m_port->writes().size()) + 1);
    // No click follows, so the failing write comes from the polling that runs during this wait.
    ASSERT_TRUE(boxes.waitForBoxes(1));
    EXPECT_EQ(boxes.seen()[0].text, QStringLiteral("Error writing port."));
    EXPECT_EQ(boxes.seen()[0].note, QStringLiteral("timer off"));
    EXPECT_FALSE(m_form->panel().linkUp());
    EXPECT_FALSE(timer()->isActive());
    EXPECT_TRUE(retry->isActive());

    // While down the controls work, send nothing and raise no further box.
    QTest::mouseClick(control("Button1"), Qt::LeftButton);
    QTest::mouseClick(control("Button1"), Qt::LeftButton);
    // One click before the loss and two after it make 3, so the slider moves on while the link is
    // down.
    EXPECT_EQ(control<QSlider>("voltage")->value(), 3);
    EXPECT_EQ(boxes.seen().size(), 1u);

    // The retry timer opens a new port: the output is off, the zeros go out first.
    // (The new port may reuse the freed old one's address: only its writes tell them apart.)
    ASSERT_TRUE(WaitWithEvents([&] { return m_form->panel().linkUp(); }));
    EXPECT_FALSE(retry->isActive());
    EXPECT_TRUE(timer()->isActive());
    EXPECT_EQ(m_form->panel().OutputOn(), 0);
    EXPECT_EQ(control<QSlider>("voltage")->value(), 0);
    // Remembered: the set-point at the loss, not what moved while down.
    EXPECT_EQ(m_form->panel().SavedVoltage(), 1);
    // m_port now points to the new port, so index 0 is the first frame sent since the reconnect.
    const auto writes = m_port->writes();
    ASSERT_GE(writes.size(), 2u);
    EXPECT_EQ(writes[0], Wire(SetVoltageFrame(0)));
    EXPECT_EQ(writes[1], Wire(SetCurrentFrame(0)));
    EXPECT_EQ(boxes.seen().size(), 1u);
}

// A modal box takes over the mouse, so the slider might not get the release that ends the drag and
// would stay held down after the box closes. The note records the slider's state while the box is
// open.
TEST_F(WindowTest, AnErrorDuringADragEndsTheDragBeforeTheBoxOpens) {
    auto* voltage = control<QSlider>("voltage");
    ErrorBoxWatcher boxes([voltage] {
        return QStringLiteral("down %1").arg(voltage->isSliderDown() ? "yes" : "no");
    });
    QTest::mouseClick(control("Button5"), Qt::LeftButton);
    m_port->failFrom("write", static_cast<int>(m_port->writes().size()) + 1);
    timer()->stop();  // only the drag's send is to fail here
    voltage->setSliderDown(true);
    // Moving a held slider sends the new value within this call. The write fails and the box comes
    // and goes before the call returns, so the next line can check without waiting.
    voltage->setSliderPosition(7);
    ASSERT_EQ(boxes.seen().size(), 1u);
    EXPECT_EQ(boxes.seen()[0].note, QStringLiteral("down no"));
    EXPECT_FALSE(voltage->isSliderDown());
    // Ending the drag keeps the position reached; it does not put the slider back to where the
    // drag began.
    EXPECT_EQ(voltage->value(), 7);
}

}  // namespace
}  // namespace korvand
