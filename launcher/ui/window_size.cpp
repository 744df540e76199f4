/*
 * Fits the window's first size to the screen, width and height each on its own.
 */
#include "ui/window_size.h"

#include <QGuiApplication>
#include <QScreen>
#include <algorithm>

namespace corvane::launcher {

QSize firstWindowSize(QSize ideal, QSize minimum, QSize available) {
  const QSize room = available - kWindowFrameAllowance;
  // The minimum is applied last and wins: ideal 1000, minimum 800 and available 700 leave 684 of
  // room and give 800.
  return {std::max(minimum.width(), std::min(ideal.width(), room.width())),
          std::max(minimum.height(), std::min(ideal.height(), room.height()))};
}

QSize WindowSizing::firstSize(QSize ideal, QSize minimum) {
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return ideal;
  return firstWindowSize(ideal, minimum, screen->availableGeometry().size());
}

}  // namespace corvane::launcher
