// `native`: returns the Codex home to Codex's own login, removing what the gateway mode added.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "failure.h"
#include "reports.h"

namespace corvane {

// `key` is the launcher's gateway key, when it has one.
Result<NativeRestoreReport> restore_native_codex_with_key(const std::filesystem::path& codex_home,
                                                          const std::optional<std::string>& key);

// A ChatGPT login: "auth_mode" mentions chatgpt, or "tokens" is a non-empty object.
bool is_chatgpt_login(const nlohmann::json& auth);

// Whether `native` takes this auth.json away: a gateway-marked file, or an API-key login holding
// exactly `key`. Without a key, an unmarked API-key login is the user's and stays.
bool is_gateway_auth(const nlohmann::json& auth, const std::optional<std::string>& key);

}  // namespace corvane
