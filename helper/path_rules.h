// Where a path lies once its links are followed.
#pragma once

#include <filesystem>

namespace corvane {

// True when `path`, made absolute and resolved through every link of its existing part, is
// `directory` (resolved the same way) or lies below it. False when either cannot be resolved.
bool lies_within(const std::filesystem::path& path, const std::filesystem::path& directory);

}  // namespace corvane
