// Reading whole files with the operating system's error, for the helper's small text files.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "failure.h"

namespace corvane {

// The file's bytes; a failure is the bare system error (a directory gives EISDIR).
Result<std::string> read_file_bytes(const std::filesystem::path& path);

// Writes every byte, retrying short and interrupted writes; a failure is the system error.
Status write_all(int fd, std::string_view bytes);

// Flushes data and metadata to stable storage; 0 or -1 with errno, as fsync.
int full_sync(int fd);

// Whether anything (a file, a directory, even a dangling link) is at `path`.
bool something_exists_at(const std::filesystem::path& path);

// `path` with a symbolic link at it followed, link after link, to the name of what it points to;
// a dangling link gives the missing name. More than 40 links in a row fail with ELOOP. Folders
// along the way are left to the system. Failures are the bare system error.
Result<std::filesystem::path> follow_links(const std::filesystem::path& path);

// Syncs the entries of `folder` (a rename or removal in it) to stable storage. A folder the
// system cannot open or sync (no read permission, a file system without folder sync) is skipped;
// other failures are the bare system error.
Status sync_folder(const std::filesystem::path& folder);

// Test seam: while set, sync_folder tells it each folder it syncs (durability a test cannot see
// otherwise). The program never sets it; an empty function takes it away.
void set_folder_sync_observer_for_tests(std::function<void(const std::filesystem::path&)> observer);

}  // namespace corvane
