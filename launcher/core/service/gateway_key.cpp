/*
 * Accepts a key by its length and characters alone, without asking whether the service knows it.
 * One character outside the set refuses the whole key.
 */
#include "gateway_key.h"

#include <algorithm>

#include "service/session_token.h"

namespace corvane::launcher {
namespace {

constexpr qsizetype kMinLength = 8;
constexpr qsizetype kMaxLength = 512;

// A bearer token's characters, with "=" anywhere.
bool isKeyCharacter(QChar c) {
  return c == u'=' || isBearerTokenCharacter(c);
}

}  // namespace

bool isUsableGatewayKey(const QString& key) {
  return key.size() >= kMinLength && key.size() <= kMaxLength &&
         std::ranges::all_of(key, isKeyCharacter);
}

}  // namespace corvane::launcher
