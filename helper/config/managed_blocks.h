// The two blocks of config.toml the helper owns, and the removal of every block it ever wrote.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

struct MarkerPair {
  std::string_view start;
  std::string_view end;
};

// Our two current pairs, an older single-block pair, and the pairs of another routing tool.
inline constexpr std::array<MarkerPair, 5> kManagedMarkers = {{
    {"# >>> corvane top managed start", "# <<< corvane top managed end"},
    {"# >>> corvane provider managed start", "# <<< corvane provider managed end"},
    {"# >>> corvane managed start", "# <<< corvane managed end"},
    {"# >>> nimbrel-relay codex-router top start", "# <<< nimbrel-relay codex-router top end"},
    {"# >>> nimbrel-relay managed start", "# <<< nimbrel-relay managed end"},
}};

// Root keys the top block sets.
inline constexpr std::array<std::string_view, 3> kTopBlockKeys = {"model_provider", "model",
                                                                  "model_catalog_json"};

// Removes every marked block and stray marker line; LF endings, no trailing newline.
std::string strip_managed_blocks(std::string_view text);

// Takes out exactly what our blocks (of any pair) were written with, and keeps every other line
// wherever it stands, inside a block too: Codex appends new tables at the end of the file, which
// is inside the provider block, and may add root keys inside the top block. Ours are the marker
// lines, the root keys of kTopBlockKeys written before any table, and each `[model_providers.…]`
// table that starts inside a block, up to the next table header (a comment in it stays). A start
// marker without its end
// marker takes only its own line. LF endings, no trailing newline.
std::string remove_managed_lines(std::string_view text);

// Drops root lines of the form `<key> =…` for the given keys; lines inside tables stay.
std::string strip_root_keys_named(std::string_view text, const std::vector<std::string_view>& keys);

// Doubles backslashes, then escapes double quotes; nothing else.
std::string escape_quoted(std::string_view value);

struct ManagedValues {
  std::string target;
  std::string model;
  std::string gateway;
  std::string env_key;
  std::optional<std::string> catalog;  // displayed path, when the catalog qualifies
  bool requires_openai_auth = false;
};

std::string render_top_block(const ManagedValues& values);
std::string render_provider_block(const ManagedValues& values);

// Top block, the user's text (trimmed) between blank lines, provider block, final newline.
std::string compose_config(const ManagedValues& values, std::string_view user_text);

// Whether the catalog file can serve as Codex's model list: every model carries instructions.
bool catalog_qualifies(const std::filesystem::path& catalog);

}  // namespace corvane
