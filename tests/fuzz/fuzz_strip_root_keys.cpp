// strip_root_keys_named: only root lines that assign one of the keys go (the key bare, "quoted" or
// 'quoted', blanks or none around the "="), every other line stays in order, a second pass changes
// no line, and valid TOML stays valid when each dropped line was a whole key/value line of its own
// (no multi-line strings or inline tables around).
#include <string>
#include <vector>

#include "bare_lines.h"
#include "config/lines.h"
#include "config/managed_blocks.h"
#include "config/toml_check.h"
#include "fuzz_check.h"

namespace {

using namespace corvane;

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

bool assigns_key(std::string_view line, const std::vector<std::string_view>& keys) {
  while (!line.empty() && is_blank(line.front()))
    line.remove_prefix(1);
  for (const std::string_view key : keys) {
    for (const std::string& spelling :
         {std::string(key), "\"" + std::string(key) + "\"", "'" + std::string(key) + "'"}) {
      if (!line.starts_with(spelling)) continue;
      std::string_view rest = line.substr(spelling.size());
      while (!rest.empty() && is_blank(rest.front()))
        rest.remove_prefix(1);
      if (rest.starts_with('=')) return true;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  // configure's list, and the shorter one native may pass.
  const std::vector<std::vector<std::string_view>> key_lists = {
      {kTopBlockKeys.begin(), kTopBlockKeys.end()}, {"model_provider", "model_catalog_json"}};
  for (const auto& keys : key_lists) {
    const std::string stripped = strip_root_keys_named(text, keys);
    // The text without the root lines that assign one of the keys.
    std::vector<std::string_view> kept;
    std::vector<std::string_view> dropped;
    bool root = true;
    for (const std::string_view line : split_lines(text)) {
      const std::string_view trimmed = trim(line);
      if (!trimmed.empty() && trimmed.front() == '[') root = false;
      (root && assigns_key(line, keys) ? dropped : kept).push_back(line);
    }
    FUZZ_CHECK(stripped == join_lines(kept));

    FUZZ_CHECK(fuzz::bare_lines(strip_root_keys_named(stripped, keys)) ==
               fuzz::bare_lines(stripped));

    const bool plain_lines = text.find("\"\"\"") == std::string_view::npos &&
                             text.find("'''") == std::string_view::npos &&
                             text.find('{') == std::string_view::npos;
    if (!plain_lines) continue;
    const auto facts = read_config_facts(text);
    if (!facts) continue;
    bool self_contained = true;
    for (const std::string_view line : dropped)
      self_contained = self_contained && read_config_facts(line).has_value();
    if (!self_contained) continue;
    const auto stripped_facts = read_config_facts(stripped);
    FUZZ_CHECK(stripped_facts.has_value());
    FUZZ_CHECK(stripped_facts->providers.size() == facts->providers.size());
  }
  return 0;
}
