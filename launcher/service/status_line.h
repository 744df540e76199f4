// The window's one status line, written by every workflow.
#pragma once

#include <QObject>
#include <QString>

namespace corvane::launcher {

class StatusLine final : public QObject {
  Q_OBJECT

 public:
  [[nodiscard]] const QString& text() const { return text_; }
  // Replaces the text now.
  void show(const QString& message);
  // Replaces the text later, through the event loop, even on the main thread; callable from any
  // thread.
  void showLater(const QString& message);

 signals:
  void changed();

 private:
  QString text_ = QStringLiteral("未连接");
};

}  // namespace corvane::launcher
