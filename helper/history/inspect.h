// Counting conversations per provider bucket, in the session files and in the state database.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "failure.h"
#include "history/session_meta.h"
#include "history/session_rewrite.h"
#include "reports.h"

namespace corvane {

// Every file with the extension "jsonl" below `directory`, sorted component by component. Links
// to directories are followed; a directory already visited (same device and inode) is skipped,
// which cuts link loops. Fails when a directory cannot be listed.
Result<std::vector<std::filesystem::path>> collect_jsonl_files(
    const std::filesystem::path& directory);

struct SessionFile {
  std::string path;                 // as collected (a path object would hold each component apart)
  std::optional<SessionMeta> meta;  // none when the first line carries no metadata
  bool not_a_file = false;          // a pipe, a device, a dangling link …: never read, left alone
  // The file as its first line was read and parsed, and how deep that line nests: a switch that
  // finds the file still so need not parse the line again.
  FileIdentity read_as;
  int depth = 0;
};

// The session files of "sessions" and then "archived_sessions" (each when it is a directory), in
// collection order, each with its metadata. Entries that are no regular file (links followed) are
// listed as such and not read. Fails on the first file that cannot be read.
Result<std::vector<SessionFile>> scan_session_files(const std::filesystem::path& codex_home);

// Rows of `threads` per provider in the order of the database's grouping query; the database is
// opened read-only without creating it, with a busy timeout of 5 s.
Result<std::vector<ProviderCount>> count_state_providers(const std::filesystem::path& database);

// The report of `inspect`: session files first, then the database when it exists.
Result<InspectReport> inspect_codex_home(const std::filesystem::path& codex_home);

// The same report from session files already scanned; only the database is read now.
Result<InspectReport> inspect_scanned(const std::filesystem::path& codex_home,
                                      const std::vector<SessionFile>& sessions);

// Context for a failure about one file or database.
Failure session_file_failure(Failure cause, const std::filesystem::path& file);
Failure state_db_failure(Failure cause, const std::filesystem::path& database);

}  // namespace corvane
