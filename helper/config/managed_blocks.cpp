#include "config/managed_blocks.h"

#include <algorithm>
#include <optional>

#include <nlohmann/json.hpp>

#include "config/lines.h"
#include "config/set_aside.h"
#include "file_io.h"
#include "utf8.h"

namespace corvane {

std::string strip_managed_blocks(std::string_view input) {
  std::string text(input);
  for (const auto& [start, end] : kManagedMarkers) {
    // Repeats until the pair is gone, so duplicate blocks all go. A start without a later end
    // stops the search, and the text below it is kept; only the marker line itself falls to the
    // line pass.
    while (true) {
      const std::size_t from = text.find(start);
      if (from == std::string::npos) break;
      const std::size_t end_at = text.find(end, from);
      if (end_at == std::string::npos) break;
      std::size_t to = end_at + end.size();
      if (to < text.size() && text[to] == '\n') ++to;
      text.erase(from, to - from);
    }
  }
  std::vector<std::string_view> kept;
  for (const std::string_view line : split_lines(text)) {
    const std::string_view trimmed = trim(line);
    bool marker = false;
    for (const auto& [start, end] : kManagedMarkers) {
      marker = marker || trimmed.starts_with(start) || trimmed.starts_with(end);
    }
    if (!marker) kept.push_back(line);
  }
  return join_lines(kept);
}

namespace {

// The pair whose start (or end) marker the line is, trimmed.
std::optional<std::size_t> marker_pair(std::string_view line, bool start) {
  const std::string_view trimmed = trim(line);
  for (std::size_t pair = 0; pair < kManagedMarkers.size(); ++pair) {
    if (trimmed.starts_with(start ? kManagedMarkers[pair].start : kManagedMarkers[pair].end))
      return pair;
  }
  return std::nullopt;
}

bool is_any_marker(std::string_view line) {
  return marker_pair(line, true) || marker_pair(line, false);
}

// The name inside a `[name]` or `[[name]]` header line (a comment may follow), or nothing for any
// other line, a value line of an array that starts with "[" among them.
std::optional<std::string_view> table_header_name(std::string_view line) {
  std::string_view rest = trim(line);
  if (!rest.starts_with('[')) return std::nullopt;
  const bool array = rest.starts_with("[[");
  rest.remove_prefix(array ? 2 : 1);
  char quote = 0;
  std::size_t at = 0;
  for (; at < rest.size(); ++at) {
    const char c = rest[at];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == ']') {
      break;
    } else if (c == ',' || c == '=' || c == '{' || c == '}' || c == '[' || c == '#') {
      return std::nullopt;
    }
  }
  if (at == rest.size()) return std::nullopt;
  const std::string_view name = trim(rest.substr(0, at));
  std::string_view after = rest.substr(at + 1);
  if (array) {
    if (!after.starts_with(']')) return std::nullopt;
    after.remove_prefix(1);
  }
  after = trim(after);
  if (name.empty() || (!after.empty() && !after.starts_with('#'))) return std::nullopt;
  return name;
}

bool is_provider_table(std::string_view name) {
  return name.starts_with("model_providers.") || name.starts_with("model_providers .");
}

// Whether the line is `key = "value"` spelled exactly as render_top_block writes it: one quoted
// value, escaped by escape_quoted, nothing after it.
bool is_rendered_root_line(std::string_view line, std::string_view key) {
  if (!line.starts_with(key)) return false;
  std::string_view value = line.substr(key.size());
  if (!value.starts_with(" = \"")) return false;
  value.remove_prefix(4);
  for (std::size_t at = 0; at < value.size(); ++at) {
    if (value[at] == '\\') {
      ++at;
    } else if (value[at] == '"') {
      return at + 1 == value.size();
    }
  }
  return false;
}

// How many lines after a top start marker at `start` are the root keys configure wrote there, in
// its order: `model_provider`, `model`, then `model_catalog_json` when the catalog qualified.
// Codex drops the end marker when it rewrites or removes the table that follows the block (it
// takes the comments before a table as part of it), so these lines are known by what they are.
std::size_t written_top_lines(const std::vector<std::string_view>& lines, std::size_t start) {
  const auto is = [&](std::size_t offset, std::string_view key) {
    return start + offset < lines.size() && is_rendered_root_line(lines[start + offset], key);
  };
  if (!is(1, kTopBlockKeys[0]) || !is(2, kTopBlockKeys[1])) return 0;
  return is(3, kTopBlockKeys[2]) ? 3 : 2;
}

}  // namespace

std::string remove_managed_lines(std::string_view text) {
  const std::vector<std::string_view> lines = split_lines(text);
  // Lines inside a complete block: a start marker, then the first end marker of its pair.
  std::vector<bool> inside(lines.size(), false);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto pair = marker_pair(lines[i], true);
    if (!pair) continue;
    std::size_t end = i;
    for (std::size_t j = i + 1; j < lines.size() && end == i; ++j) {
      if (marker_pair(lines[j], false) == pair) end = j;
    }
    // A top block that lost its end marker: the lines configure wrote right after the start.
    if (end == i && *pair == 0) end = i + written_top_lines(lines, i) + 1;
    for (std::size_t k = i + 1; k < end; ++k)
      inside[k] = true;
    if (end > i) i = end - 1;
  }
  std::vector<std::string_view> kept;
  bool table_seen = false;  // root keys end at the first table header
  bool in_our_table = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    if (is_any_marker(line)) {
      in_our_table = false;
      continue;
    }
    const auto header = table_header_name(line);
    if (header) {
      table_seen = true;
      in_our_table = inside[i] && is_provider_table(*header);
      if (in_our_table) continue;
    } else if (inside[i] && in_our_table) {
      // Our table's settings go with it; a comment someone wrote there says nothing to Codex.
      if (!trim(line).starts_with('#')) continue;
    } else if (inside[i] && !table_seen) {
      const auto key = assigned_root_key(line);
      if (key && std::ranges::find(kTopBlockKeys, *key) != kTopBlockKeys.end()) continue;
    }
    if (!inside[i]) in_our_table = false;
    kept.push_back(line);
  }
  return join_lines(kept);
}

std::string strip_root_keys_named(std::string_view text,
                                  const std::vector<std::string_view>& keys) {
  std::vector<std::string_view> kept;
  bool inside_table = false;
  for (const std::string_view line : split_lines(text)) {
    // Stays true once set, since TOML has no way back to the root after a table header.
    inside_table = inside_table || is_table_header(line);
    // Every spelling TOML allows for the key: `model_provider="x"` points Codex as far as
    // `model_provider = "x"` does.
    const auto key = inside_table ? std::nullopt : assigned_root_key(line);
    if (!key || std::ranges::find(keys, *key) == keys.end()) kept.push_back(line);
  }
  return join_lines(kept);
}

std::string escape_quoted(std::string_view value) {
  std::string out;
  out.reserve(value.size() + 8);
  // A single pass never sees the backslashes it has added, so a\"b, with one backslash and one
  // quote, becomes a\\\"b.
  for (const char c : value) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '"')
      out += "\\\"";
    else
      out.push_back(c);
  }
  return out;
}

std::string render_top_block(const ManagedValues& values) {
  std::string block(kManagedMarkers[0].start);
  // This value must name the table that render_provider_block opens; both are built from
  // values.target.
  block += "\nmodel_provider = \"" + escape_quoted(values.target) + "\"";
  block += "\nmodel = \"" + escape_quoted(values.model) + "\"";
  if (values.catalog) block += "\nmodel_catalog_json = \"" + escape_quoted(*values.catalog) + "\"";
  block += "\n";
  block += kManagedMarkers[0].end;
  return block;
}

std::string render_provider_block(const ManagedValues& values) {
  std::string block(kManagedMarkers[1].start);
  block += "\n[model_providers." + values.target + "]";
  block += "\nname = \"Corvane\"";
  block += "\nbase_url = \"" + escape_quoted(values.gateway) + "\"";
  block += "\nenv_key = \"" + escape_quoted(values.env_key) + "\"";
  block += "\nwire_api = \"responses\"";
  block += "\nsupports_websockets = false";
  if (values.requires_openai_auth) block += "\nrequires_openai_auth = true";
  block += "\nhttp_headers = { \"x-openai-actor-authorization\" = \"local-image-extension\" }";
  // No experimental_bearer_token: Codex never reads it while env_key is set, and config.toml
  // travels in dotfiles repositories. The key lives in CODEX_HOME/.env only.
  block += "\n";
  block += kManagedMarkers[1].end;
  return block;
}

std::string compose_config(const ManagedValues& values, std::string_view user_text) {
  const std::string_view rest = trim(user_text);
  std::string text = set_aside_copies(rest) + render_top_block(values) + "\n\n";
  if (!rest.empty()) {
    text += rest;
    text += "\n\n";
  }
  text += render_provider_block(values) + "\n";
  return text;
}

namespace {

bool non_blank_string(const nlohmann::json* value) {
  // The type test must precede get_ref, which throws on a value that is not a string.
  return value != nullptr && value->is_string() && !is_blank(value->get_ref<const std::string&>());
}

const nlohmann::json* member(const nlohmann::json& object, const char* name) {
  // Giving null for a non-object lets lookups be chained on unchecked input. A found pointer leads
  // into `object` and is valid only as long as that is.
  if (!object.is_object()) return nullptr;
  const auto found = object.find(name);
  return found == object.end() ? nullptr : &*found;
}

}  // namespace

bool catalog_qualifies(const std::filesystem::path& catalog) {
  const auto bytes = read_file_bytes(catalog);
  if (!bytes) return false;
  // With exceptions off, malformed JSON gives a discarded value, which is no object, so the lookup
  // below finds nothing and the catalog is refused.
  const nlohmann::json document = nlohmann::json::parse(*bytes, nullptr, false);
  const nlohmann::json* models = member(document, "models");
  // An empty list is refused here because the loop would otherwise accept it without having looked
  // at a model.
  if (models == nullptr || !models->is_array() || models->empty()) return false;
  for (const auto& model : *models) {
    const nlohmann::json* messages = member(model, "model_messages");
    // Either text is enough, but one model with neither disqualifies the whole catalog; a
    // base_instructions of only spaces counts as absent.
    const bool has_instructions =
        non_blank_string(member(model, "base_instructions")) ||
        (messages != nullptr && non_blank_string(member(*messages, "instructions_template")));
    if (!has_instructions) return false;
  }
  return true;
}

}  // namespace corvane
