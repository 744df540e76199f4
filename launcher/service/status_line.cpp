/*
 * Holds the status text and emits changed() only when the text differs; showLater() hands show()
 * to MainThreadPoster.
 */
#include "status_line.h"

#include "codex/background.h"

namespace corvane::launcher {

void StatusLine::show(const QString& message) {
  if (text_ == message) return;
  text_ = message;
  emit changed();
}

void StatusLine::showLater(const QString& message) {
  MainThreadPoster<StatusLine>(this)([message](StatusLine& self) { self.show(message); });
}

}  // namespace corvane::launcher
