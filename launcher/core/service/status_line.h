// The window's one status line, written by every workflow.
#pragma once

#include <QObject>
#include <QString>

namespace corvane::launcher {

// What a status says, which decides how it is drawn: a failure is never drawn as a success.
enum class StatusKind {
  Neutral,   // a plain fact: signed out, nothing connected yet
  Progress,  // work under way
  Success,   // what was asked for is done
  Warning,   // done, but the user has something to do or know
  Error,     // what was asked for did not happen
};

// The kind's name for the window: "neutral", "progress", "success", "warning" or "error".
[[nodiscard]] QString statusKindName(StatusKind kind);

// Not final: QML makes a type of its own over a default-constructible type, even an uncreatable
// one.
class StatusLine : public QObject {
  Q_OBJECT
  // The window binds to these directly (the state object's `statusLine`).
  Q_PROPERTY(QString text READ text NOTIFY changed)
  // How the status is drawn: "neutral", "progress", "success", "warning" or "error".
  Q_PROPERTY(QString kind READ kindName NOTIFY changed)

 public:
  [[nodiscard]] const QString& text() const { return text_; }
  [[nodiscard]] StatusKind kind() const { return kind_; }
  [[nodiscard]] QString kindName() const { return statusKindName(kind_); }
  // Replaces the status now.
  void show(StatusKind kind, const QString& message);
  // Replaces the status later, through the event loop, even on the main thread; callable from any
  // thread.
  void showLater(StatusKind kind, const QString& message);

 signals:
  void changed();

 private:
  QString text_ = QStringLiteral("未连接");
  StatusKind kind_ = StatusKind::Neutral;
};

}  // namespace corvane::launcher
