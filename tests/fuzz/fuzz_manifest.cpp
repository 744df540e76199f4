// read_manifest on any file content: it fails with a message or gives a manifest that, written
// back by write_manifest, reads back equal.
#include <string>

#include "fuzz_check.h"
#include "history/manifest.h"
#include "scratch_dir.h"

namespace {

using namespace corvane;

// Compares field by field; a field added to the manifest must be added here too, or its loss in
// the round trip goes unnoticed.
bool same(const MigrationManifest& a, const MigrationManifest& b) {
  return a.schema_version == b.schema_version && a.codex_home == b.codex_home &&
         a.target_provider == b.target_provider && a.source_providers == b.source_providers &&
         a.created_at_ms == b.created_at_ms && a.backup_root == b.backup_root &&
         a.jsonl == b.jsonl && a.state_rows == b.state_rows &&
         a.state_db_backup == b.state_db_backup;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::filesystem::path& dir = fuzz::scratch_dir();
  const std::filesystem::path file = dir / "manifest.json";
  fuzz::write_bytes(file, fuzz::as_text(data, size));
  const auto manifest = read_manifest(file);
  if (!manifest) {
    FUZZ_CHECK(!manifest.error().text().empty());
    // Rejecting the input is a valid result, provided the error has a text.
    return 0;
  }

  // write_manifest takes the rows from a log, so the parsed rows are appended to one first, in
  // their order.
  auto rows = StateRowLog::create(dir);
  FUZZ_CHECK(rows.has_value());
  for (const StateRowEntry& row : manifest->state_rows)
    FUZZ_CHECK(rows->append(row).has_value());
  const std::filesystem::path written = dir / "written.json";
  FUZZ_CHECK(write_manifest(written, *manifest, *rows).has_value());
  const auto again = read_manifest(written);
  // FUZZ_CHECK prints only its condition, so the reason is printed before it aborts.
  if (!again) std::fprintf(stderr, "%s\n", again.error().text().c_str());
  FUZZ_CHECK(again.has_value());
  // Compared with the first parse, not the input bytes, whose layout may differ.
  FUZZ_CHECK(same(*again, *manifest));
  return 0;
}
