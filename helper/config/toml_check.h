// The TOML 1.1 parse of a configuration text, and the few values the helper reads from it.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "failure.h"

namespace corvane {

// A configuration is kilobytes; the bound keeps the parse time and memory small.
inline constexpr std::size_t kMaxTomlBytes = std::size_t{4} << 20;
// Longest path of keys and array indices from the root to a value; the parser recurses per level.
inline constexpr std::size_t kMaxTomlDepth = 1000;

// A provider table's settings; each is present only when its value is a TOML string.
struct ProviderTable {
  std::optional<std::string> base_url;
  std::optional<std::string> wire_api;
  std::optional<std::string> env_key;
};

struct ConfigFacts {
  // The root `model_provider` when its value is a string.
  std::optional<std::string> model_provider;
  // The root `model_catalog_json` when its value is a string.
  std::optional<std::string> model_catalog_json;
  // The entries of the root `model_providers` table whose values are tables (inline ones too).
  std::map<std::string, ProviderTable, std::less<>> providers;
};

// Parses `text` by TOML 1.1. A failure's message is "line L, column C: reason", or names the
// size or depth bound the text exceeds.
Result<ConfigFacts> read_config_facts(std::string_view text);

}  // namespace corvane
