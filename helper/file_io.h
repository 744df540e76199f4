// Reading whole files with the operating system's error, for the helper's small text files.
#pragma once

#include <filesystem>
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

}  // namespace corvane
