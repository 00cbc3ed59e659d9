#pragma once

// Where the windows and dialogs added to the panel open, so that they never hide the controls
// an operator must always reach.

#include <QRect>
#include <QSize>
#include <vector>

class QWidget;

namespace korvand {

class TForm1;

/// The main window as an added window sees it, in global coordinates: the available area of its
/// screen (without task bars and panels), its outer frame, and the controls never to be covered.
struct MainWindowScene {
    QRect available;
    QRect frame;
    std::vector<QRect> controls;
};

/// Where an added window's outer frame opens: to the right of the main window when the available
/// area has room for its wanted outer size there, else below it; failing both, to the right or
/// below shrunk to the room, as long as that holds its smallest outer size; else against the
/// area's edge on the side of the controls with the most room, over the rest of the main window,
/// shrunk to that room if it must. Only when even the smallest size fits nowhere does it get less.
/// The result lies in the available area and covers no control as long as the area has room
/// beside them; an empty area leaves it just below the main window.
QRect PlaceBeside(const MainWindowScene& scene, QSize wanted, QSize smallest);

/// A place asked for (a remembered one): kept when it lies in the available area and covers no
/// control; otherwise moved (and shrunk, if it is larger than the area) into the area, and if it
/// then still covers a control, placed as PlaceBeside places its size.
QRect CorrectPlace(const MainWindowScene& scene, const QRect& wanted, QSize smallest);

/// The live scene of form: the available area of its screen, its outer frame and the global
/// rectangles of Button5, Shape1 and Button7, with the frame the form assumes until the platform
/// reports the real one.
MainWindowScene SceneOf(const TForm1& form);

/// Moves and sizes window, a top-level of its own, before it is shown: beside form at its size
/// hint when it was never placed, otherwise where it was (its outer frame corrected as
/// CorrectPlace does). The frame of window is assumed to be the form's.
void PlaceBesideMainWindow(QWidget& window, const TForm1& form);

/// From now on, each time window (a box or a dialog, which sizes itself as it is shown) is shown,
/// places its outer frame as PlaceBeside places its size beside form, before it appears: boxes
/// never open over the main window's controls. Lasts as long as window; does nothing once form
/// is gone.
void PlaceBesideWhenShown(QWidget& window, const TForm1& form);

}  // namespace korvand
