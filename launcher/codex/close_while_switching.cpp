/*
 * Holds back a close of the window while a mode switch runs: the event filter swallows the close
 * and remembers it, and the signal that the switch has ended closes the window.
 */
#include "close_while_switching.h"

#include <QEvent>

#include "service/launcher_view_model.h"

namespace corvane::launcher {

CloseWhileSwitching::CloseWhileSwitching(QWindow& window, LauncherViewModel& model)
    : QObject(&window), window_(&window), model_(&model) {
  window.installEventFilter(this);
  connect(&model, &LauncherViewModel::switchingCodexModeChanged, this, [this] {
    if (!closePending_ || !model_ || model_->switchingCodexMode() || !window_) return;
    // Cleared first, so that one remembered request gives one close.
    closePending_ = false;
    window_->close();
  });
}

bool CloseWhileSwitching::eventFilter(QObject* watched, QEvent* event) {
  if (watched != window_ || event->type() != QEvent::Close || !model_ ||
      !model_->switchingCodexMode()) {
    return false;
  }
  event->ignore();
  closePending_ = true;
  model_->setStatus(kWaitingStatus);
  return true;
}

}  // namespace corvane::launcher
