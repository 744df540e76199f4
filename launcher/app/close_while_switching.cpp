#include "app/close_while_switching.h"

#include <QEvent>

#include "codex/codex_switch.h"
#include "service/status_line.h"

namespace corvane::launcher {

CloseWhileSwitching::CloseWhileSwitching(QWindow& window, CodexSwitch& codexSwitch,
                                         StatusLine& status)
    : QObject(&window), window_(&window), switch_(&codexSwitch), status_(status) {
  window.installEventFilter(this);
  connect(&codexSwitch, &CodexSwitch::switchingCodexModeChanged, this, [this] {
    if (!closePending_ || !switch_ || switch_->switchingCodexMode() || !window_) return;
    closePending_ = false;
    window_->close();
  });
}

bool CloseWhileSwitching::eventFilter(QObject* watched, QEvent* event) {
  if (watched != window_ || event->type() != QEvent::Close || !switch_ ||
      !switch_->switchingCodexMode()) {
    return false;
  }
  event->ignore();
  closePending_ = true;
  status_.showLater(StatusKind::Progress, kWaitingStatus);
  return true;
}

}  // namespace corvane::launcher
