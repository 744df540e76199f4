// The system clipboard for the window: copying the support WeChat ID and the Codex CLI's install
// command.
#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>

#include "app/launcher_view_model.h"

namespace corvane::launcher {

class ClipboardAccess : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(Clipboard)
  QML_SINGLETON

 public:
  using QObject::QObject;

  // Clears the clipboard, puts `text` on it as plain text and sets the status line to
  // "微信号已复制". The copy is not checked.
  Q_INVOKABLE static void copyWeChatID(const QString& text, LauncherViewModel* model);
  // Puts the command that installs the Codex CLI on the clipboard, as above, and says so in the
  // status line.
  Q_INVOKABLE static void copyInstallCommand(LauncherViewModel* model);
  // The clipboard's plain text.
  Q_INVOKABLE static QString plainText();
};

}  // namespace corvane::launcher
