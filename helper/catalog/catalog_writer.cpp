#include "catalog/catalog_writer.h"

#include <string_view>

namespace corvane {
namespace {

// Members of an entry stand at depth 3: {"models": [ { member } ] }.
constexpr std::string_view kMemberIndent = "      ";

std::string dump(const SortedJson& value) {
  return value.dump(2, ' ', false, SortedJson::error_handler_t::replace);
}

// `"name": value` as it stands inside an entry. A dumped value holds raw line breaks only
// between its parts (those inside strings are escaped), so each one gets the member's indent.
std::string member_text(const std::string& name, const SortedJson& value) {
  const std::string rendered = dump(value);
  std::string text(kMemberIndent);
  text += dump(SortedJson(name));
  text += ": ";
  text.reserve(text.size() + rendered.size() + rendered.size() / 16);
  for (const char c : rendered) {
    text += c;
    if (c == '\n') text += kMemberIndent;
  }
  return text;
}

}  // namespace

const std::vector<CatalogWriter::Member>& CatalogWriter::rendered(
    const SortedJson& model_template) {
  auto [slot, fresh] = rendered_.try_emplace(&model_template);
  if (fresh && model_template.is_object()) {
    for (const auto& [name, value] : model_template.get_ref<const SortedJson::object_t&>())
      slot->second.push_back({name, member_text(name, value)});
  }
  return slot->second;
}

void CatalogWriter::add_entry(const SortedJson& model_template,
                              const SortedJson::object_t& set_members) {
  const auto& members = rendered(model_template);
  std::vector<std::string_view>& parts = entries_.emplace_back();
  parts.reserve(members.size() + set_members.size());
  // Both sequences are in byte order of the names; a set member replaces the template's.
  auto kept = members.begin();
  auto set = set_members.begin();
  while (kept != members.end() || set != set_members.end()) {
    if (set == set_members.end() || (kept != members.end() && kept->name < set->first)) {
      parts.push_back((kept++)->text);
      continue;
    }
    if (kept != members.end() && kept->name == set->first) ++kept;
    if (!set->second.is_discarded())
      parts.push_back(set_texts_.emplace_back(member_text(set->first, set->second)));
    ++set;
  }
}

std::string CatalogWriter::finish() {
  constexpr std::string_view kOpen = "{\n  \"models\": [";
  constexpr std::string_view kClose = "\n  ]\n}";
  std::size_t size = kOpen.size() + kClose.size();
  for (const auto& parts : entries_) {
    size += 16;
    for (const auto part : parts)
      size += part.size() + 2;
  }
  std::string text;
  text.reserve(size);
  text += kOpen;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    text += i == 0 ? "\n    {" : ",\n    {";
    for (std::size_t j = 0; j < entries_[i].size(); ++j) {
      text += j == 0 ? "\n" : ",\n";
      text += entries_[i][j];
    }
    text += entries_[i].empty() ? "}" : "\n    }";
  }
  if (entries_.empty())
    text += "]\n}";
  else
    text += kClose;
  entries_.clear();
  set_texts_.clear();
  rendered_.clear();
  return text;
}

}  // namespace corvane
