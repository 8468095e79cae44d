// SPDX-License-Identifier: Apache-2.0
#include "ui/WindowFit.h"

#include <QEvent>
#include <QFontMetrics>
#include <QFrame>
#include <QGuiApplication>
#include <QScreen>
#include <QScrollArea>
#include <QStyle>
#include <QVariant>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <vector>

namespace qim {

namespace {

// Kept on the window as a dynamic property; its presence also tells fitIntoScreen that the window
// scrolls.
const char* const kDesignedSizeProperty = "qimDesignedSize";

// Room for a window manager's frame that is not known yet.
const QMargins kAssumedFrame(4, 30, 4, 4);

// Fits its window into the screen each time the window is shown.
class FitOnShow : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show && watched->isWidgetType()) fitIntoScreen(static_cast<QWidget*>(watched));
    return QObject::eventFilter(watched, event);
  }
};

}  // namespace

// Puts a canvas of the full designed size between the window and its controls, so a smaller window
// shows less of the canvas and no control moves. The size on entry is taken as the designed one.
QScrollArea* scrollWhenSmall(QWidget* window, QSize smallest) {
  const QSize designed = window->size();
  auto* canvas = new QWidget;
  canvas->setObjectName(window->objectName() + QStringLiteral("Canvas"));
  canvas->setFixedSize(designed);
  const QList<QWidget*> children = window->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
  for (QWidget* child : children) {
    if (child->isWindow()) continue;
    // Before the window is first shown: a control hidden on purpose stays
    // hidden, the others show with the canvas.
    const QRect where = child->geometry();
    // setParent moves a widget to (0, 0) in its new parent, so the geometry is read before and put
    // back after.
    child->setParent(canvas);
    child->setGeometry(where);
  }
  // The stacking order is the creation order, as before.
  auto* area = new QScrollArea(window);
  area->setObjectName(window->objectName() + QStringLiteral("Scroll"));
  area->setFrameShape(QFrame::NoFrame);
  area->setFocusPolicy(Qt::NoFocus);  // the controls take the focus, not the area
  area->setWidgetResizable(false);
  area->setWidget(canvas);
  // The window's own background shows through.
  area->viewport()->setAutoFillBackground(false);
  // Must follow setWidget, which switches the canvas's background filling on.
  canvas->setAutoFillBackground(false);
  auto* layout = new QVBoxLayout(window);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(area);
  window->setProperty(kDesignedSizeProperty, designed);
  // Keeps the minimum from exceeding the maximum: with the default 200x160, a window designed
  // 180x300 gets the minimum 180x160.
  window->setMinimumSize(smallest.boundedTo(designed));
  window->setMaximumSize(designed);
  window->resize(designed);
  keepInsideScreen(window);
  return area;
}

void keepInsideScreen(QWidget* window) { window->installEventFilter(new FitOnShow(window)); }

QSize designedSize(const QWidget* window) {
  const QVariant designed = window->property(kDesignedSizeProperty);
  return designed.isValid() ? designed.toSize() : window->maximumSize();
}

QSize fittedSize(QSize designed, QMargins frame, QRect available) {
  const QSize room(available.width() - frame.left() - frame.right(), available.height() - frame.top() - frame.bottom());
  // With 1024x768 available and margins 4, 30, 4, 4 the room is 1016x734, so a 1200x700 design
  // becomes 1016x700. Margins larger than the area still leave 1x1.
  return designed.boundedTo(room.expandedTo(QSize(1, 1)));
}

QPoint clampedInto(QRect available, QSize frameSize, QPoint wanted) {
  // The outer max lets the left edge win when the frame is too wide. In an area from 0 to 1024, a
  // 300 wide frame wanted at 900 goes to 724; an 1100 wide one gives -76 and then 0.
  const int x = std::max(available.left(), std::min(wanted.x(), available.left() + available.width() - frameSize.width()));
  const int y = std::max(available.top(), std::min(wanted.y(), available.top() + available.height() - frameSize.height()));
  return {x, y};
}

void fitIntoScreen(QWidget* window) {
  QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect available = screen->availableGeometry();
  QRect frame = window->frameGeometry();
  QMargins margins(window->geometry().left() - frame.left(), window->geometry().top() - frame.top(),
                   frame.right() - window->geometry().right(), frame.bottom() - window->geometry().bottom());
  // Before the window manager has framed it the frame is not known yet: a
  // title bar and borders are allowed for, so that the framed window fits.
  if (margins.isNull() && !(window->windowFlags() & Qt::FramelessWindowHint)) margins = kAssumedFrame;
  // A window that scrolls one way needs the room of that scroll bar the
  // other way, or it would scroll both ways.
  QSize want = designedSize(window);
  if (window->property(kDesignedSizeProperty).isValid()) {
    const QSize room = fittedSize(QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX), margins, available);
    const int bar = window->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, window);
    if (want.height() > room.height()) want.rwidth() += bar;
    // Sees the width already widened above: with room 1010x734 and a 16 pixel bar, 1000x800
    // becomes 1016 wide, no longer fits, and gets 16 more in height too.
    if (want.width() > room.width()) want.rheight() += bar;
    // The maximum was the designed size and would refuse the extra bar. It is derived from the
    // stored property each time, so repeated shows do not add up.
    window->setMaximumSize(want);
  }
  // The minimum size wins over the room; a window still too large is then placed with its top-left
  // corner in the area.
  const QSize size = fittedSize(want, margins, available).expandedTo(window->minimumSize());
  if (size != window->size()) window->resize(size.boundedTo(window->maximumSize()));
  frame = window->frameGeometry();
  const QSize framed = window->size().grownBy(margins);
  const QPoint to = clampedInto(available, framed, frame.topLeft());
  if (to != frame.topLeft()) window->move(to);
}

// Tries the places in order, all at the same height. In an area from 0 to 1024 with gap 10, take a
// main frame 600 wide at 200 and a second one 300 wide: on the right it would end at 1110, on the
// left start at -110. Together they need 910, so the main frame moves to 114 and the second goes
// to 724.
BesidePlacement placeBeside(QRect mainFrame, QSize secondFrame, QRect available, int gap) {
  const int top = clampedInto(available, secondFrame, mainFrame.topLeft()).y();
  const auto fits = [&](QPoint at) { return available.contains(QRect(at, secondFrame)); };
  const QPoint right(mainFrame.left() + mainFrame.width() + gap, top);
  if (fits(right)) return {right, mainFrame.topLeft()};
  const QPoint left(mainFrame.left() - gap - secondFrame.width(), top);
  if (fits(left)) return {left, mainFrame.topLeft()};
  const int together = mainFrame.width() + gap + secondFrame.width();
  if (together <= available.width() && secondFrame.height() <= available.height()) {
    const QPoint main(available.left() + available.width() - together, mainFrame.top());
    return {QPoint(main.x() + mainFrame.width() + gap, top), main};
  }
  return {clampedInto(available, secondFrame, right), mainFrame.topLeft()};
}

void orderTabsByPosition(QWidget* window) {
  std::vector<std::pair<QRect, QWidget*>> controls;
  for (QWidget* w : window->findChildren<QWidget*>()) {
    if (w->isWindow() || !(w->focusPolicy() & Qt::TabFocus) || w->focusProxy()) continue;
    // A control inside another focusable control (a combo box's line edit) follows its owner.
    bool inner = false;
    for (QWidget* p = w->parentWidget(); p && p != window; p = p->parentWidget())
      inner |= (p->focusPolicy() & Qt::TabFocus) != 0;
    if (inner) continue;
    // Controls may sit on the scrolling canvas or deeper, so positions are compared in the
    // window's coordinates.
    controls.push_back({QRect(w->mapTo(window, QPoint(0, 0)), w->size()), w});
  }
  std::stable_sort(controls.begin(), controls.end(), [](const auto& a, const auto& b) {
    const int rowGap = std::min(a.first.height(), b.first.height()) / 2;
    if (std::abs(a.first.center().y() - b.first.center().y()) > rowGap) return a.first.center().y() < b.first.center().y();
    return a.first.left() < b.first.left();
  });
  // Linking neighbours from first to last chains all the controls; with fewer than two nothing
  // happens.
  for (std::size_t i = 1; i < controls.size(); ++i) QWidget::setTabOrder(controls[i - 1].second, controls[i].second);
}

QString pathFittingWidth(const QString& path, const QFontMetrics& metrics, int width) {
  if (metrics.horizontalAdvance(path) <= width) return path;
  const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
  const QString name = slash < 0 ? path : path.mid(slash + 1);
  const QString ellipsis = QStringLiteral("…");
  QString folders = slash < 0 ? QString() : path.left(slash + 1);
  // Drops one character from the left per pass: /home/user/a.hex is tried as …home/user/a.hex,
  // then …ome/user/a.hex. The last pass has no folder left and tests the ellipsis with the name
  // alone.
  while (!folders.isEmpty()) {
    folders.remove(0, 1);
    const QString shown = ellipsis + folders + name;
    if (metrics.horizontalAdvance(shown) <= width) return shown;
  }
  const QString shortest = ellipsis + name;
  return metrics.horizontalAdvance(shortest) <= width ? shortest : name;
}

}  // namespace qim
