#include "user_defaults_settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace corvane::launcher {
namespace {

constexpr QFile::Permissions kPrivateFile = QFile::ReadOwner | QFile::WriteOwner;
constexpr QFile::Permissions kPrivateFolder = kPrivateFile | QFile::ExeOwner;

// The settings hold the phone number and the paths of conversation backups: for the user alone.
// A folder made here is the user's alone (one that exists is left as it is); the file is made
// private before QSettings writes it, which keeps an existing file's permissions when it
// replaces the file, and a file an older launcher left readable to others is made private.
void keepPrivate(const QString& path) {
  const QString folder = QFileInfo(path).absolutePath();
  if (!QFileInfo::exists(folder)) {
    QDir().mkpath(QFileInfo(folder).absolutePath());
    QDir().mkdir(folder, kPrivateFolder);
  }
  QFile file(path);
  if (file.exists()) {
    file.setPermissions(kPrivateFile);
    return;
  }
  if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly, kPrivateFile)) file.close();
}

}  // namespace

SettingsUserDefaults::SettingsUserDefaults() = default;

SettingsUserDefaults::SettingsUserDefaults(const QString& iniPath)
    : settings_(iniPath, QSettings::IniFormat) {}

std::optional<QString> SettingsUserDefaults::string(const QString& key) const {
  const QVariant value = settings_.value(key);
  if (value.typeId() != QMetaType::QString) return std::nullopt;
  return value.toString();
}

bool SettingsUserDefaults::contains(const QString& key) const {
  return settings_.contains(key);
}

void SettingsUserDefaults::setString(const QString& key, const QString& value) {
  settings_.setValue(key, value);
  write();
}

void SettingsUserDefaults::setBool(const QString& key, bool value) {
  settings_.setValue(key, value);
  write();
}

void SettingsUserDefaults::remove(const QString& key) {
  settings_.remove(key);
  write();
}

void SettingsUserDefaults::write() {
  keepPrivate(settings_.fileName());
  settings_.sync();
}

}  // namespace corvane::launcher
