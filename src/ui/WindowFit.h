// SPDX-License-Identifier: Apache-2.0
// Windows laid out at fixed positions that still fit small screens: at its
// full (designed) size a window shows every control in place; where the screen's available
// area is smaller (1024x768, or a scale factor that leaves fewer logical
// pixels) it shrinks and scrolls, so every control stays reachable. And the
// configuration window's place beside the main window.
#pragma once

#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>

#include <QString>

class QFontMetrics;
class QScrollArea;
class QWidget;

namespace qim {

// Moves every child of `window` into a scroll area that fills it, each at
// its position, and lets the window shrink below its fixed size down to
// `smallest`; it grows no larger than the size it had. Scroll bars show only
// when it is smaller. Call once, after the controls are built and the size
// is set. From then on, whenever the window is shown, it is made to fit in
// its screen's available area (fitIntoScreen).
QScrollArea* scrollWhenSmall(QWidget* window, QSize smallest = QSize(200, 160));

// The size the window was designed for (scrollWhenSmall keeps it); for
// other windows their maximum size.
QSize designedSize(const QWidget* window);

// The size, at most `designed`, whose window with frame margins `frame`
// fits in `available`.
QSize fittedSize(QSize designed, QMargins frame, QRect available);

// The top-left corner nearest to `wanted` at which a frame of `frameSize`
// lies inside `available` (its top-left corner when it is larger).
QPoint clampedInto(QRect available, QSize frameSize, QPoint wanted);

// From now on, whenever the window is shown, it is moved (and, where its
// minimum size allows, shrunk) into its screen's available area.
void keepInsideScreen(QWidget* window);

// Shrinks the window to fit its screen's available area (never growing it
// past its maximum) and moves it inside that area.
void fitIntoScreen(QWidget* window);

// Where the configuration window goes, and the main window with it. Beside
// the main window, `gap` to its right, when it fits there; otherwise to its
// left; otherwise the main window moves left so that both fit side by side;
// otherwise over the main window, inside the available area. Frames in
// screen coordinates.
struct BesidePlacement {
  QPoint second;  // the configuration window's frame
  QPoint main;    // the main window's frame (unchanged unless it had to move)
};
BesidePlacement placeBeside(QRect mainFrame, QSize secondFrame, QRect available, int gap);

// Tab goes through the window's controls that take the focus by Tab, top
// to bottom and, in one row (centres less than half a control apart), left
// to right; hidden ones keep their place for when they show.
void orderTabsByPosition(QWidget* window);

// A path as it fits `width` pixels: whole when it fits, otherwise its
// folders shortened from the left behind an ellipsis, the file's name
// always whole (alone when even the ellipsis does not fit beside it).
QString pathFittingWidth(const QString& path, const QFontMetrics& metrics, int width);

}  // namespace qim
