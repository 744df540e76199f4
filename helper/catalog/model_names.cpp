/*
 * Works on the text of model ids alone: it picks text models, sorts and deduplicates a list, and
 * derives the shown name and route label of each id. Ordering goes through ModelRank keys, so a
 * single comparison covers both the fixed preference and the byte order of the rest. The functions
 * share constants but no mutable state.
 */
#include "catalog/model_names.h"

#include <algorithm>
#include <array>
#include <utility>

namespace corvane {
namespace {

constexpr std::string_view kPoolSuffix = "-0.3x";

// The index is the rank, so moving a line reorders the catalog and can change its default model,
// the first ordered id.
constexpr std::array<std::string_view, 9> kPreferred = {
    "gpt-5.6-sol", "gpt-5.6-terra", "gpt-5.6-luna",        "gpt-5.6", "gpt-5.5",
    "gpt-5.4",     "gpt-5.4-mini",  "gpt-5.3-codex-spark", "gpt-5.2",
};

std::vector<std::string_view> split_pieces(std::string_view id) {
  std::vector<std::string_view> pieces;
  for (std::size_t start = 0;;) {
    const std::size_t dash = id.find('-', start);
    // Without a further dash the count is still at least the rest of the view, and substr stops at
    // its end.
    pieces.push_back(id.substr(start, dash - start));
    if (dash == std::string_view::npos) return pieces;
    start = dash + 1;
  }
}

// Only ASCII letters change case: model ids are ASCII, and a lead byte of a longer UTF-8
// sequence must stay intact.
char ascii_upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace

bool is_text_model(std::string_view id) {
  return id.starts_with("gpt-") && !id.starts_with("gpt-image-") && id != "codex-auto-review";
}

ModelRank preferred_model_rank(std::string_view id) {
  const auto found = std::ranges::find(kPreferred, id);
  const std::uint64_t rank = found == kPreferred.end()
                                 ? kUnranked
                                 : static_cast<std::uint64_t>(found - kPreferred.begin());
  return {rank, std::string(id)};
}

std::vector<std::string> ordered_model_ids(const std::vector<std::string>& ids) {
  std::vector<ModelRank> keys;
  keys.reserve(ids.size());
  for (const auto& id : ids)
    keys.push_back(preferred_model_rank(id));
  // "gpt-5.5-0.3x", "gpt-5.4", "gpt-5.5" get kUnranked, 5 and 4, so they come out reversed. Equal
  // ids end up adjacent, as unique needs.
  std::ranges::stable_sort(keys);
  const auto [first, last] = std::ranges::unique(keys);
  keys.erase(first, last);
  std::vector<std::string> ordered;
  ordered.reserve(keys.size());
  for (auto& key : keys)
    ordered.push_back(std::move(key.id));
  return ordered;
}

std::string friendly_model_name(std::string_view id) {
  const auto pieces = split_pieces(id);
  if (pieces.size() < 2 || pieces[0] != "gpt") return std::string(id);
  std::string name = "GPT-" + std::string(pieces[1]);
  for (std::size_t i = 2; i < pieces.size(); ++i) {
    // "gpt-5.5-0.3x" thus gets the same name as "gpt-5.5"; route_label tells them apart.
    if (pieces[i] == "0.3x") continue;
    name += ' ';
    name += pieces[i];
    if (!pieces[i].empty()) name[name.size() - pieces[i].size()] = ascii_upper(pieces[i].front());
  }
  return name;
}

std::string_view route_label(std::string_view id, const std::vector<std::string>& catalog_ids) {
  if (id.ends_with(kPoolSuffix)) return " · Pro号池，更稳定";
  const std::string variant = std::string(id) + std::string(kPoolSuffix);
  if (std::ranges::find(catalog_ids, variant) != catalog_ids.end()) return " · Plus号池，更划算";
  return "";
}

}  // namespace corvane
