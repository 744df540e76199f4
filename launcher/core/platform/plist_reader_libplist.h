// Property lists through libplist, which reads both the XML and the binary form.
#pragma once

#include "property_list.h"

namespace corvane::launcher {

class LibplistPropertyListReader final : public PropertyListReader {
 public:
  [[nodiscard]] std::optional<QVariantMap> readDictionary(const QString& path) const override;
};

}  // namespace corvane::launcher
