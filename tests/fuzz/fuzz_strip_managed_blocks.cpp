// strip_managed_blocks: no marker line survives; a text without marker text only loses the
// carriage returns of its line endings (so valid TOML stays valid, with the same provider); and a
// user text put between fresh blocks, as configure writes it, strips back to itself.
#include <string>
#include <vector>

#include "config/lines.h"
#include "config/managed_blocks.h"
#include "config/set_aside.h"
#include "config/toml_check.h"
#include "fuzz_check.h"

namespace {

using namespace corvane;

bool holds_marker_text(std::string_view text) {
  for (const auto& [start, end] : kManagedMarkers) {
    if (text.find(start) != std::string_view::npos || text.find(end) != std::string_view::npos)
      return true;
  }
  return false;
}

bool starts_with_marker(std::string_view line) {
  const std::string_view trimmed = trim(line);
  for (const auto& [start, end] : kManagedMarkers) {
    if (trimmed.starts_with(start) || trimmed.starts_with(end)) return true;
  }
  return false;
}

// The copies of set-aside lines that configure writes before the blocks go with them.
std::string user_part(std::string_view text) {
  return take_out_set_aside_copies(
      strip_root_keys_named(strip_managed_blocks(text),
                            {kTopBlockKeys.begin(), kTopBlockKeys.end()}),
      LostSetAside::kSetAside);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  const std::string stripped = strip_managed_blocks(text);
  for (const std::string_view line : split_lines(stripped))
    FUZZ_CHECK(!starts_with_marker(line));

  if (!holds_marker_text(text)) {
    FUZZ_CHECK(stripped == join_lines(split_lines(text)));
    if (text.find('\r') == std::string_view::npos) {
      if (const auto before = read_config_facts(text)) {
        const auto after = read_config_facts(stripped);
        FUZZ_CHECK(after.has_value());
        FUZZ_CHECK(after->model_provider == before->model_provider);
        FUZZ_CHECK(after->providers.size() == before->providers.size());
      }
    }
  }

  // A second configure finds the user's text as the first one left it. Marker text inside the
  // user's lines is matched as plain text on purpose, so such texts are left out here.
  const std::string user = user_part(text);
  if (!holds_marker_text(user) && user.find('\r') == std::string::npos) {
    const ManagedValues values{"corvane",         "gpt-5.6-terra",     "https://gateway.example/v1",
                               "CORVANE_API_KEY", "/tmp/catalog.json", true};
    const std::string again = user_part(compose_config(values, user));
    FUZZ_CHECK(trim(again) == trim(user));
  }
  return 0;
}
