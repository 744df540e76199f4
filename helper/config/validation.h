// The narrow check every configuration passes before and after it is written.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "failure.h"
#include "options.h"
#include "reports.h"

namespace corvane {

// Providers Codex defines itself, selectable without a [model_providers] table (as codex-cli
// 0.177.3 accepts them; it refuses any other id without a table).
inline constexpr std::array<std::string_view, 4> kCodexBuiltinProviders = {
    "openai", "ollama", "lmstudio", "amazon-bedrock"};

bool is_codex_builtin_provider(std::string_view id);

// Parses `text` as TOML 1.1 and checks the provider selection; returns the selected provider id.
Result<std::optional<std::string>> validate_config_text(
    std::string_view text, const std::optional<ProviderExpectation>& expectation);

// Reads `config.toml` of the Codex home and validates it. Takes no lock and writes nothing.
Result<ConfigVerifyReport> verify_codex_config(
    const std::filesystem::path& codex_home, const std::optional<ProviderExpectation>& expectation);

}  // namespace corvane
