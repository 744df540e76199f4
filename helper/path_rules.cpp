#include "path_rules.h"

#include <optional>
#include <system_error>

namespace corvane {
namespace {

std::optional<std::filesystem::path> resolved(const std::filesystem::path& path) {
  std::error_code error;
  const auto absolute = std::filesystem::absolute(path, error);
  if (error) return std::nullopt;
  auto canonical = std::filesystem::weakly_canonical(absolute, error);
  if (error) return std::nullopt;
  // A trailing separator of a part that does not exist yet would count as one more level.
  if (!canonical.has_filename() && canonical.has_relative_path())
    canonical = canonical.parent_path();
  return canonical;
}

}  // namespace

bool lies_within(const std::filesystem::path& path, const std::filesystem::path& directory) {
  const auto inner = resolved(path);
  const auto outer = resolved(directory);
  if (!inner || !outer) return false;
  const auto relative = inner->lexically_relative(*outer);
  return !relative.empty() && *relative.begin() != "..";
}

}  // namespace corvane
