#include "gateway_key.h"

#include <algorithm>

namespace corvane::launcher {
namespace {

constexpr qsizetype kMinLength = 8;
constexpr qsizetype kMaxLength = 512;

bool isKeyCharacter(QChar c) {
  const char16_t unit = c.unicode();
  return (unit >= u'a' && unit <= u'z') || (unit >= u'A' && unit <= u'Z') ||
         (unit >= u'0' && unit <= u'9') || QStringView(u"-._~+/=").contains(c);
}

}  // namespace

bool isUsableGatewayKey(const QString& key) {
  return key.size() >= kMinLength && key.size() <= kMaxLength &&
         std::ranges::all_of(key, isKeyCharacter);
}

}  // namespace corvane::launcher
