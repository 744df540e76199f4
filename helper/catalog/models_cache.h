// Codex's models cache as the catalog reads it: a JSON document with a "models" array.
#pragma once

#include <filesystem>
#include <string_view>

#include "catalog/model_template.h"
#include "failure.h"

namespace corvane {

// Documents nested deeper than this are refused: copying and writing JSON recurse per level.
inline constexpr std::size_t kMaxCacheDepth = 256;

// Parses the cache text; the failure text is the parser's own, shortened, in valid UTF-8.
Result<SortedJson> parse_models_cache(std::string_view text);

// The cache at `path`, or {"models": [fallback template]} when no regular file is there.
// A file that cannot be read or parsed is a failure with the system's or the parser's text.
Result<SortedJson> load_models_cache(const std::filesystem::path& path);

}  // namespace corvane
