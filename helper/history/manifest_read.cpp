// Reading a manifest back. It is parsed from the file as it is read, and the entry arrays are
// converted element by element with their JSON dropped at once: a manifest of many threads is
// held only as the records restore needs.
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <set>

#include <ext/stdio_filebuf.h>
#include <istream>

#include <nlohmann/json.hpp>

#include "codex_home.h"
#include "history/manifest.h"
#include "history/session_meta.h"
#include "message.h"

namespace corvane {
namespace {

using Value = nlohmann::json;

// A manifest nests no deeper than an entry's members; anything deeper is refused as it is read,
// before the parser holds it.
constexpr int kMaxDepth = 4;
// Far beyond the manifest of any home (a few hundred bytes per conversation).
constexpr std::uint64_t kMaxBytes = std::uint64_t{1} << 30;

// Has no base class, so the handler for the JSON library's exceptions doesn't match it and
// parse_manifest can give it a message of its own. It is thrown because a callback that returns
// false only drops a value and lets the parse go on.
struct TooDeep {};

// `where` is a ready-made prefix that ends in a dot, or empty for a top-level member: "jsonl[2]."
// and "after_sha256" join to jsonl[2].after_sha256.
Failure missing(std::string_view where, std::string_view name) {
  return Failure(message("缺少字段 {}{}", {where, name}));
}

Failure wrong_type(std::string_view where, std::string_view name) {
  return Failure(message("字段 {}{} 的类型不对", {where, name}));
}

// Unlike optional_text, a null here is a wrong type and not a missing member. An empty string
// passes: only presence and type are checked.
Result<std::string> required_text(const Value& object, std::string_view name,
                                  std::string_view where = "") {
  const auto found = object.find(name);
  if (found == object.end()) return fail(missing(where, name));
  if (!found->is_string()) return fail(wrong_type(where, name));
  return found->get<std::string>();
}

// Missing and null both give none.
Result<std::optional<std::string>> optional_text(const Value& object, std::string_view name,
                                                 std::string_view where = "") {
  const auto found = object.find(name);
  if (found == object.end() || found->is_null()) return std::nullopt;
  if (!found->is_string()) return fail(wrong_type(where, name));
  return found->get<std::string>();
}

Result<JsonlEntry> jsonl_entry(const Value& value, std::string_view where) {
  if (!value.is_object()) return fail(Failure(message("{} 不是对象", {where})));
  JsonlEntry entry;
  // Each name is paired with a pointer to the field it fills, so one loop serves the four required
  // texts. When several are missing, the first in this order is the one reported.
  for (auto [name, field] : {std::pair{"relative_path", &entry.relative_path},
                             std::pair{"original_provider", &entry.original_provider},
                             std::pair{"before_sha256", &entry.before_sha256},
                             std::pair{"after_sha256", &entry.after_sha256}}) {
    CORVANE_TRY_LET(text, required_text(value, name, where));
    *field = std::move(*text);
  }
  CORVANE_TRY_LET(session_id, optional_text(value, "session_id", where));
  entry.session_id = std::move(*session_id);
  CORVANE_TRY_LET(first_line, optional_text(value, "original_first_line", where));
  entry.original_first_line = std::move(*first_line);
  if (const auto size = value.find("after_size"); size != value.end() && !size->is_null()) {
    // The parser gives a non-negative integer that fits 64 bits as unsigned; -1, 5.0 and anything
    // larger than 64 bits come as other number kinds and are refused.
    if (!size->is_number_unsigned()) return fail(wrong_type(where, "after_size"));
    entry.after_size = size->get<std::uint64_t>();
  }
  if (const auto offset = value.find("slot_offset"); offset != value.end() && !offset->is_null()) {
    if (!offset->is_number_unsigned()) return fail(wrong_type(where, "slot_offset"));
    entry.slot_offset = offset->get<std::uint64_t>();
  }
  CORVANE_TRY_LET(slot_before, optional_text(value, "slot_before", where));
  entry.slot_before = std::move(*slot_before);
  CORVANE_TRY_LET(slot_after, optional_text(value, "slot_after", where));
  entry.slot_after = std::move(*slot_after);
  // Tests presence, not content: an empty slot text still counts as given. The failure names the
  // first absent member in the order offset, before, after: offset and before alone report
  // slot_after, while after alone reports slot_offset.
  const bool any = entry.slot_offset || entry.slot_before || entry.slot_after;
  if (any && !(entry.slot_offset && entry.slot_before && entry.slot_after))
    return fail(missing(where, entry.slot_offset
                                   ? (entry.slot_before ? "slot_after" : "slot_before")
                                   : "slot_offset"));
  return entry;
}

Result<StateRowEntry> state_row_entry(const Value& value, std::string_view where) {
  if (!value.is_object()) return fail(Failure(message("{} 不是对象", {where})));
  StateRowEntry entry;
  CORVANE_TRY_LET(id, required_text(value, "id", where));
  CORVANE_TRY_LET(provider, required_text(value, "original_provider", where));
  CORVANE_TRY_LET(model, optional_text(value, "original_model", where));
  return StateRowEntry{std::move(*id), std::move(*provider), std::move(*model)};
}

// Follows the parse: which top-level member is open, and converts the elements of the two entry
// arrays as soon as each is complete. The first error wins.
class EntryCollector {
 public:
  // Keeps only a reference, so the visitor must outlive the collector.
  explicit EntryCollector(const ManifestVisitor& visit) : visit_(visit) {}

  // Depth counts the containers already open: the root object starts at 0, its keys and their
  // values are at 1, the elements of an entry array at 2 and an entry's members at 3. A container
  // inside an entry may thus still open at 3, and one inside that would be at 4 and throws.
  bool operator()(int depth, Value::parse_event_t event, Value& parsed) {
    using Event = Value::parse_event_t;
    if ((event == Event::object_start || event == Event::array_start) && depth >= kMaxDepth)
      throw TooDeep{};
    if (depth == 1 && event == Event::key) {
      // For a key event `parsed` holds the member's name. It stays in key_ until the next
      // top-level key, which is how collect knows the array an element belongs to.
      key_ = parsed.get<std::string>();
      in_array_ = false;
      if ((key_ == "jsonl" || key_ == "state_rows") && !seen_.insert(key_).second)
        note(Failure(message("字段 {} 出现了两次", {key_})));
    } else if (depth == 1 && event == Event::array_start) {
      // Set only when the member's value really is an array. An object under "jsonl" is therefore
      // kept in the parsed root, and parse_manifest refuses it there by its type.
      in_array_ = key_ == "jsonl" || key_ == "state_rows";
    } else if (depth == 1 && event == Event::array_end) {
      in_array_ = false;
    } else if (depth == 2 && in_array_ &&
               (event == Event::object_end || event == Event::array_end || event == Event::value)) {
      // Only end and value events come here, as an element is complete only then. Bare values are
      // passed on too, so that a number or null among the entries is reported as not being an
      // object instead of being dropped unseen.
      collect(parsed);
      return false;  // converted: the parsed element is not kept
    }
    return true;
  }

  // Noted instead of thrown: the parser runs on to the end of the text, and parse_manifest looks
  // here afterwards. A syntax error or excess depth met later is therefore reported in place of a
  // noted failure.
  std::optional<Failure> error;

 private:
  void note(Failure failure) {
    if (!error) error = std::move(failure);
  }

  void collect(const Value& element) {
    if (error) return;  // the first failure ends what is done with the entries
    if (key_ == "jsonl") {
      // Counts from zero, so the third element is reported as jsonl[2]. Each array has its own
      // counter, since the two may come in either order.
      const std::string where = message("jsonl[{}].", {std::to_string(files_++)});
      auto entry = jsonl_entry(element, where);
      if (!entry) return note(std::move(entry.error()));
      if (auto visited = visit_.file(std::move(*entry)); !visited)
        return note(std::move(visited.error()));
    } else {
      const std::string where = message("state_rows[{}].", {std::to_string(rows_++)});
      auto entry = state_row_entry(element, where);
      if (!entry) return note(std::move(entry.error()));
      if (auto visited = visit_.row(std::move(*entry)); !visited)
        return note(std::move(visited.error()));
    }
  }

  const ManifestVisitor& visit_;
  std::size_t files_ = 0;
  std::size_t rows_ = 0;
  std::string key_;
  bool in_array_ = false;
  std::set<std::string> seen_;
};

// Entries reach `visit` during the parse, while all the top-level checks follow it. A failure
// returned from here can thus come after many successful visits.
Result<MigrationManifest> parse_manifest(std::istream& stream, const ManifestVisitor& visit) {
  MigrationManifest manifest;
  EntryCollector collector(visit);
  Value root;
  try {
    // The parser takes its callback by value. Without std::ref it would work on a copy of the
    // collector, and an error noted there would be lost to the check below.
    root = Value::parse(stream, std::ref(collector));
  } catch (const Value::exception& error) {
    return fail(Failure(error.what()));
  } catch (const TooDeep&) {
    return fail(message("清单嵌套超过 {} 层", {std::to_string(kMaxDepth)}));
  }
  if (collector.error) return fail(std::move(*collector.error));
  if (!root.is_object()) return fail("清单不是 JSON 对象");
  // The elements were dropped as they were converted, so both arrays are empty by now; what is
  // left to check is that each member was there and was an array.
  for (const char* array : {"jsonl", "state_rows"}) {
    const auto found = root.find(array);
    if (found == root.end()) return fail(missing("", array));
    if (!found->is_array()) return fail(wrong_type("", array));
  }
  const auto version = root.find("schema_version");
  if (version == root.end()) return fail(missing("", "schema_version"));
  // The range is checked on the 64-bit value before narrowing: 4294967296 would otherwise turn
  // into version 0.
  if (!version->is_number_unsigned() || version->get<std::uint64_t>() > UINT32_MAX)
    return fail(wrong_type("", "schema_version"));
  manifest.schema_version = version->get<std::uint32_t>();
  // Three outcomes: 1700000000000 is stored; 18446744073709551616 (2 to the 64th) arrives as
  // floating point and is accepted, leaving the field at 0; 1.5, 5.0, a negative number or a text
  // is refused.
  const auto created = root.find("created_at_ms");
  if (created == root.end()) return fail(missing("", "created_at_ms"));
  // Written as an unsigned integer of up to 128 bits; beyond 64 bits the reader gives a whole
  // number as floating point, which is accepted (restore does not use the value).
  if (created->is_number_unsigned()) {
    manifest.created_at_ms = created->get<std::uint64_t>();
  } else if (const double value = created->is_number_float() ? created->get<double>() : -1;
             value < 0x1p64 || value != std::floor(value)) {
    return fail(wrong_type("", "created_at_ms"));
  }
  for (auto [name, field] : {std::pair{"codex_home", &manifest.codex_home},
                             std::pair{"target_provider", &manifest.target_provider},
                             std::pair{"backup_root", &manifest.backup_root}}) {
    CORVANE_TRY_LET(value, required_text(root, name));
    *field = std::move(*value);
  }
  const auto sources = root.find("source_providers");
  if (sources == root.end()) return fail(missing("", "source_providers"));
  if (!sources->is_array()) return fail(wrong_type("", "source_providers"));
  // This array isn't one the collector converts, so its elements are still in the root. An empty
  // list is accepted.
  for (const auto& source : *sources) {
    if (!source.is_string()) return fail(wrong_type("", "source_providers"));
    manifest.source_providers.push_back(source.get<std::string>());
  }
  CORVANE_TRY_LET(database, optional_text(root, "state_db_backup"));
  manifest.state_db_backup = std::move(*database);
  return manifest;
}

}  // namespace

Result<MigrationManifest> read_manifest(const std::filesystem::path& file,
                                        const ManifestVisitor& visit) {
  // Parsed straight from the file: the text of a manifest of many threads is never held whole.
  auto fd = open_regular_file(file);
  if (fd) {
    struct stat status {};
    // Checked before parsing, so an oversized file is refused without any entry being visited. A
    // file of exactly the limit passes.
    if (::fstat(fd->get(), &status) == 0 && static_cast<std::uint64_t>(status.st_size) > kMaxBytes)
      return fail(Failure(message("清单大于 {} 字节", {std::to_string(kMaxBytes)}))
                      .wrapped(message("迁移清单无效：{}", {display_path(file)})));
  }
  if (!fd) return fail(fd.error().wrapped(message("无法读取迁移清单：{}", {display_path(file)})));
  // A stream buffer over the descriptor, which closes its own copy of it: read in blocks, not
  // one locked call per character.
  const int own = ::dup(fd->get());
  if (own < 0)
    return fail(Failure::last_system_error().wrapped(
        message("无法读取迁移清单：{}", {display_path(file)})));
  __gnu_cxx::stdio_filebuf<char> buffer(own, std::ios::in | std::ios::binary, 1 << 16);
  std::istream stream(&buffer);
  // parse_manifest returns a visitor's failure and its own in the same form. This separate copy
  // tells them apart, so that the visitor's goes back without the "invalid manifest" wrapping.
  std::optional<Failure> visitor_failure;
  const ManifestVisitor guarded{[&](JsonlEntry entry) -> Status {
                                  auto visited = visit.file(std::move(entry));
                                  if (!visited) visitor_failure = visited.error();
                                  return visited;
                                },
                                [&](StateRowEntry entry) -> Status {
                                  auto visited = visit.row(std::move(entry));
                                  if (!visited) visitor_failure = visited.error();
                                  return visited;
                                }};
  auto manifest = parse_manifest(stream, guarded);
  // Must come before the check of `manifest`: the parse goes on after a visitor failed, and a
  // syntax error further down would otherwise hide the visitor's failure.
  if (visitor_failure) return fail(std::move(*visitor_failure));
  if (!manifest)
    return fail(manifest.error().wrapped(message("迁移清单无效：{}", {display_path(file)})));
  return manifest;
}

// Collects through the visiting overload. These visitors never fail, so any failure comes from
// reading the file, and what was collected until then is discarded with the local vectors.
Result<MigrationManifest> read_manifest(const std::filesystem::path& file) {
  std::vector<JsonlEntry> files;
  std::vector<StateRowEntry> rows;
  CORVANE_TRY_LET(manifest, read_manifest(file, ManifestVisitor{[&](JsonlEntry entry) -> Status {
                                                                  files.push_back(std::move(entry));
                                                                  return {};
                                                                },
                                                                [&](StateRowEntry entry) -> Status {
                                                                  rows.push_back(std::move(entry));
                                                                  return {};
                                                                }}));
  // The manifest given back by the visiting overload has empty lists; the entries are moved in
  // only after the whole read succeeded, in the order they have in the file.
  manifest->jsonl = std::move(files);
  manifest->state_rows = std::move(rows);
  return manifest;
}

}  // namespace corvane
