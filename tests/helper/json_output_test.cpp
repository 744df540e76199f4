/*
 * Pins the JSON text that reports are turned into, since its layout and key order are compared
 * exactly. Reports pass through to_json, which picks the keys and their order, and pretty_json
 * then lays the value out with two-space indentation. The tests check one nested report in full,
 * then escaping, empty containers and invalid bytes on hand-made values, and finally the key order
 * of further report types.
 */
#include "json_output.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(PrettyJson, LayoutOfNestedRecords) {
  InspectReport before{"/home/用户/.codex", 3, {{"openai", 2}, {"corvane", 1}}, true, {}, {}};
  // Thirteen values go in and nine keys come out: `manifest` and `after` are written as null when
  // empty, while four other empty fields leave no key.
  MigrationReport report{0,      true,         std::nullopt, "corvane",    {}, 0,           0,
                         before, std::nullopt, std::nullopt, std::nullopt, {}, std::nullopt};
  EXPECT_EQ(pretty_json(to_json(report)),
            R"({
  "state_models_changed": 0,
  "dry_run": true,
  "manifest": null,
  "target_provider": "corvane",
  "source_providers": [],
  "jsonl_files_changed": 0,
  "state_rows_changed": 0,
  "before": {
    "codex_home": "/home/用户/.codex",
    "session_files": 3,
    "session_provider_counts": [
      {
        "provider": "openai",
        "count": 2
      },
      {
        "provider": "corvane",
        "count": 1
      }
    ],
    "state_db_exists": true,
    "state_provider_counts": []
  },
  "after": null
})");
}

TEST(PrettyJson, EscapesOnlyQuotesBackslashesAndControlCharacters) {
  // 0x1F is escaped but 0x7F, the slash and non-ASCII text pass through unchanged.
  const Json value = {{"s", "a\"b\\c/d\b\f\n\r\t\x01\x1f\x7f 中文 é"}};
  EXPECT_EQ(pretty_json(value),
            "{\n  \"s\": \"a\\\"b\\\\c/d\\b\\f\\n\\r\\t\\u0001\\u001f\x7f 中文 é\"\n}");
}

TEST(PrettyJson, EmptyContainersAndInvalidUtf8) {
  const Json value = {{"a", Json::array()}, {"o", Json::object()}, {"bad", "x\xff"}};
  // The invalid byte 0xFF becomes U+FFFD, the bytes EF BF BD, instead of making the output fail.
  EXPECT_EQ(pretty_json(value), "{\n  \"a\": [],\n  \"o\": {},\n  \"bad\": \"x\xEF\xBF\xBD\"\n}");
}

TEST(PrettyJson, EveryReportKeepsItsKeyOrder) {
  // Collects keys in iteration order, so comparing the vectors checks order as well as presence.
  // Alphabetical sorting would put `backup_path` ahead of `config_path` and fail.
  const auto keys = [](const Json& json) {
    std::vector<std::string> out;
    for (const auto& [key, value] : json.items())
      out.push_back(key);
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(
      keys(to_json(ConfigureReport{})),
      (V{"config_path", "model_provider", "model", "model_catalog_path", "model_catalog_applied",
         "backup_path", "skipped_extensions", "proxy_bypass_added"}));
  EXPECT_EQ(keys(to_json(ConfigVerifyReport{})), (V{"config_path", "model_provider"}));
  EXPECT_EQ(keys(to_json(NativeRestoreReport{})),
            (V{"config_path", "backup_path", "removed_files", "restored_extensions",
               "orphaned_threads_reclaimed", "skipped_database"}));
  EXPECT_EQ(keys(to_json(RollbackConfigReport{})),
            (V{"config_path", "restored_backup", "quarantined_config"}));
  EXPECT_EQ(keys(to_json(ModelCatalogReport{})), (V{"output_path", "default_model", "model_ids"}));
  EXPECT_EQ(keys(to_json(InspectReport{})),
            (V{"codex_home", "session_files", "session_provider_counts", "state_db_exists",
               "state_provider_counts"}));
}

}  // namespace
}  // namespace corvane
