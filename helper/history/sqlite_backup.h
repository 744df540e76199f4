// Copying a live SQLite database with SQLite's online backup.
#pragma once

#include <filesystem>

#include "failure.h"

namespace corvane {

// Copies the main database of `source` (opened without creating, busy timeout 5 s) onto
// `destination` (created, or overwritten), 64 pages a step. The copy is no wider than the source:
// created with the source's mode less the umask, or an existing file narrowed to it. A step refused
// because the source is busy or locked is retried after 10 ms for up to 5 s without progress, then
// fails with the database error; any other SQLite error ends the copy with its text.
Status backup_sqlite(const std::filesystem::path& source, const std::filesystem::path& destination);

}  // namespace corvane
