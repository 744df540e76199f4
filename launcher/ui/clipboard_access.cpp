#include "clipboard_access.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace corvane::launcher {

void ClipboardAccess::copyWeChatID(const QString& text, LauncherViewModel* model) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  clipboard->clear();
  // Only the plain-text type, nothing richer that a paste might prefer.
  auto* data = new QMimeData;
  data->setText(text);
  clipboard->setMimeData(data);
  if (model != nullptr) model->setStatus(QStringLiteral("微信号已复制"));
}

QString ClipboardAccess::plainText() {
  return QGuiApplication::clipboard()->text();
}

}  // namespace corvane::launcher
