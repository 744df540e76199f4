// Shared by the model catalog tests: where the real Codex files are, and one member of every
// entry of a catalog.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/model_catalog.h"

namespace corvane::test {

inline std::filesystem::path fixture(std::string_view name) {
  return std::filesystem::path(CORVANE_FIXTURES_DIR) / "codex" / name;
}

inline std::vector<std::string> member_values(const SortedJson& catalog, const char* member) {
  std::vector<std::string> values;
  for (const auto& entry : catalog.at("models"))
    values.push_back(entry.at(member).get<std::string>());
  return values;
}

}  // namespace corvane::test
