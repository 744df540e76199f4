/*
 * Accepts or refuses a Codex config.toml by its TOML syntax and its provider settings, stopping at
 * the first failure. The text is parsed into facts, the selected provider is checked against them,
 * and a caller's expectation, when given, is compared last. Reading from disk puts a file read and
 * a UTF-8 check before the same path. A fact is present only when its value is a TOML string, so a
 * setting of another type is handled here like a missing one.
 */
#include "config/validation.h"

#include <algorithm>

#include "codex_home.h"
#include "config/debug_text.h"
#include "config/toml_check.h"
#include "file_io.h"
#include "message.h"
#include "utf8.h"

namespace corvane {
namespace {

// "[model_providers.<target>] 的 <key> 是 <actual>，期望 \"<expected>\"".
Failure mismatch(std::string_view target, std::string_view key, std::string_view actual,
                 std::string_view expected) {
  return Failure(message("[model_providers.{}] 的 {} 是 {}，期望 \"{}\"",
                         {target, key, debug_text(actual), expected}));
}

Status check_selected(const ConfigFacts& facts, const std::string& selected) {
  const auto provider = facts.providers.find(selected);
  // Only the missing table is excused for a built-in id: "openai" alone passes, but once
  // [model_providers.openai] exists it needs a base_url like any other.
  if (provider == facts.providers.end() && is_codex_builtin_provider(selected)) return {};
  if (provider == facts.providers.end()) {
    return fail(message("配置指向 model_provider = \"{}\"，但缺少 [model_providers.{}]",
                        {selected, selected}));
  }
  if (is_blank(provider->second.base_url.value_or("")))
    return fail(message("[model_providers.{}] 缺少 base_url", {selected}));
  return {};
}

// Checks stop at the first difference.
Status check_expectation(const ConfigFacts& facts, const ProviderExpectation& expectation) {
  // A missing model_provider compares as empty text, so it takes the same mismatch failure as a
  // wrong one.
  const std::string actual = facts.model_provider.value_or("");
  if (actual != expectation.target) {
    return fail(message("配置的 model_provider 是 {}，期望 \"{}\"",
                        {debug_text(actual), expectation.target}));
  }
  const auto provider = facts.providers.find(expectation.target);
  if (provider == facts.providers.end())
    return fail(message("缺少 [model_providers.{}]", {expectation.target}));
  const std::string wire = provider->second.wire_api.value_or("");
  if (wire != "responses") return fail(mismatch(expectation.target, "wire_api", wire, "responses"));
  const std::string key = provider->second.env_key.value_or("");
  // A missing env_key counts as empty here, so it satisfies an expectation whose env_key is empty.
  if (key != expectation.env_key)
    return fail(mismatch(expectation.target, "env_key", key, expectation.env_key));
  return {};
}

}  // namespace

bool is_codex_builtin_provider(std::string_view id) {
  // The match is exact, case included: "OpenAI" is not built in and needs a table.
  return std::ranges::find(kCodexBuiltinProviders, id) != kCodexBuiltinProviders.end();
}

Result<std::optional<std::string>> validate_config_text(
    std::string_view text, const std::optional<ProviderExpectation>& expectation) {
  auto facts = read_config_facts(text);
  if (!facts) return fail(std::move(facts.error()).wrapped("config.toml 不是合法的 TOML"));
  // Without a root model_provider there is no selection to check; unless an expectation follows,
  // the text passes and the result holds nullopt.
  if (facts->model_provider) {
    CORVANE_TRY(check_selected(*facts, *facts->model_provider));
  }
  if (expectation) {
    CORVANE_TRY(check_expectation(*facts, *expectation));
  }
  return std::move(facts->model_provider);
}

Result<ConfigVerifyReport> verify_codex_config(
    const std::filesystem::path& codex_home,
    const std::optional<ProviderExpectation>& expectation) {
  const std::filesystem::path path = config_path(codex_home);
  const std::string unreadable = message("无法读取 {}", {display_path(path)});
  auto text = read_file_bytes(path);
  if (!text) return fail(std::move(text.error()).wrapped(unreadable));
  // The read returns raw bytes, so the encoding is checked here, and bad bytes are reported as an
  // unreadable file instead of a syntax error.
  if (!is_valid_utf8(*text))
    return fail(Failure("stream did not contain valid UTF-8").wrapped(unreadable));
  CORVANE_TRY_LET(provider, validate_config_text(*text, expectation));
  return ConfigVerifyReport{display_path(path), std::move(*provider)};
}

}  // namespace corvane
