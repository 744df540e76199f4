/*
 * Turns what the user types into a checked folder path, stores it in the user defaults and reads
 * it back from there on every call. The object itself holds only the last refusal, so path()
 * follows the stored value.
 */
#include "codex_folder.h"

#include <QDir>
#include <QFileInfo>

#include "base/notify.h"
#include "platform/user_defaults.h"

namespace corvane::launcher {
namespace {

const QString kKey = QString::fromLatin1(CodexFolder::kDefaultsKey);

QString defaultFolder(const QString& home) {
  return QDir::cleanPath(home + QStringLiteral("/Codex"));
}

}  // namespace

std::expected<QString, QString> chosenFolderOf(const QString& typed, const QString& home) {
  QString path = typed.trimmed();
  if (path.isEmpty()) return std::unexpected(QStringLiteral("请填写文件夹路径"));
  // Only the user's own "~" is expanded: "~/demo" becomes home plus "/demo", while "~bob/demo"
  // stays as typed and is refused below as not absolute.
  if (path == u'~' || path.startsWith(QStringLiteral("~/"))) path = home + path.sliced(1);
  if (!QDir::isAbsolutePath(path)) {
    return std::unexpected(QStringLiteral("请填写完整路径，例如 ~/projects/demo"));
  }
  path = QDir::cleanPath(path);
  const QFileInfo folder(path);
  if (!folder.exists()) return std::unexpected(QStringLiteral("文件夹不存在：") + typed.trimmed());
  if (!folder.isDir()) return std::unexpected(QStringLiteral("这不是文件夹：") + typed.trimmed());
  return path;
}

QString shownFolder(const QString& path, const QString& home) {
  const QString cleanHome = QDir::cleanPath(home);
  // With an empty home the prefix test below would match every absolute path and show "/tmp" as
  // "~/tmp".
  if (cleanHome.isEmpty() || cleanHome == QStringLiteral("/")) return path;
  if (path == cleanHome) return QStringLiteral("~");
  // The added slash keeps home "/Users/ann" from matching "/Users/anna/x".
  if (path.startsWith(cleanHome + u'/')) return u'~' + path.sliced(cleanHome.size());
  return path;
}

CodexFolder::CodexFolder(UserDefaults& defaults, QString home)
    : defaults_(defaults), home_(std::move(home)) {}

QString CodexFolder::path() const {
  const QString stored = defaults_.string(kKey).value_or(QString());
  // An absent or relative stored value falls back to the default.
  return QDir::isAbsolutePath(stored) ? stored : defaultFolder(home_);
}

bool CodexFolder::choose(const QString& typed) {
  const auto chosen = chosenFolderOf(typed, home_);
  if (!chosen) {
    setProblem(chosen.error());
    return false;
  }
  setProblem(QString());
  // Both tests are needed: choosing the default folder while nothing is stored equals path()
  // already, yet must still be written down as a choice.
  if (*chosen == path() && defaults_.contains(kKey)) return true;
  defaults_.setString(kKey, *chosen);
  emit pathChanged();
  return true;
}

void CodexFolder::clearProblem() {
  setProblem(QString());
}

QString CodexFolder::prepareForStart() {
  const QString folder = path();
  if (folder == defaultFolder(home_) && !QFileInfo::exists(folder)) QDir().mkpath(folder);
  // No pathChanged here, because path() returns the same folder before and after the write.
  if (!defaults_.contains(kKey)) defaults_.setString(kKey, folder);
  return folder;
}

void CodexFolder::setProblem(const QString& problem) {
  assignAndNotify(*this, problem_, problem, &CodexFolder::problemChanged);
}

}  // namespace corvane::launcher
