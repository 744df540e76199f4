/*
 * Replaces the clipboard's content with plain text, then reports to the view model's status line
 * if there is one; reading goes straight to the clipboard.
 */
#include "clipboard_access.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include "platform/codex_cli.h"

namespace corvane::launcher {

namespace {

// Only the plain-text type, nothing richer that a paste might prefer.
void copyPlainText(const QString& text) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  clipboard->clear();
  auto* data = new QMimeData;
  data->setText(text);
  // The clipboard takes ownership of the data, so it must not be deleted here.
  clipboard->setMimeData(data);
}

}  // namespace

void ClipboardAccess::copyWeChatID(const QString& text, LauncherViewModel* model) {
  copyPlainText(text);
  // A null model loses only the message; the text is already copied.
  if (model != nullptr) model->setStatus(StatusKind::Success, QStringLiteral("微信号已复制"));
}

void ClipboardAccess::copyInstallCommand(LauncherViewModel* model) {
  copyPlainText(kCodexCliInstallCommand);
  if (model != nullptr)
    model->setStatus(StatusKind::Success,
                     QStringLiteral("安装命令已复制：") + kCodexCliInstallCommand);
}

QString ClipboardAccess::plainText() {
  return QGuiApplication::clipboard()->text();
}

}  // namespace corvane::launcher
