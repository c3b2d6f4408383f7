/*
 * Hands synthetic key, click and wheel input to Qt's window-system layer for the widget's
 * top-level window, to be delivered when the event loop next runs rather than during the call.
 * Positions are the widget's centre, mapped into its window and also given in global coordinates.
 */
#include "queued_input.h"

#include <QWidget>
#include <QWindow>
#include <qpa/qwindowsysteminterface.h>

namespace korvane::test {

namespace {

using Queued = QWindowSystemInterface::AsynchronousDelivery;

QWindow* windowOf(QWidget* w) { return w->window()->windowHandle(); }

QPointF middleInWindow(QWidget* w) {
  return QPointF(w->mapTo(w->window(), w->rect().center()));
}

}  // namespace

void queueKey(QWidget* w, Qt::Key key, Qt::KeyboardModifiers modifiers) {
  QWindowSystemInterface::handleKeyEvent<Queued>(windowOf(w), QEvent::KeyPress, key, modifiers);
  QWindowSystemInterface::handleKeyEvent<Queued>(windowOf(w), QEvent::KeyRelease, key, modifiers);
}

void queueClick(QWidget* w) {
  const QPointF at = middleInWindow(w);
  const QPointF global = QPointF(w->mapToGlobal(w->rect().center()));
  QWindowSystemInterface::handleMouseEvent<Queued>(windowOf(w), at, global, Qt::LeftButton,
                                                   Qt::LeftButton, QEvent::MouseButtonPress);
  // The release reports no buttons held and LeftButton as the button that changed.
  QWindowSystemInterface::handleMouseEvent<Queued>(windowOf(w), at, global, Qt::NoButton,
                                                   Qt::LeftButton, QEvent::MouseButtonRelease);
}

void queueWheel(QWidget* w, int delta) {
  const QPointF at = middleInWindow(w);
  const QPointF global = QPointF(w->mapToGlobal(w->rect().center()));
  // The pixel delta is left empty and the whole turn goes in the vertical angle delta.
  QWindowSystemInterface::handleWheelEvent(windowOf(w), at, global, QPoint(), QPoint(0, delta));
}

}  // namespace korvane::test
