// The account endpoints: account status, registration, sign-in, the user summary and sign-out.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "accounts.h"
#include "routes.h"

namespace corvane::devgateway {

// {"username"?, "balance", "balance_cny"?}
nlohmann::json user_summary(const Account& account);

// {"access_token", "user", "api_key"?: the newest key, "gateway_base_url"}
nlohmann::json login_answer(const Account& account, const std::string& token,
                            const std::string& gateway_base_url);

// GET /launcher/account-status?account=, POST /launcher/register (201), POST /launcher/login,
// GET /launcher/me and POST /launcher/logout. `origin` ("scheme://host:port") is read per request:
// it must be set before serving starts.
void register_account_api(Routes& routes, AccountStore& accounts, const std::string& origin);

}  // namespace corvane::devgateway
