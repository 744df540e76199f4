// Reading Apple property lists (XML or binary), the format of a bundle's Info.plist.
#pragma once

#include <QString>
#include <QVariantMap>
#include <optional>

namespace corvane::launcher {

class PropertyListReader {
 public:
  virtual ~PropertyListReader() = default;

  // The top-level dictionary of the file; absent when the file is missing, unreadable, not a
  // property list, or its top level is not a dictionary. Strings become QString, Booleans bool,
  // integers qint64, reals double, data QByteArray, dates QDateTime,
  // arrays QVariantList and dictionaries QVariantMap.
  [[nodiscard]] virtual std::optional<QVariantMap> readDictionary(const QString& path) const = 0;
};

}  // namespace corvane::launcher
