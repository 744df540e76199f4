// The model catalog Codex reads, generated from its models cache and the gateway's model ids.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "catalog/codex_cli_models.h"
#include "catalog/model_template.h"
#include "failure.h"
#include "reports.h"

namespace corvane {

struct ModelCatalog {
  std::vector<std::string> model_ids;  // in catalog order
  std::string bytes;                   // the file content: pretty, members sorted, no final newline
};

// The catalog for the text models among `available_models` (or, when there are none, among the
// cache's own slugs, else those of `cli`'s list). `cache` is the whole cache document; `cli` is
// the bundled list of the user's Codex CLI, when it could be read.
//
// Each entry is its own model's: the entry of that slug (or, for a "-0.3x" id, of the same model
// without the suffix) in the cache, else in `cli`'s list. A model with no entry anywhere is cut
// from the default template (the cache's, else `cli`'s) without that template's "comp_hash"
// (Codex compacts a conversation whose recorded hash changes); without `cli` it gets the hash
// Codex 0.177 ships for it, when known. With `cli`, its list is what that version reads: a cache
// written by another version ("client_version") is not used, the template is its default entry,
// and every member its default entry has is filled into entries that lack it. Every entry
// carries "base_instructions", "supports_parallel_tool_calls" and "supports_reasoning_summaries",
// which Codex before 0.145 requires.
Result<ModelCatalog> build_model_catalog(const SortedJson& cache,
                                         const std::vector<std::string>& available_models,
                                         const CodexCliModels* cli = nullptr);

// Reads the cache (or uses the built-in template when there is none) and, given `codex_cli`, that
// CLI's bundled list; builds the catalog and writes it atomically to `output`; nothing is written
// on failure. A CLI that gives no list leaves the catalog to the cache and the template.
Result<ModelCatalogReport> generate_model_catalog(
    const std::filesystem::path& cache, const std::filesystem::path& output,
    const std::vector<std::string>& model_ids,
    const std::optional<std::filesystem::path>& codex_cli = std::nullopt);

}  // namespace corvane
