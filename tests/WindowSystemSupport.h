// Helpers for tests of windows that stand in for the window system and for
// the person in front of the screen.
#pragma once

#include <qpa/qwindowsysteminterface.h>
#include <QApplication>
#include <QMessageBox>
#include <QWidget>
#include <QWindow>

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

// The real message box on the screen, if one is.
inline QMessageBox* ShownMessageBox() {
  for (QWidget* Window : QApplication::topLevelWidgets())
    if (auto* Box = qobject_cast<QMessageBox*>(Window); Box != nullptr && Box->isVisible())
      return Box;
  return nullptr;
}

}  // namespace uitest
