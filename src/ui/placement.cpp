#include "placement.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QMargins>
#include <QPointer>
#include <QScreen>
#include <QWidget>
#include <algorithm>
#include <array>
#include <optional>

#include "Unit1.h"

namespace korvand {

namespace {

// The output switch, its indicator and the exit button.
constexpr std::array<const char*, 3> ReachedControls{"Button5", "Shape1", "Button7"};

// One past the last column and row: the rooms are easier to cut that way.
int End(const QRect& r) { return r.x() + r.width(); }
int Foot(const QRect& r) { return r.y() + r.height(); }

// A start along one axis: the wanted one, moved into [low, high) as far as the size allows.
int Clamp(int wanted, int size, int low, int high) {
    return std::max(low, std::min(wanted, high - size));
}

bool CoversAny(const QRect& place, const std::vector<QRect>& controls) {
    return std::any_of(controls.begin(), controls.end(),
                       [&](const QRect& control) { return place.intersects(control); });
}

bool Holds(const QRect& room, QSize smallest) {
    return !room.isEmpty() && room.width() >= smallest.width() &&
           room.height() >= smallest.height();
}

enum class Edge { Top, Bottom, Left, Right };

// The window against the area's edge on that side of the room, lined up with the main window
// along the edge.
QRect AgainstEdge(Edge edge, const QRect& room, QSize size, const QRect& main) {
    const int x = Clamp(main.left(), size.width(), room.left(), End(room));
    const int y = Clamp(main.top(), size.height(), room.top(), Foot(room));
    switch (edge) {
        case Edge::Top:
            return {QPoint(x, room.top()), size};
        case Edge::Bottom:
            return {QPoint(x, Foot(room) - size.height()), size};
        case Edge::Left:
            return {QPoint(room.left(), y), size};
        case Edge::Right:
            return {QPoint(End(room) - size.width(), y), size};
    }
    return {QPoint(x, y), size};
}

}  // namespace

QRect PlaceBeside(const MainWindowScene& scene, QSize wanted, QSize smallest) {
    const QRect& area = scene.available;
    const QRect& main = scene.frame;
    if (area.isEmpty()) return {QPoint(main.left(), Foot(main)), wanted};

    const QRect right =
        QRect(End(main), area.top(), End(area) - End(main), area.height()).intersected(area);
    const QRect below =
        QRect(area.left(), Foot(main), area.width(), Foot(area) - Foot(main)).intersected(area);
    const auto beside = [&](QSize needed) -> std::optional<QRect> {
        if (Holds(right, needed)) {
            const QSize size = wanted.boundedTo(right.size());
            const QRect place(
                QPoint(right.left(), Clamp(main.top(), size.height(), right.top(), Foot(right))),
                size);
            if (!CoversAny(place, scene.controls)) return place;
        }
        if (Holds(below, needed)) {
            const QSize size = wanted.boundedTo(below.size());
            const QRect place(
                QPoint(Clamp(main.left(), size.width(), below.left(), End(below)), below.top()),
                size);
            if (!CoversAny(place, scene.controls)) return place;
        }
        return std::nullopt;
    };
    // A whole window below beats one squeezed to the right; squeezed beside beats the edge.
    if (const auto place = beside(wanted)) return *place;
    if (const auto place = beside(smallest)) return *place;

    // Over the main window, but on the side of its controls with the most room.
    QRect controls;
    for (const QRect& control : scene.controls) controls |= control.intersected(area);
    struct Room {
        Edge edge;
        QRect rect;
    };
    std::vector<Room> rooms;
    if (controls.isEmpty()) {
        rooms.push_back({Edge::Top, area});
    } else {
        rooms = {
            {Edge::Top, QRect(area.left(), area.top(), area.width(), controls.top() - area.top())},
            {Edge::Bottom,
             QRect(area.left(), Foot(controls), area.width(), Foot(area) - Foot(controls))},
            {Edge::Left,
             QRect(area.left(), area.top(), controls.left() - area.left(), area.height())},
            {Edge::Right,
             QRect(End(controls), area.top(), End(area) - End(controls), area.height())},
        };
    }
    const Room* best = nullptr;
    bool bestHolds = false;
    qint64 bestArea = -1;
    for (const Room& room : rooms) {
        if (room.rect.isEmpty()) continue;
        const QSize size = wanted.boundedTo(room.rect.size());
        const qint64 shown = qint64(size.width()) * size.height();
        const bool holds = Holds(room.rect, smallest);
        if (best == nullptr || (holds && !bestHolds) || (holds == bestHolds && shown > bestArea)) {
            best = &room;
            bestHolds = holds;
            bestArea = shown;
        }
    }
    // The controls fill the whole area: nowhere is clear of them.
    if (best == nullptr) return {area.topLeft(), wanted.boundedTo(area.size())};
    return AgainstEdge(best->edge, best->rect, wanted.boundedTo(best->rect.size()), main);
}

QRect CorrectPlace(const MainWindowScene& scene, const QRect& wanted, QSize smallest) {
    const QRect& area = scene.available;
    if (area.isEmpty()) return wanted;
    const QSize size = wanted.size().boundedTo(area.size());
    const QRect moved(Clamp(wanted.left(), size.width(), area.left(), End(area)),
                      Clamp(wanted.top(), size.height(), area.top(), Foot(area)), size.width(),
                      size.height());
    if (!CoversAny(moved, scene.controls)) return moved;
    return PlaceBeside(scene, size, smallest);
}

MainWindowScene SceneOf(const TForm1& form) {
    const QMargins frame = form.frameAssumed();
    // A window's pos() is its outer frame's corner once shown, and where it was moved before.
    const QRect outer(form.pos(), form.size().grownBy(frame));
    const QPoint client = outer.topLeft() + QPoint(frame.left(), frame.top());
    MainWindowScene scene;
    scene.frame = outer;
    const QScreen* screen = QGuiApplication::screenAt(outer.center());
    if (screen == nullptr) screen = form.screen();
    if (screen != nullptr) scene.available = screen->availableGeometry();
    for (const char* name : ReachedControls) {
        const auto* control = form.findChild<QWidget*>(QLatin1String(name));
        if (control == nullptr) continue;
        scene.controls.emplace_back(client + control->mapTo(&form, QPoint(0, 0)), control->size());
    }
    return scene;
}

void PlaceBesideMainWindow(QWidget& window, const TForm1& form) {
    const MainWindowScene scene = SceneOf(form);
    // The platform tells a window's frame only once it is shown; the same decoration as the main
    // window's is the best guess before.
    const QMargins frame = form.frameAssumed();
    const QSize smallest = window.minimumSizeHint().expandedTo(window.minimumSize()).grownBy(frame);
    QRect outer;
    if (window.testAttribute(Qt::WA_Moved)) {
        outer = CorrectPlace(scene, QRect(window.pos(), window.size().grownBy(frame)), smallest);
    } else {
        const QSize size = window.testAttribute(Qt::WA_Resized) ? window.size() : window.sizeHint();
        outer = PlaceBeside(scene, size.grownBy(frame), smallest);
    }
    window.resize(outer.size().shrunkBy(frame));
    window.move(outer.topLeft());
}

namespace {

// Delivers the show event itself, so that the window has sized itself before it is placed; the
// platform maps it only after the event, at the place it was given.
class BesideWhenShown final : public QObject {
public:
    BesideWhenShown(QWidget& window, const TForm1& form) : QObject(&window), m_form(&form) {
        window.installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Show || m_form.isNull() || !watched->isWidgetType()) {
            return false;
        }
        auto& window = static_cast<QWidget&>(*watched);
        window.removeEventFilter(this);
        QCoreApplication::sendEvent(&window, event);
        window.installEventFilter(this);
        const QMargins frame = m_form->frameAssumed();
        const QSize size = window.size().grownBy(frame);
        const QSize smallest = window.minimumSizeHint()
                                   .expandedTo(window.minimumSize())
                                   .grownBy(frame)
                                   .boundedTo(size);
        const QRect outer = PlaceBeside(SceneOf(*m_form), size, smallest);
        if (outer.size() != size) window.resize(outer.size().shrunkBy(frame));
        window.move(outer.topLeft());
        return true;
    }

private:
    QPointer<const TForm1> m_form;
};

}  // namespace

void PlaceBesideWhenShown(QWidget& window, const TForm1& form) {
    new BesideWhenShown(window, form);
}

}  // namespace korvand
