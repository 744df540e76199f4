// The session files of a migration: the plan of those to move, each with its record before it
// is switched, and the temporaries of those rewritten whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "failure.h"
#include "history/inspect.h"
#include "history/manifest.h"
#include "history/session_batch.h"
#include "history/session_rewrite.h"
#include "options.h"

namespace corvane {

// A session file to move, by its place in the scan. Small: a home may hold many.
struct PlannedFile {
  std::size_t scan = 0;
  // The provider's slot in the first line as it was planned: the value's offset and its width
  // with the white space after it.
  std::uint32_t offset = 0;
  std::uint32_t width = 0;
  // The file already has a slot the target fits in (left by an earlier switch): only the slot is
  // overwritten.
  bool in_place = false;
  // The file is rewritten whole around its slot, without parsing its first line again, while it
  // is still the file the scan parsed.
  bool known_slot = false;
  bool done = false;
};

// A planned file written whole to its temporary, with its entry; no temporary when the file was
// moved to another provider since it was planned (not ours to rewrite, and not put on record).
struct Rewritten {
  std::optional<PreparedRewrite> prepared;
  JsonlEntry entry;
};

// The session files to move, each checked so that its manifest entry can be written and read.
Result<std::vector<PlannedFile>> plan_files(const MigrationOptions& options,
                                            const std::vector<SessionFile>& sessions,
                                            std::vector<std::string>& skipped);

// The record of a file before it is switched, from its first line as it is now. A file with a
// slot the target fits in is switched in place: the entry holds the slot, its old and new bytes,
// and the digests of the first line up to the slot's end before and after (the rest of the line
// stays as it is). Any other is rewritten whole: where its
// line has a slot, the entry holds the slot the rewrite will write (restore writes the old
// provider back there); else its original first line, which is all restore needs to give the
// file back (the rest of a session file is never changed). Without digests it tells restore that
// the file may or may not have been reached: a file whose first line names the target gets the
// original provider back, any other is left alone. The line is scanned, not parsed: the scan of
// the home parsed it.
Result<JsonlEntry> planned_entry(PlannedFile& file, const SessionFile& session,
                                 const std::filesystem::path& home, const std::string& target);

// Puts a prepared file into the batch, and its entry on the record of what was done.
Status add_rewrite(SessionBatch& batch, EntryLog& done, PlannedFile& file,
                   const SessionFile& session, Rewritten rewritten);

// Files rewritten whole are prepared this many at a time (see prepare_window).
inline constexpr std::size_t kPrepareWindow = 8;

// Prepares the files at `indexes` (in the plan), in order of the results.
std::vector<Result<Rewritten>> prepare_window(const std::vector<std::size_t>& indexes,
                                              const std::vector<PlannedFile>& files,
                                              const std::vector<SessionFile>& sessions,
                                              const std::filesystem::path& home,
                                              const std::string& target);

}  // namespace corvane
