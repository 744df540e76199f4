/*
 * Writes the manifest's JSON as text, piece by piece, so that logged entries need not be held in
 * memory together. EntryLog gathers rendered entries in a nameless file; write_manifest sends the
 * head, the "jsonl" array and then the rest through one AtomicStream, whose commit comes last. A
 * log holds only elements and the commas between them: the brackets are written by the code that
 * copies it.
 */
#include "history/manifest.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>
#include <optional>
#include <utility>
#include <vector>

#include "codex_home.h"
#include "file_io.h"
#include "json_output.h"

namespace corvane {
namespace {

// Both the amount of pending text that triggers a flush and the size of the pieces copy_to reads.
constexpr std::size_t kFlushAt = 1024 * 1024;

// The JSON string of `text` as the helper's pretty JSON writes it.
std::string json_text(std::string_view text) {
  return pretty_json(Json(std::string(text)));
}

std::string json_text_or_null(const std::optional<std::string>& text) {
  return text ? json_text(*text) : "null";
}

// An array element (its members six spaces deep, commas between them); a member without a value
// is left out.
using Member = std::pair<std::string_view, std::optional<std::string>>;
std::string element(std::initializer_list<Member> members) {
  std::string out = "    {";
  const char* separator = "\n";
  for (const auto& [name, value] : members) {
    // The separator turns into a comma only after a member was written, so a left-out one leaves
    // no stray comma: a, none, c gives a and c with one comma between.
    if (!value) continue;
    out.append(separator).append("      \"").append(name).append("\": ").append(*value);
    separator = ",\n";
  }
  return out + "\n    }";
}

std::optional<std::string> optional_json_text(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return json_text(*text);
}

// A missing session_id is written as null, while the other optional members disappear. A size or
// offset of 0 is still written, since only absence drops it.
std::string render(const JsonlEntry& entry) {
  return element(
      {{"relative_path", json_text(entry.relative_path)},
       {"session_id", json_text_or_null(entry.session_id)},
       {"original_provider", json_text(entry.original_provider)},
       {"before_sha256", json_text(entry.before_sha256)},
       {"after_sha256", json_text(entry.after_sha256)},
       {"original_first_line", optional_json_text(entry.original_first_line)},
       {"after_size",
        entry.after_size ? std::optional(std::to_string(*entry.after_size)) : std::nullopt},
       {"slot_offset",
        entry.slot_offset ? std::optional(std::to_string(*entry.slot_offset)) : std::nullopt},
       {"slot_before", optional_json_text(entry.slot_before)},
       {"slot_after", optional_json_text(entry.slot_after)}});
}

std::string render(const StateRowEntry& entry) {
  return element({{"id", json_text(entry.id)},
                  {"original_provider", json_text(entry.original_provider)},
                  {"original_model", optional_json_text(entry.original_model)}});
}

std::string text_array(const std::vector<std::string>& values) {
  if (values.empty()) return "[]";
  std::string out = "[\n";
  // The last value gets a line break without a comma, as JSON allows no trailing one.
  for (std::size_t i = 0; i < values.size(); ++i)
    out.append("    ").append(json_text(values[i])).append(i + 1 < values.size() ? ",\n" : "\n");
  return out + "  ]";
}

}  // namespace

Result<EntryLog> EntryLog::create(const std::filesystem::path& directory) {
  const std::filesystem::path path = temporary_path(directory / "entries");
  // O_EXCL refuses an existing name, and read access is needed because copy_to reads through this
  // same descriptor. The directory must exist already; O_CREAT makes only the file.
  UniqueFd fd(::open(path.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600));
  if (!fd) return fail(Failure::last_system_error());
  ::unlink(path.c_str());
  // With its name unlinked, the file lives as long as the descriptor, and the system frees it even
  // when the process is killed.
  return EntryLog(std::move(fd));
}

Status EntryLog::append(const StateRowEntry& entry) {
  return add(render(entry));
}

Status EntryLog::append(const JsonlEntry& entry) {
  return add(render(entry));
}

Status EntryLog::add(std::string rendered) {
  // The comma goes before every entry but the first, so the log can be closed with a bracket at
  // any moment: three entries hold two commas.
  if (count_ > 0) pending_.append(",\n");
  pending_.append(rendered);
  ++count_;
  return pending_.size() >= kFlushAt ? flush() : Status{};
}

Status EntryLog::flush() {
  CORVANE_TRY(write_all(fd_.get(), pending_));
  pending_.clear();
  return {};
}

Status EntryLog::copy_to(AtomicStream& out) {
  // Entries still pending, less than one flush's worth, would otherwise be missing from the copy.
  CORVANE_TRY(flush());
  std::vector<char> buffer(kFlushAt);
  for (off_t offset = 0;;) {
    // Reading at an explicit offset leaves the descriptor's own position at the end, where a later
    // flush goes on writing. A short read just moves the offset by what came; 0 is the end.
    const ssize_t count = ::pread(fd_.get(), buffer.data(), buffer.size(), offset);
    if (count < 0) {
      if (errno == EINTR) continue;
      return fail(Failure::last_system_error());
    }
    if (count == 0) return {};
    if (auto written = out.write({buffer.data(), static_cast<std::size_t>(count)}); !written)
      return written;
    offset += count;
  }
}

namespace {

// Ends right after the "jsonl" key, so the caller must write that array next.
std::string manifest_head(const MigrationManifest& manifest) {
  return "{\n  \"schema_version\": " + std::to_string(manifest.schema_version) +
         ",\n  \"codex_home\": " + json_text(manifest.codex_home) +
         ",\n  \"target_provider\": " + json_text(manifest.target_provider) +
         ",\n  \"source_providers\": " + text_array(manifest.source_providers) +
         ",\n  \"created_at_ms\": " + std::to_string(manifest.created_at_ms) +
         ",\n  \"backup_root\": " + json_text(manifest.backup_root) + ",\n  \"jsonl\": ";
}

// The members after "jsonl": the rows from their log, and the database's copy.
Status write_rest(AtomicStream& out, const MigrationManifest& manifest, EntryLog& rows) {
  // The two tests for an empty log must agree: here "[]" is already complete, and the tail below
  // then omits its closing bracket.
  CORVANE_TRY(out.write(std::string(",\n  \"state_rows\": ") + (rows.size() == 0 ? "[]" : "[\n")));
  CORVANE_TRY(rows.copy_to(out));
  const std::string tail =
      std::string(rows.size() == 0 ? "" : "\n  ]") +
      ",\n  \"state_db_backup\": " + json_text_or_null(manifest.state_db_backup) + "\n}";
  CORVANE_TRY(out.write(tail));
  // Only now does the manifest appear under its own name; without the commit, the temporary goes
  // away with the stream.
  return out.commit();
}

}  // namespace

// Takes the file entries from `files`; manifest.jsonl is not read here, so entries left in it
// would not be written.
Status write_manifest(const std::filesystem::path& file, const MigrationManifest& manifest,
                      EntryLog& files, EntryLog& rows) {
  CORVANE_TRY_LET(out, AtomicStream::create(file));
  CORVANE_TRY(out->write(manifest_head(manifest) + (files.size() == 0 ? "[]" : "[\n")));
  CORVANE_TRY(files.copy_to(*out));
  if (files.size() > 0) CORVANE_TRY(out->write("\n  ]"));
  return write_rest(*out, manifest, rows);
}

// Takes the file entries from manifest.jsonl and builds them into the head in memory, before the
// temporary is created; the rows are still copied from their log. The array has the same layout as
// a copied log.
Status write_manifest(const std::filesystem::path& file, const MigrationManifest& manifest,
                      EntryLog& rows) {
  std::string head = manifest_head(manifest);
  if (manifest.jsonl.empty()) head.append("[]");
  for (std::size_t i = 0; i < manifest.jsonl.size(); ++i)
    head.append(i == 0 ? "[\n" : ",\n").append(render(manifest.jsonl[i]));
  if (!manifest.jsonl.empty()) head.append("\n  ]");
  CORVANE_TRY_LET(out, AtomicStream::create(file));
  CORVANE_TRY(out->write(head));
  return write_rest(*out, manifest, rows);
}

}  // namespace corvane
