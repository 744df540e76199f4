// The model list a Codex CLI ships with (`codex debug models --bundled`): the entries exactly as
// that version reads them, so the catalog's template can come from the Codex the user has.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "catalog/model_template.h"

namespace corvane {

struct CodexCliModels {
  std::string version;  // "0.177.3", from `codex --version`; empty when it printed none
  SortedJson models;    // the "models" array of its bundled list: objects only
};

// "codex-cli 0.177.3" gives "0.177.3"; empty for any other text.
std::string codex_cli_version_of(std::string_view output);

// The bundled list of the CLI at `program`, run with an empty Codex home of its own (so neither
// the user's configuration nor a catalog it names is read, and nothing of the user's is written)
// and at most `limit` per run. Nothing when it cannot be started, prints no JSON list of models
// (a version without `debug models --bundled`), or prints no object among them.
std::optional<CodexCliModels> read_codex_cli_models(
    const std::filesystem::path& program,
    std::chrono::milliseconds limit = std::chrono::seconds(20));

}  // namespace corvane
