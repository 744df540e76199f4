// Codex state databases for tests, made with Codex's own `threads` schema in WAL mode.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace corvane::test {

struct ThreadRow {
  std::string id;
  std::string provider;
  std::optional<std::string> model;
  friend bool operator==(const ThreadRow&, const ThreadRow&) = default;
};

void create_state_db(const std::filesystem::path& path, const std::vector<ThreadRow>& rows);

// Every row of `threads`, ordered by id.
std::vector<ThreadRow> read_threads(const std::filesystem::path& path);

// Runs SQL on the database (setup of odd cases).
void execute_sql(const std::filesystem::path& path, const std::string& sql);

}  // namespace corvane::test
