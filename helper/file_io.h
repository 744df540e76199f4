// Reading whole files with the operating system's error, for the helper's small text files.
#pragma once

#include <filesystem>
#include <string>

#include "failure.h"

namespace corvane {

// The file's bytes; a failure is the bare system error (a directory gives EISDIR).
Result<std::string> read_file_bytes(const std::filesystem::path& path);

// Whether anything (a file, a directory, even a dangling link) is at `path`.
bool something_exists_at(const std::filesystem::path& path);

}  // namespace corvane
