// The per-user defaults domain: a few small values kept between runs. Never holds a secret.
#pragma once

#include <QString>
#include <QVariant>
#include <optional>

namespace corvane::launcher {

class UserDefaults {
 public:
  virtual ~UserDefaults() = default;

  // Absent when the key is missing or holds something other than a string.
  [[nodiscard]] virtual std::optional<QString> string(const QString& key) const = 0;
  [[nodiscard]] virtual bool contains(const QString& key) const = 0;
  virtual void setString(const QString& key, const QString& value) = 0;
  virtual void setBool(const QString& key, bool value) = 0;
  virtual void remove(const QString& key) = 0;
};

}  // namespace corvane::launcher
