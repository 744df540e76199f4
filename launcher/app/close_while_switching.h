// Closing the window while Codex is being switched: the window stays until the switch has
// completed or rolled back (bounded by the switch's own timeouts), says so, then closes.
#pragma once

#include <QObject>
#include <QPointer>
#include <QWindow>

namespace corvane::launcher {

class CodexSwitch;
class StatusLine;

class CloseWhileSwitching final : public QObject {
  Q_OBJECT

 public:
  static inline const QString kWaitingStatus =
      QStringLiteral("正在完成 Codex 切换，完成后窗口会自动关闭…");

  // Watches `window`'s close requests; lives as a child of the window. `status` must outlive it.
  CloseWhileSwitching(QWindow& window, CodexSwitch& codexSwitch, StatusLine& status);

  // Whether a close request is waiting for the switch to end.
  [[nodiscard]] bool closePending() const { return closePending_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QPointer<QWindow> window_;
  QPointer<CodexSwitch> switch_;
  StatusLine& status_;
  bool closePending_ = false;
};

}  // namespace corvane::launcher
