// Rules for the model ids of the catalog: which ids are text models, their order and their names.
#pragma once

#include <compare>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// Begins with "gpt-", is no "gpt-image-" model and is not "codex-auto-review".
bool is_text_model(std::string_view id);

inline constexpr std::uint64_t kUnranked = std::numeric_limits<std::uint64_t>::max();

// Sort key of a model id: preferred ids first in their fixed order, then every other id by bytes.
struct ModelRank {
  std::uint64_t rank = kUnranked;
  std::string id;
  friend auto operator<=>(const ModelRank&, const ModelRank&) = default;
};

// Exact whole-id matches only; every other id (the "-0.3x" variants too) gets kUnranked.
ModelRank preferred_model_rank(std::string_view id);

// Stable sort by ModelRank, then adjacent duplicates dropped.
std::vector<std::string> ordered_model_ids(const std::vector<std::string>& ids);

// "gpt-5.3-codex-spark" → "GPT-5.3 Codex Spark"; a "0.3x" piece is left out; other ids unchanged.
std::string friendly_model_name(std::string_view id);

// Which account pool serves `id`, given every id of the catalog: the Pro label for "-0.3x" ids,
// the Plus label for ids whose "-0.3x" variant is offered too, else empty.
std::string_view route_label(std::string_view id, const std::vector<std::string>& catalog_ids);

}  // namespace corvane
