/*
 * Moves rows of the threads table from the source providers to the target and replaces models that
 * are not available. prepare() registers the SQL function and compiles up to four statements,
 * leaving out those the rule does not need. apply() binds the lists, logs the affected rows with
 * their old values, then runs the updates. The SQL text and the bound lists must agree in number
 * and order of parameters. apply() begins no transaction itself.
 */
#include "history/state_migration.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>

#include "utf8.h"

namespace corvane {

struct StateMigration::Rule {
  std::string target;
  std::vector<std::string> sources;
  std::vector<std::string> available_models;
  std::string default_model;
  // Both are needed: with an empty list every model would count as unavailable, and with an empty
  // default there would be nothing to fall back on.
  bool replaces_models() const { return !available_models.empty() && !default_model.empty(); }
};

namespace {

constexpr const char* kReplacementFunction = "corvane_replacement_model";

// SQL function corvane_replacement_model(model): replacement_model under the migration's rule.
void replacement_function(sqlite3_context* context, int, sqlite3_value** arguments) {
  const auto* rule = static_cast<const StateMigration::Rule*>(sqlite3_user_data(context));
  const auto* text = sqlite3_value_text(arguments[0]);
  // A NULL model stays NULL. The text is fetched before its byte count, since the conversion to
  // UTF-8 may change the length.
  if (text == nullptr) return sqlite3_result_null(context);
  const std::string_view model(reinterpret_cast<const char*>(text),
                               static_cast<std::size_t>(sqlite3_value_bytes(arguments[0])));
  const std::string replacement =
      replacement_model(model, rule->available_models, rule->default_model);
  // SQLITE_TRANSIENT makes SQLite copy the text at once; the local string is gone when this
  // function returns.
  sqlite3_result_text(context, replacement.data(), static_cast<int>(replacement.size()),
                      SQLITE_TRANSIENT);
}

// Binds the values of the lists in order to the statement's parameters 1, 2, ….
using Lists = std::vector<const std::vector<std::string>*>;

Status bind_values(Statement& statement, const Lists& lists) {
  // SQLite numbers parameters from 1, and the index runs on across the lists: with two models and
  // one source, the models take 1 and 2 and the source takes 3.
  int index = 1;
  for (const auto* list : lists)
    for (const auto& value : *list)
      CORVANE_TRY(statement.bind(index++, value));
  return {};
}

Result<std::optional<Statement>> prepare_if(bool needed, const Database& db,
                                            const std::string& sql) {
  // An absent statement means that its part of the migration is skipped; apply() passes over it.
  if (!needed) return std::nullopt;
  CORVANE_TRY_LET(statement, db.prepare(sql));
  return std::optional<Statement>(std::move(*statement));
}

}  // namespace

// A count of 3 gives "?,?,?" and 0 gives an empty string; the caller adds the parentheses.
std::string placeholders(std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i)
    out.append(i == 0 ? "?" : ",?");
  return out;
}

std::string replacement_model(std::string_view model, const std::vector<std::string>& available,
                              std::string_view default_model) {
  std::string_view base = model;
  // Cuts at the last separator: with "m1" available, "a::b::m1" becomes "m1", while "a::b::m2"
  // gives the default model. A name without a separator is compared whole.
  if (const auto separator = base.rfind("::"); separator != std::string_view::npos)
    base.remove_prefix(separator + 2);
  // Bytes that are not valid UTF-8 are compared untrimmed.
  if (is_valid_utf8(base)) base = trim_unicode_whitespace(base);
  if (std::find(available.begin(), available.end(), base) != available.end())
    return std::string(base);
  return std::string(default_model);
}

StateMigration::StateMigration(std::unique_ptr<Rule> rule, Database db)
    : rule_(std::move(rule)), db_(std::move(db)) {}
StateMigration::StateMigration(StateMigration&&) noexcept = default;
StateMigration& StateMigration::operator=(StateMigration&&) noexcept = default;
// Defined here, where Rule is complete, because the unique_ptr has to delete it.
StateMigration::~StateMigration() = default;

Result<StateMigration> StateMigration::prepare(const std::filesystem::path& database,
                                               const MigrationOptions& options) {
  CORVANE_TRY_LET(db,
                  Database::open(database, Database::Mode::kReadWrite, std::chrono::seconds(5)));
  StateMigration migration(
      std::make_unique<Rule>(
          Rule{options.target, options.sources, options.available_models, options.default_model}),
      std::move(*db));
  const Rule& rule = *migration.rule_;
  // SQLite keeps the raw pointer to the rule. The rule lives on the heap, so its address holds
  // when the migration object is moved out of this function.
  if (sqlite3_create_function_v2(migration.db_.handle(), kReplacementFunction, 1,
                                 SQLITE_UTF8 | SQLITE_DETERMINISTIC, migration.rule_.get(),
                                 replacement_function, nullptr, nullptr, nullptr) != SQLITE_OK)
    return fail(migration.db_.error());

  const bool moves = !rule.sources.empty();
  const bool replaces = rule.replaces_models();
  const std::string sources = "(" + placeholders(rule.sources.size()) + ")";
  // The same condition selects the rows to log and the rows to update, so the two must not drift
  // apart. NULL and empty models are left alone.
  const std::string unavailable = "model IS NOT NULL AND model != '' AND model NOT IN (" +
                                  placeholders(rule.available_models.size()) + ")";
  // Moved rows carry their model, so that restore gives it back even when Codex changed it on the
  // gateway, and whether it is replaced too; the rest of the replaced rows follow.
  CORVANE_TRY_LET(moved_rows,
                  prepare_if(moves, migration.db_,
                             "SELECT id, model_provider, model, " +
                                 (replaces ? "CASE WHEN " + unavailable + " THEN 1 ELSE 0 END"
                                           : std::string("0")) +
                                 " FROM threads WHERE model_provider IN " + sources));
  // Rows from the source providers are left out here because the moved rows already carry their
  // model; otherwise they would be logged and counted twice.
  auto model_only_rows =
      prepare_if(replaces, migration.db_,
                 "SELECT id, model FROM threads WHERE " + unavailable +
                     (moves ? " AND model_provider NOT IN " + sources : std::string()));
  if (!model_only_rows) return fail(std::move(model_only_rows.error()));
  // The explicit ?1 is the target; each plain ? that follows takes the next number, so the sources
  // start at 2.
  auto move_rows =
      prepare_if(moves, migration.db_,
                 "UPDATE threads SET model_provider = ?1 WHERE model_provider IN " + sources);
  if (!move_rows) return fail(std::move(move_rows.error()));
  CORVANE_TRY_LET(replace_models,
                  prepare_if(replaces, migration.db_,
                             std::string("UPDATE threads SET model = ") + kReplacementFunction +
                                 "(model) WHERE " + unavailable));

  migration.moved_rows_ = std::move(*moved_rows);
  migration.model_only_rows_ = std::move(*model_only_rows);
  migration.move_rows_ = std::move(*move_rows);
  migration.replace_models_ = std::move(*replace_models);
  return migration;
}

Result<StateMigrationCounts> StateMigration::apply(StateRowLog& log) {
  StateMigrationCounts counts;
  // Rows are read completely before any update, so the updates never disturb a running query.
  const auto record = [&](Statement& rows, bool moved) -> Status {
    for (;;) {
      CORVANE_TRY_LET(row, rows.step());
      if (!*row) return {};
      auto id = rows.text(0);
      // Both reading statements come before the updates, so this failure leaves the table
      // unchanged by this call.
      if (!id) return fail("threads 表中有 id 为 NULL 的行，无法记录到清单");
      // The two queries differ in columns: moved rows give id, provider, model and flag, the
      // others only id and model. A row that is not moved is logged under the target provider.
      StateRowEntry entry{std::move(*id), moved ? rows.text(1).value_or("") : rule_->target,
                          rows.text(moved ? 2 : 1)};
      counts.rows_changed += moved ? 1 : 0;
      // Column 3 is the CASE flag, always 0 when models are not replaced. Rows selected only for
      // their model have one that is not NULL, so each counts.
      counts.models_changed += (moved ? rows.integer(3) != 0 : entry.original_model.has_value());
      CORVANE_TRY(log.append(entry));
    }
  };
  const auto* models = &rule_->available_models;
  const auto* sources = &rule_->sources;
  // The runs hold pointers to this list, so it must outlive them.
  const std::vector<std::string> target{rule_->target};
  // Statement and the lists bound to it, in the order of their parameters.
  const std::pair<Statement*, Lists> runs[] = {
      {moved_rows_ ? &*moved_rows_ : nullptr,
       rule_->replaces_models() ? Lists{models, sources} : Lists{sources}},
      {model_only_rows_ ? &*model_only_rows_ : nullptr, {models, sources}},
      {move_rows_ ? &*move_rows_ : nullptr, {&target, sources}},
      {replace_models_ ? &*replace_models_ : nullptr, {models}},
  };
  for (std::size_t i = 0; i < std::size(runs); ++i) {
    auto [statement, lists] = runs[i];
    if (statement == nullptr) continue;
    CORVANE_TRY(bind_values(*statement, lists));
    // The first two runs are queries whose rows are logged; an UPDATE returns no rows, so a single
    // step completes it.
    if (i < 2) {
      CORVANE_TRY(record(*statement, i == 0));
    } else if (auto done = statement->step(); !done) {
      return fail(std::move(done.error()));
    }
  }
  return counts;
}

}  // namespace corvane
