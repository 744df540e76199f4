// The catalog file's text, written without copying the templates its entries are cut from.
#pragma once

#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "catalog/model_template.h"

namespace corvane {

// Builds {"models": [entries]} as pretty JSON (two spaces per level, members in byte order of
// their names, no final newline): byte for byte what dumping the assembled document would give.
// Each distinct template is rendered once, however many entries are cut from it.
class CatalogWriter {
 public:
  // One entry: the members of `model_template` (an object, which must outlive the writer), with
  // `set_members` added or replacing those of the same name; a set member whose value is discarded
  // (SortedJson(SortedJson::value_t::discarded)) leaves the template's member of that name out.
  void add_entry(const SortedJson& model_template, const SortedJson::object_t& set_members);

  // The whole catalog text; the writer is empty afterwards.
  std::string finish();

 private:
  struct Member {
    std::string name;
    std::string text;  // the member's line(s) at entry-member depth, without a separator
  };
  const std::vector<Member>& rendered(const SortedJson& model_template);

  std::unordered_map<const SortedJson*, std::vector<Member>> rendered_;
  std::deque<std::string> set_texts_;  // owns the set members' texts; a deque never moves them
  // Per entry, its members' texts in order; joined once by finish(), into a buffer of exact size.
  std::vector<std::vector<std::string_view>> entries_;
};

}  // namespace corvane
