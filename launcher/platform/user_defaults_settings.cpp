/*
 * Keeps the defaults in one QSettings object, where every change is followed by a sync, so it is
 * written out before the setter returns instead of waiting for the event loop.
 */
#include "user_defaults_settings.h"

namespace corvane::launcher {

SettingsUserDefaults::SettingsUserDefaults() = default;

SettingsUserDefaults::SettingsUserDefaults(const QString& iniPath)
    : settings_(iniPath, QSettings::IniFormat) {}

std::optional<QString> SettingsUserDefaults::string(const QString& key) const {
  const QVariant value = settings_.value(key);
  // A missing key yields an invalid QVariant, which fails this type test too.
  if (value.typeId() != QMetaType::QString) return std::nullopt;
  return value.toString();
}

bool SettingsUserDefaults::contains(const QString& key) const {
  return settings_.contains(key);
}

void SettingsUserDefaults::setString(const QString& key, const QString& value) {
  settings_.setValue(key, value);
  settings_.sync();
}

void SettingsUserDefaults::setBool(const QString& key, bool value) {
  settings_.setValue(key, value);
  settings_.sync();
}

void SettingsUserDefaults::remove(const QString& key) {
  settings_.remove(key);
  settings_.sync();
}

}  // namespace corvane::launcher
