// The rules for model ids: which are text models, their order and rank, their friendly names and
// the route labels of the gateway's pools.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "catalog/model_names.h"

namespace corvane {
namespace {

constexpr std::string_view kPlus = " · Plus号池，更划算";
constexpr std::string_view kPro = " · Pro号池，更稳定";

TEST(ModelIds, TextModels) {
  const std::pair<std::string, bool> cases[] = {
      {"gpt-5.5", true},
      {"gpt-", true},
      {"gpt-imagex", true},
      {"gpt-image-1", false},
      {"gpt-image-", false},
      {"GPT-5.5", false},
      {"gpt5", false},
      {"o3", false},
      {"codex-auto-review", false},
      {"chatgpt-4o-latest", false},
      {"", false},
  };
  for (const auto& [id, text] : cases)
    EXPECT_EQ(is_text_model(id), text) << id;
}

TEST(ModelIds, PreferredRankIsExactWholeIdMatch) {
  const std::pair<std::string, std::uint64_t> cases[] = {
      {"gpt-5.6-sol", 0},
      {"gpt-5.6-terra", 1},
      {"gpt-5.6-luna", 2},
      {"gpt-5.6", 3},
      {"gpt-5.5", 4},
      {"gpt-5.4", 5},
      {"gpt-5.4-mini", 6},
      {"gpt-5.3-codex-spark", 7},
      {"gpt-5.2", 8},
      {"gpt-5.6-terra-0.3x", kUnranked},
      {"gpt-5.6-sol ", kUnranked},
      {"GPT-5.5", kUnranked},
      {"gpt-5", kUnranked},
      {"", kUnranked},
  };
  for (const auto& [id, rank] : cases) {
    const ModelRank key = preferred_model_rank(id);
    EXPECT_EQ(key.rank, rank) << id;
    EXPECT_EQ(key.id, id);
  }
}

TEST(ModelIds, OrderByRankThenBytesWithoutRepeats) {
  const std::pair<std::vector<std::string>, std::vector<std::string>> cases[] = {
      {{"gpt-5.5", "gpt-5.6-sol", "gpt-5.5"}, {"gpt-5.6-sol", "gpt-5.5"}},
      {{"gpt-z", "gpt-\xC3\xA9", "gpt-5.6-terra-0.3x", "gpt-B", "gpt-5.2", "gpt-5.6-terra"},
       {"gpt-5.6-terra", "gpt-5.2", "gpt-5.6-terra-0.3x", "gpt-B", "gpt-z", "gpt-\xC3\xA9"}},
      {{"gpt-x", "gpt-a", "gpt-x", "gpt-a", "gpt-x"}, {"gpt-a", "gpt-x"}},
      {{}, {}},
  };
  for (const auto& [given, ordered] : cases)
    EXPECT_EQ(ordered_model_ids(given), ordered) << testing::PrintToString(given);
}

TEST(ModelIds, FriendlyNames) {
  const std::pair<std::string, std::string> cases[] = {
      {"gpt-5.6-terra", "GPT-5.6 Terra"},
      {"gpt-5.3-codex-spark", "GPT-5.3 Codex Spark"},
      {"gpt-5.4-mini-0.3x", "GPT-5.4 Mini"},
      {"gpt-5.5", "GPT-5.5"},
      {"gpt-5-0.3x-mini", "GPT-5 Mini"},
      {"gpt-0.3x", "GPT-0.3x"},
      {"gpt-5-mINI", "GPT-5 MINI"},
      {"gpt-5--x", "GPT-5  X"},
      {"gpt-5.5-\xC3\xA9t\xC3\xA9", "GPT-5.5 \xC3\xA9t\xC3\xA9"},
      {"gpt", "gpt"},
      {"Gpt-5", "Gpt-5"},
      {"o3-mini", "o3-mini"},
      {"", ""},
  };
  for (const auto& [id, name] : cases)
    EXPECT_EQ(friendly_model_name(id), name) << id;
}

TEST(ModelIds, RouteLabels) {
  const std::vector<std::string> offered = {"gpt-5.6-terra", "gpt-5.5", "gpt-5.6-terra-0.3x"};
  const std::pair<std::string, std::string_view> cases[] = {
      {"gpt-5.6-terra", kPlus}, {"gpt-5.6-terra-0.3x", kPro},
      {"gpt-5.4-0.3x", kPro},   {"gpt-5.5", ""},
      {"gpt-5.6", ""},          {"gpt-5.6-terra-0.3", ""},
  };
  for (const auto& [id, label] : cases)
    EXPECT_EQ(route_label(id, offered), label) << id;
}

}  // namespace
}  // namespace corvane
