// The model catalog Codex reads, generated from its models cache and the gateway's model ids.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "failure.h"
#include "reports.h"

namespace corvane {

Result<ModelCatalogReport> generate_model_catalog(const std::filesystem::path& cache,
                                                  const std::filesystem::path& output,
                                                  const std::vector<std::string>& model_ids);

}  // namespace corvane
