// The window's first size: the ideal one where the screen has room for it, else what the screen's
// free area (panels and task bars left out) holds with a title bar and a frame.
#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QSize>

namespace corvane::launcher {

// Room the window system adds around a window: a title bar and the frame.
inline constexpr QSize kWindowFrameAllowance{16, 48};

// `ideal`, made smaller where `available` less the frame allowance is smaller, never below
// `minimum`.
[[nodiscard]] QSize firstWindowSize(QSize ideal, QSize minimum, QSize available);

class WindowSizing : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

 public:
  using QObject::QObject;

  // firstWindowSize on the primary screen's free area; `ideal` without a screen.
  Q_INVOKABLE [[nodiscard]] static QSize firstSize(QSize ideal, QSize minimum);
};

}  // namespace corvane::launcher
