/*
 * Holds one status text with its kind and emits changed only when either differs from before.
 */
#include "status_line.h"

#include "base/main_thread.h"

namespace corvane::launcher {

QString statusKindName(StatusKind kind) {
  switch (kind) {
    case StatusKind::Neutral:
      return QStringLiteral("neutral");
    case StatusKind::Progress:
      return QStringLiteral("progress");
    case StatusKind::Success:
      return QStringLiteral("success");
    case StatusKind::Warning:
      return QStringLiteral("warning");
    case StatusKind::Error:
      return QStringLiteral("error");
  }
  // Reached only by a value outside the enumerators.
  return QStringLiteral("neutral");
}

void StatusLine::show(StatusKind kind, const QString& message) {
  if (text_ == message && kind_ == kind) return;
  text_ = message;
  kind_ = kind;
  emit changed();
}

void StatusLine::showLater(StatusKind kind, const QString& message) {
  // The lambda copies the kind and message and receives the object as a parameter, so it holds no
  // pointer to it itself.
  MainThreadPoster<StatusLine>(this)(
      [kind, message](StatusLine& self) { self.show(kind, message); });
}

}  // namespace corvane::launcher
