// The migration manifest: the record of one migration, `manifest.json` in its backup directory,
// written by migrate and read back by restore. A fixed record: members in declaration order.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "atomic_file.h"
#include "failure.h"
#include "unique_fd.h"

namespace corvane {

struct JsonlEntry {
  std::string relative_path;  // below the Codex home, starting with sessions or archived_sessions
  std::optional<std::string> session_id;
  std::string original_provider;
  std::string before_sha256;
  std::string after_sha256;
  // The file's first line as it was, line ending included: restore puts it back in front of the
  // file's current later lines, so no whole copy is kept. Absent in manifests of earlier versions,
  // which kept whole copies in the backup directory instead.
  std::optional<std::string> original_first_line;
  // Bytes of the file as the migration left it (their digest is after_sha256), so that restore
  // can tell lines appended since from lines changed in place. Absent in entries of files not yet
  // reached and in manifests of earlier versions.
  std::optional<std::uint64_t> after_size;
  // The provider's slot in the first line (see provider_slot.h): its offset, the bytes before the
  // switch and the bytes the switch wrote there, as many. Restore writes the old bytes back in
  // place while the new ones still stand. With a slot, the digests are those of the first line
  // only (of a file switched in place, of the line up to the slot's end), and no original first
  // line is kept.
  std::optional<std::uint64_t> slot_offset;
  std::optional<std::string> slot_before;
  std::optional<std::string> slot_after;
  friend bool operator==(const JsonlEntry&, const JsonlEntry&) = default;
};

struct StateRowEntry {
  std::string id;
  std::string original_provider;  // the target provider for a row whose model alone changed
  std::optional<std::string> original_model;  // member omitted when the model was not changed
  friend bool operator==(const StateRowEntry&, const StateRowEntry&) = default;
};

struct MigrationManifest {
  std::uint32_t schema_version = 1;
  std::string codex_home;
  std::string target_provider;
  std::vector<std::string> source_providers;
  std::uint64_t created_at_ms = 0;
  std::string backup_root;  // this migration's backup directory
  std::vector<JsonlEntry> jsonl;
  std::vector<StateRowEntry> state_rows;
  std::optional<std::string> state_db_backup;
};

// Rendered manifest entries kept in an unlinked temporary file, so that a migration of any number
// of conversations and threads holds none of them in memory.
class EntryLog {
 public:
  // The temporary lives in `directory` under a fresh name and is unlinked at once.
  static Result<EntryLog> create(const std::filesystem::path& directory);

  Status append(const StateRowEntry& entry);
  Status append(const JsonlEntry& entry);
  std::uint64_t size() const { return count_; }
  // Writes the elements, separated as in the manifest, to `out`.
  Status copy_to(AtomicStream& out);

 private:
  explicit EntryLog(UniqueFd fd) : fd_(std::move(fd)) {}
  Status add(std::string rendered);
  Status flush();
  UniqueFd fd_;
  std::string pending_;
  std::uint64_t count_ = 0;
};
using StateRowLog = EntryLog;

// Writes the manifest atomically, pretty-printed with two spaces, no line feed after the closing
// brace, streamed from the logs: its "jsonl" from `files`, its "state_rows" from `rows` (the
// vectors in `manifest` are not used).
Status write_manifest(const std::filesystem::path& file, const MigrationManifest& manifest,
                      EntryLog& files, EntryLog& rows);
// As above with the "jsonl" entries of `manifest`.
Status write_manifest(const std::filesystem::path& file, const MigrationManifest& manifest,
                      EntryLog& rows);

// Reads a manifest: members in any order, unknown members ignored; "state_db_backup",
// "session_id", "original_first_line", "after_size", the three slot members and
// "original_model" may be missing or null; the slot members come all three or none;
// every other member is required with its type. Failures say what is wrong, the path in the outer
// message.
Result<MigrationManifest> read_manifest(const std::filesystem::path& file);

// What to do with each entry of a manifest as it is read.
struct ManifestVisitor {
  std::function<Status(JsonlEntry)> file;
  std::function<Status(StateRowEntry)> row;
};

// Reads a manifest as above, handing each entry to `visit` as soon as it is read instead of
// keeping it: the manifest given back has empty entry lists. A failure of `visit` ends the read
// and is given as it is; entries after it are not visited. The entries are visited before the
// members after them are checked: a caller acts on them only once the read succeeded.
Result<MigrationManifest> read_manifest(const std::filesystem::path& file,
                                        const ManifestVisitor& visit);

}  // namespace corvane
