#include "model_preference.h"

#include <algorithm>
#include <array>
#include <limits>
#include <string_view>

namespace corvane::launcher {
namespace {

constexpr std::array<std::u16string_view, 7> kPreferenceOrder = {
    u"gpt-5.6-sol", u"gpt-5.6-terra", u"gpt-5.6-luna", u"gpt-5.6",
    u"gpt-5.5",     u"gpt-5.4",       u"gpt-5.4-mini"};

std::size_t rankOf(const QString& id) {
  const std::u16string_view view(reinterpret_cast<const char16_t*>(id.utf16()),
                                 static_cast<std::size_t>(id.size()));
  const auto found = std::find(kPreferenceOrder.begin(), kPreferenceOrder.end(), view);
  return found == kPreferenceOrder.end()
             ? std::numeric_limits<std::size_t>::max()
             : static_cast<std::size_t>(found - kPreferenceOrder.begin());
}

// Code-point order; UTF-16 unit order differs from it only above the surrogate range.
bool codePointLess(const QString& left, const QString& right) {
  const QList<uint> a = left.toUcs4();
  const QList<uint> b = right.toUcs4();
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
}

}  // namespace

bool isTextModel(const QString& id) {
  return id.startsWith(QStringLiteral("gpt-")) && !id.startsWith(QStringLiteral("gpt-image-")) &&
         id != QStringLiteral("codex-auto-review");
}

std::optional<QString> preferredModel(const QStringList& ids) {
  std::optional<QString> best;
  std::size_t bestRank = 0;
  for (const QString& id : ids) {
    if (!isTextModel(id)) continue;
    const std::size_t rank = rankOf(id);
    if (!best || rank < bestRank || (rank == bestRank && codePointLess(id, *best))) {
      best = id;
      bestRank = rank;
    }
  }
  return best;
}

}  // namespace corvane::launcher
