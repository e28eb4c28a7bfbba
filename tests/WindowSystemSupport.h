// Helpers for tests of windows that stand in for the window system and for
// the person in front of the screen.
#pragma once

#include <qpa/qwindowsysteminterface.h>
#include <QApplication>
#include <QMessageBox>
#include <QMouseEvent>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <functional>

namespace uitest {

// The window manager asks Window to close (through the toolkit's entry for
// what the window system reports, as its platform plugins call it), as the
// title bar's close button
// and Alt+F4 do: the request waits in the window system's queue and is
// handed on at the next message pass, by whichever message loop runs then.
inline void RequestCloseFromWindowManager(QWidget* Window) {
  QWindowSystemInterface::handleCloseEvent<QWindowSystemInterface::AsynchronousDelivery>(
      Window->windowHandle());
}

// A left click in the middle of Target, as the mouse gives it: a press and
// a release, handed to the application's event filters first.
inline void ClickWithMouse(QWidget* Target) {
  for (QEvent::Type Type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
    const QPointF At(Target->rect().center());
    QMouseEvent Mouse(Type, At, Target->mapToGlobal(At), Qt::LeftButton,
                      Type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                      Qt::NoModifier);
    QApplication::sendEvent(Target, &Mouse);
  }
}

// The real message box on the screen, if one is.
inline QMessageBox* ShownMessageBox() {
  for (QWidget* Window : QApplication::topLevelWidgets())
    if (auto* Box = qobject_cast<QMessageBox*>(Window); Box != nullptr && Box->isVisible())
      return Box;
  return nullptr;
}

// Looks for the real message box every 5 ms from the next message pass on
// (Poll runs meanwhile) and, once one is on the screen, stops looking and
// hands it to Act: a person in front of the screen answering it.
inline void AnswerMessageBox(QTimer& Poll, std::function<void(QMessageBox* Box)> Act) {
  Poll.setInterval(5);
  QObject::connect(&Poll, &QTimer::timeout, [&Poll, Act = std::move(Act)] {
    QMessageBox* Box = ShownMessageBox();
    if (Box == nullptr) return;
    Poll.stop();
    Act(Box);
  });
  Poll.start();
}

}  // namespace uitest
