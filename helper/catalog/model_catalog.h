// The model catalog Codex reads, generated from its models cache and the gateway's model ids.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "catalog/model_template.h"
#include "failure.h"
#include "reports.h"

namespace corvane {

struct ModelCatalog {
  std::vector<std::string> model_ids;  // in catalog order
  std::string bytes;                   // the file content: pretty, members sorted, no final newline
};

// The catalog for the text models among `available_models` (or, when there are none, among the
// cache's own slugs), each entry cut from its cache template. `cache` is the whole cache document.
Result<ModelCatalog> build_model_catalog(const SortedJson& cache,
                                         const std::vector<std::string>& available_models);

// Reads the cache (or uses the built-in template when there is none), builds the catalog and
// writes it atomically to `output`; nothing is written on failure.
Result<ModelCatalogReport> generate_model_catalog(const std::filesystem::path& cache,
                                                  const std::filesystem::path& output,
                                                  const std::vector<std::string>& model_ids);

}  // namespace corvane
