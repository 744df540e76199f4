// The database half of a migration: moving `threads` rows between providers and replacing models
// the gateway does not offer, each change recorded for the manifest.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "failure.h"
#include "history/manifest.h"
#include "history/sqlite_db.h"
#include "options.h"

namespace corvane {

// `count` question marks joined by commas: "?,?,?" for 3.
std::string placeholders(std::size_t count);

// The model to store for a thread: the part after the last "::", trimmed, when it is available,
// else the default model.
std::string replacement_model(std::string_view model, const std::vector<std::string>& available,
                              std::string_view default_model);

struct StateMigrationCounts {
  std::uint64_t rows_changed = 0;    // threads moved to the target provider
  std::uint64_t models_changed = 0;  // threads whose model was replaced
};

class StateMigration {
 public:
  // Opens the database (busy timeout 5 s) and prepares every statement the migration runs, so a
  // file that is not SQLite or a `threads` table without a needed column fails before anything
  // anywhere has changed.
  static Result<StateMigration> prepare(const std::filesystem::path& database,
                                        const MigrationOptions& options);

  StateMigration(StateMigration&&) noexcept;
  StateMigration& operator=(StateMigration&&) noexcept;
  ~StateMigration();

  const Database& database() const { return db_; }

  // Inside the caller's transaction: appends one entry per changed row to `log` (moved rows in
  // query order, each with its original model, then rows whose model alone is replaced) and runs
  // the updates.
  Result<StateMigrationCounts> apply(StateRowLog& log);

  // The migration's options as the SQL function of the model replacement sees them.
  struct Rule;

 private:
  StateMigration(std::unique_ptr<Rule> rule, Database db);

  std::unique_ptr<Rule> rule_;  // outlives the connection, which calls into it
  Database db_;
  std::optional<Statement> moved_rows_;
  std::optional<Statement> model_only_rows_;
  std::optional<Statement> move_rows_;
  std::optional<Statement> replace_models_;
};

}  // namespace corvane
