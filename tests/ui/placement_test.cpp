#include "placement.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <QTimer>
#include <algorithm>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "Unit1.h"
#include "device_simulator.h"
#include "port_switch.h"
#include "recording.h"
#include "window_support.h"

/// Lets GoogleTest print rectangles in failures.
void PrintTo(const QRect& r, std::ostream* out) {
    *out << r.x() << ',' << r.y() << ' ' << r.width() << 'x' << r.height();
}

namespace korvand {
namespace {

using testing::DeadlineMs;
using testing::OffscreenEnvironment;
using testing::WaitWithEvents;

int End(const QRect& r) { return r.x() + r.width(); }
int Foot(const QRect& r) { return r.y() + r.height(); }

// The controls an operator must reach, at their places in the window's client area.
const QRect DesignedControls[] = {{88, 224, 121, 41}, {224, 224, 97, 41}, {1112, 224, 121, 41}};

// The main window as the form lays itself out with its outer frame's corner at corner.
MainWindowScene DesignedScene(const QRect& available, QPoint corner, const QMargins& frame) {
    MainWindowScene scene{available, QRect(corner, QSize(DesignWidth, DesignHeight)), {}};
    const QPoint client = corner + QPoint(frame.left(), frame.top());
    for (const QRect& control : DesignedControls)
        scene.controls.push_back(control.translated(client));
    return scene;
}

struct Screen {
    const char* name;
    QRect available;
};
const Screen Screens[] = {
    {"1024x768", {0, 0, 1024, 768}},
    {"1366x768", {0, 0, 1366, 768}},
    {"1600x900", {0, 0, 1600, 900}},
    {"1920x1080", {0, 0, 1920, 1080}},
    {"1366x768 less a bottom task bar", {0, 0, 1366, 728}},
    {"1920x1080, a second screen right of another", {1920, 0, 1920, 1080}},
};

struct Frame {
    const char* name;
    QMargins margins;
};
const Frame Frames[] = {{"no window manager", {}}, {"a window manager's frame", {4, 23, 4, 4}}};

// Where the main window may be: where it starts, and pushed into each corner of the area.
std::vector<std::pair<const char*, QPoint>> MainCorners(const QRect& a) {
    const int right = std::max(a.left(), End(a) - DesignWidth);
    const int bottom = std::max(a.top(), Foot(a) - DesignHeight);
    return {{"where it starts", WindowPlacement(a)},
            {"top left", a.topLeft()},
            {"bottom right", {right, bottom}},
            {"bottom left", {a.left(), bottom}}};
}

struct Window {
    const char* name;
    QSize wanted;
    QSize smallest;
};
// The trend window at its size hint and its smallest size, a box that cannot shrink, and a
// window larger than any screen.
const Window Windows[] = {
    {"trend", {822, 470}, {382, 272}},
    {"box", {420, 160}, {420, 160}},
    {"huge", {2600, 1500}, {382, 272}},
};

bool Holds(const QRect& room, QSize size) {
    return room.width() >= size.width() && room.height() >= size.height();
}

// What every place must be: on the area, clear of every control, no larger than wanted and no
// smaller than its smallest size.
void ExpectUsable(const MainWindowScene& scene, const QRect& place, QSize wanted, QSize smallest) {
    EXPECT_TRUE(scene.available.contains(place)) << "off the screen";
    for (const QRect& control : scene.controls) {
        EXPECT_FALSE(place.intersects(control)) << "covers a control";
    }
    EXPECT_TRUE(Holds(QRect(QPoint(), wanted), place.size())) << "larger than wanted";
    EXPECT_TRUE(Holds(place, smallest)) << "smaller than it can be";
}

// The room on each side of the controls, clipped to the area.
std::vector<QRect> RoomsBesideTheControls(const MainWindowScene& scene) {
    const QRect& a = scene.available;
    QRect c;
    for (const QRect& control : scene.controls) c |= control.intersected(a);
    return {QRect(a.left(), a.top(), a.width(), c.top() - a.top()),
            QRect(a.left(), Foot(c), a.width(), Foot(a) - Foot(c)),
            QRect(a.left(), a.top(), c.left() - a.left(), a.height()),
            QRect(End(c), a.top(), End(a) - End(c), a.height())};
}

qint64 Shown(QSize wanted, const QRect& room) {
    const QSize s = wanted.boundedTo(room.size());
    return qint64(s.width()) * s.height();
}

// Right of the main window when there is room for all of it, else below; then right or below,
// squeezed; then against the edge where most of it shows.
void ExpectPreferred(const MainWindowScene& scene, const QRect& place, QSize wanted,
                     QSize smallest) {
    const QRect& a = scene.available;
    const QRect& m = scene.frame;
    const QRect right(End(m), a.top(), End(a) - End(m), a.height());
    const QRect below(a.left(), Foot(m), a.width(), Foot(a) - Foot(m));
    if (Holds(right, wanted) || Holds(below, wanted)) {
        EXPECT_EQ(place.size(), wanted);
        if (Holds(right, wanted)) {
            EXPECT_EQ(place.left(), End(m)) << "not right of the main window";
            EXPECT_EQ(place.top(), std::clamp(m.top(), a.top(), Foot(a) - wanted.height()));
        } else {
            EXPECT_EQ(place.top(), Foot(m)) << "not below the main window";
            EXPECT_EQ(place.left(), std::clamp(m.left(), a.left(), End(a) - wanted.width()));
        }
    } else if (Holds(right, smallest)) {
        EXPECT_EQ(place.left(), End(m)) << "not right of the main window, squeezed";
    } else if (Holds(below, smallest)) {
        EXPECT_EQ(place.top(), Foot(m)) << "not below the main window, squeezed";
    } else {
        EXPECT_TRUE(place.top() == a.top() || Foot(place) == Foot(a) || place.left() == a.left() ||
                    End(place) == End(a))
            << "not against an edge of the area";
        for (const QRect& room : RoomsBesideTheControls(scene)) {
            if (!Holds(room, smallest)) continue;
            EXPECT_GE(qint64(place.width()) * place.height(), Shown(wanted, room))
                << "another side of the controls shows more of it";
        }
    }
}

TEST(PlaceBeside, RightElseBelowElseTheEdgeAwayFromTheControls) {
    for (const Screen& screen : Screens) {
        for (const Frame& frame : Frames) {
            for (const auto& [where, corner] : MainCorners(screen.available)) {
                const MainWindowScene scene =
                    DesignedScene(screen.available, corner, frame.margins);
                for (const Window& window : Windows) {
                    SCOPED_TRACE(std::string(screen.name) + ", " + frame.name + ", main window " +
                                 where + ", " + window.name);
                    const QRect place = PlaceBeside(scene, window.wanted, window.smallest);
                    ExpectUsable(scene, place, window.wanted, window.smallest);
                    ExpectPreferred(scene, place, window.wanted, window.smallest);
                }
            }
        }
    }
}

TEST(PlaceBeside, TheTestersScreensAndAnEmptyArea) {
    const QMargins none;
    const QMargins usual(4, 23, 4, 4);
    const QSize trend(822, 470);
    const QSize smallest(382, 272);
    struct Case {
        const char* name;
        QRect available;
        QMargins frame;
        QRect expected;
    } const cases[] = {
        // Nothing beside the window: above the controls, shrunk to the room there.
        {"1366x768 without a window manager", {0, 0, 1366, 768}, none, {118, 0, 822, 455}},
        {"1366x768 with one", {0, 0, 1366, 768}, usual, {118, 0, 822, 470}},
        // Below, shortened to the 367 rows under the main window.
        {"1600x900 without a window manager", {0, 0, 1600, 900}, none, {198, 533, 822, 367}},
        {"1920x1080: all of it below", {0, 0, 1920, 1080}, usual, {198, 533, 822, 470}},
        // The exit button is off this screen; the room right of the switch is less than above.
        {"1024x768", {0, 0, 1024, 768}, none, {0, 0, 822, 455}},
        {"no screen: below the main window", {}, none, {198, 533, 822, 470}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const MainWindowScene scene =
            DesignedScene(c.available, WindowPlacement(c.available), c.frame);
        EXPECT_EQ(PlaceBeside(scene, trend, smallest), c.expected);
    }
}

TEST(CorrectPlace, KeepsAClearPlaceAndMovesOneOffTheScreenOrOverTheControls) {
    for (const Screen& screen : Screens) {
        for (const Frame& frame : Frames) {
            const QRect& a = screen.available;
            const MainWindowScene scene = DesignedScene(a, WindowPlacement(a), frame.margins);
            const QRect button5 = scene.controls.front();
            const struct {
                const char* name;
                QRect wanted;
            } wanted[] = {
                {"clear, top left", QRect(a.topLeft(), QSize(400, 200))},
                {"clear, bottom right",
                 QRect(QPoint(End(a) - 300, Foot(a) - 150), QSize(300, 150))},
                {"off the right edge", QRect(QPoint(End(a) - 100, a.top() + 10), QSize(500, 300))},
                {"above the top", QRect(QPoint(a.left() + 20, a.top() - 400), QSize(500, 300))},
                {"over the switch", QRect(button5.topLeft() - QPoint(50, 50), QSize(500, 300))},
                {"over the exit button",
                 QRect(scene.controls.back().topLeft() - QPoint(300, 20), QSize(400, 100))},
                {"larger than the screen", QRect(a.topLeft(), a.size() + QSize(200, 200))},
            };
            const QSize smallest(382, 272);
            for (const auto& w : wanted) {
                SCOPED_TRACE(std::string(screen.name) + ", " + frame.name + ", " + w.name);
                const QRect place = CorrectPlace(scene, w.wanted, smallest);
                EXPECT_TRUE(a.contains(place)) << "off the screen";
                for (const QRect& control : scene.controls) {
                    EXPECT_FALSE(place.intersects(control)) << "covers a control";
                }
                const auto clear = [&](const QRect& rect) {
                    return std::none_of(
                        scene.controls.begin(), scene.controls.end(),
                        [&](const QRect& control) { return rect.intersects(control); });
                };
                // Moved the least into the area; left there unless that covers a control.
                const QSize size = w.wanted.size().boundedTo(a.size());
                const QRect moved(
                    QPoint(std::clamp(w.wanted.left(), a.left(), End(a) - size.width()),
                           std::clamp(w.wanted.top(), a.top(), Foot(a) - size.height())),
                    size);
                if (a.contains(w.wanted) && clear(w.wanted)) {
                    EXPECT_EQ(place, w.wanted) << "a good place was not kept";
                } else if (clear(moved)) {
                    EXPECT_EQ(place, moved);
                } else {
                    EXPECT_EQ(place, PlaceBeside(scene, size, smallest));
                }
            }
        }
    }
}

// Button5, Shape1 and Button7 where they are on the screen.
std::vector<QRect> ControlsOf(const TForm1& form) {
    std::vector<QRect> rects;
    for (const char* name : {"Button5", "Shape1", "Button7"}) {
        const auto* control = form.findChild<QWidget*>(QLatin1String(name));
        EXPECT_NE(control, nullptr) << name;
        if (control != nullptr) {
            rects.emplace_back(control->mapToGlobal(QPoint(0, 0)), control->size());
        }
    }
    return rects;
}

// The real window on the simulator's line, shown on the screen the parent test set up
// (KORVAND_PLACEMENT_SCREEN, "WxH"; any screen when run alone); null when it is not.
std::unique_ptr<TForm1> FormOnTheParentsScreen(const sim::DeviceSimulator& device) {
    PanelEnvironment environment;
    environment.portName = device.slavePath();
    environment.pause = [](std::chrono::milliseconds) {};
    auto form = std::make_unique<TForm1>(std::move(environment));
    form->show();
    if (!QTest::qWaitForWindowExposed(form.get(), DeadlineMs) || form->screen() == nullptr) {
        ADD_FAILURE() << "the window was not shown";
        return nullptr;
    }
    const QString expected = qEnvironmentVariable("KORVAND_PLACEMENT_SCREEN");
    const QString screen = QStringLiteral("%1x%2")
                               .arg(form->screen()->geometry().width())
                               .arg(form->screen()->geometry().height());
    if (!expected.isEmpty() && screen != expected) {
        ADD_FAILURE() << "on a " << screen.toStdString() << " screen, not " << expected.toStdString();
        return nullptr;
    }
    return form;
}

// The real window offscreen on a screen the parent test sets up (any screen when run alone):
// the trend window opens clear of the three controls wherever the main window is, and a place it
// was left at that would now cover them is corrected when it opens again.
TEST(TrendWindowOnScreen, OpensClearOfTheControlsWhereverTheMainWindowIs) {
    sim::DeviceSimulator device;
    const std::unique_ptr<TForm1> shown = FormOnTheParentsScreen(device);
    ASSERT_NE(shown, nullptr);
    TForm1& form = *shown;
    const QRect area = form.screen()->availableGeometry();
    Recording recording(form);
    const auto controls = [&] { return ControlsOf(form); };
    const auto openAndCheck = [&](const std::string& when) {
        SCOPED_TRACE(when);
        recording.showTrend();
        QWidget* trend = recording.trendWindow();
        ASSERT_NE(trend, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(trend, DeadlineMs));
        const QRect placed = trend->frameGeometry();
        EXPECT_TRUE(area.contains(placed)) << "off the screen";
        for (const QRect& control : controls()) {
            EXPECT_FALSE(placed.intersects(control)) << "covers a control";
        }
        trend->hide();
    };

    openAndCheck("first opening, main window where it starts");
    for (const auto& [where, corner] : MainCorners(area)) {
        form.move(corner);
        ASSERT_TRUE(WaitWithEvents([&] { return form.frameGeometry().topLeft() == corner; }))
            << where;
        openAndCheck(std::string("opened again, main window ") + where);
    }
    // Left over the output switch, as an operator might drag it.
    recording.trendWindow()->move(controls().front().topLeft() - QPoint(40, 40));
    openAndCheck("opened again after it was left over the switch");
}

// Runs the tests that filter names in a process of their own whose offscreen screen is each of the
// tester's, with and without a window manager's frame.
void PassOnEveryScreen(const QString& filter) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QSize sizes[] = {{1024, 768}, {1366, 768}, {1600, 900}, {1920, 1080}};
    for (const QSize size : sizes) {
        for (const bool framed : {false, true}) {
            const QString name = QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
            SCOPED_TRACE(name.toStdString() + (framed ? ", framed" : ", no frames"));
            const QJsonObject screen{{"name", "placement"},
                                     {"x", 0},
                                     {"y", 0},
                                     {"width", size.width()},
                                     {"height", size.height()},
                                     {"logicalDpi", 96},
                                     {"logicalBaseDpi", 96},
                                     {"dpr", 1.0}};
            const QJsonObject config{{"windowFrameMargins", framed},
                                     {"screens", QJsonArray{screen}}};
            QFile file(dir.filePath(name + (framed ? "-framed.json" : ".json")));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(QJsonDocument(config).toJson());
            file.close();

            QProcessEnvironment environment = OffscreenEnvironment();
            environment.insert(QStringLiteral("QT_QPA_PLATFORM"),
                               QStringLiteral("offscreen:configfile=") + file.fileName());
            environment.insert(QStringLiteral("KORVAND_PLACEMENT_SCREEN"), name);
            QProcess child;
            child.setProcessEnvironment(environment);
            child.setProcessChannelMode(QProcess::MergedChannels);
            child.start(QCoreApplication::applicationFilePath(),
                        {QStringLiteral("--gtest_filter=") + filter});
            ASSERT_TRUE(child.waitForFinished(DeadlineMs * 3));
            const QString out = QString::fromLocal8Bit(child.readAll());
            EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
            EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
            EXPECT_TRUE(out.contains(QStringLiteral("[  PASSED  ] 1 test"))) << out.toStdString();
        }
    }
}

TEST(TrendWindowOnScreens, OpensClearOfTheControlsOnEveryScreen) {
    PassOnEveryScreen(QStringLiteral("TrendWindowOnScreen.*"));
}

// Opens a modal dialog with open and, once find shows it, takes where its outer frame is and
// closes it; nothing when it never showed.
std::optional<QRect> PlaceOfModal(const std::function<void()>& open,
                                  const std::function<QDialog*()>& find) {
    std::optional<QRect> place;
    QElapsedTimer waited;
    waited.start();
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QDialog* dialog = find();
        if (dialog != nullptr && dialog->isVisible()) {
            place = dialog->frameGeometry();
        } else if (waited.elapsed() < DeadlineMs) {
            return;
        }
        poll.stop();
        // Whatever is open, so that a dialog that was not found does not hold the test.
        if (auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            modal->reject();
        }
    });
    poll.start();
    open();
    return place;
}

// The real window offscreen on the parent test's screen: the boxes and dialogs of the additions
// open beside it, clear of its three controls, wherever it is.
TEST(BoxesOnScreen, OpenBesideTheMainWindowClearOfTheControls) {
    sim::DeviceSimulator device;
    const std::unique_ptr<TForm1> shown = FormOnTheParentsScreen(device);
    ASSERT_NE(shown, nullptr);
    TForm1& form = *shown;
    const QRect area = form.screen()->availableGeometry();
    Recording recording(form);
    PortSwitch ports(form, *recording.menu(), nullptr, [] {
        return std::vector<SerialPortEntry>{{"/dev/ttyS0", ""}, {"/dev/ttyUSB0", "FT232R"}};
    });
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Project1"),
                    QStringLiteral("Cannot write log file \"/media/share/korvand-run.csv\": "
                                   "No space left on device. The rows are kept and written once "
                                   "the file can be written."),
                    QMessageBox::Ok, &form);
    PlaceBesideWhenShown(box, form);
    const struct {
        const char* name;
        std::function<void()> open;
        std::function<QDialog*()> find;
    } dialogs[] = {
        {"a box of the additions", [&] { box.exec(); }, [&] { return &box; }},
        {"the port chooser", [&] { ports.choosePort(); }, [&] { return ports.chooser(); }},
        {"the log file dialog", [&] { recording.chooseLogFile(); },
         [] { return qobject_cast<QFileDialog*>(QApplication::activeModalWidget()); }},
        {"the box about a log file that will not open",
         [&] { recording.startLog("/nonexistent-korvand-folder/run.csv"); },
         [] { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()); }},
    };

    for (const auto& [where, corner] : MainCorners(area)) {
        form.move(corner);
        ASSERT_TRUE(WaitWithEvents([&] { return form.frameGeometry().topLeft() == corner; }))
            << where;
        const QRect main = form.frameGeometry();
        for (const auto& dialog : dialogs) {
            SCOPED_TRACE(std::string(dialog.name) + ", main window " + where);
            const std::optional<QRect> place = PlaceOfModal(dialog.open, dialog.find);
            ASSERT_TRUE(place) << "it never showed";
            EXPECT_TRUE(area.contains(*place)) << "off the screen";
            for (const QRect& control : ControlsOf(form)) {
                EXPECT_FALSE(place->intersects(control)) << "covers a control";
            }
            const QRect right(End(main), area.top(), End(area) - End(main), area.height());
            const QRect below(area.left(), Foot(main), area.width(), Foot(area) - Foot(main));
            if (Holds(right, place->size()) || Holds(below, place->size())) {
                EXPECT_FALSE(place->intersects(main)) << "over the main window with room beside";
            }
        }
    }
}

TEST(BoxesOnScreens, OpenBesideTheMainWindowOnEveryScreen) {
    PassOnEveryScreen(QStringLiteral("BoxesOnScreen.*"));
}

}  // namespace
}  // namespace korvand
