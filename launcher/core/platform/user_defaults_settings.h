// User defaults kept by QSettings in the platform's native per-user location, in a file only the
// user can read or write (0600; its folder 0700 when the launcher creates it).
#pragma once

#include <QSettings>

#include "user_defaults.h"

namespace corvane::launcher {

class SettingsUserDefaults final : public UserDefaults {
 public:
  // The application's own settings (organisation and application name of the running program).
  SettingsUserDefaults();
  // A settings file of its own, in INI format; for tests.
  explicit SettingsUserDefaults(const QString& iniPath);

  [[nodiscard]] std::optional<QString> string(const QString& key) const override;
  [[nodiscard]] bool contains(const QString& key) const override;
  void setString(const QString& key, const QString& value) override;
  void setBool(const QString& key, bool value) override;
  void remove(const QString& key) override;

 private:
  // Writes the changes through to the file, which is kept private first.
  void write();

  mutable QSettings settings_;
};

}  // namespace corvane::launcher
