/*
 * Answers the launcher's account requests from one shared AccountStore. Registration and sign-in
 * both read their body through credentials_of, which yields either checked credentials or a
 * Refusal to send back, and both end in login_answer, so the launcher gets the same shape from
 * either. The routes that need a session are wrapped in signed_in, which hands the handler the
 * phone number. Handlers keep references to the store and the origin, so both must outlive the
 * routes.
 */
#include "account_api.h"

#include <algorithm>
#include <expected>

#include "service_http.h"

namespace corvane::devgateway {
namespace {

using nlohmann::json;

// Counted in code points, not bytes.
constexpr std::size_t kMinPasswordLength = 6;

struct Credentials {
  std::string phone;
  std::string password;
};

// Counts the bytes that do not have the form 10xxxxxx, which in UTF-8 marks a continuation byte.
// "密码" is six bytes but two code points, so as a password it is too short.
std::size_t code_points(std::string_view utf8) {
  return static_cast<std::size_t>(std::ranges::count_if(
      utf8, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// A body that is not a JSON object leaves both members empty and so gets the same 400 as a missing
// member. The number's format is checked last, once both are present.
std::expected<Credentials, Refusal> credentials_of(const httplib::Request& request) {
  const std::optional<json> body = json_object_body(request);
  std::optional<std::string> phone = body ? string_member(*body, "account") : std::nullopt;
  std::optional<std::string> password = body ? string_member(*body, "password") : std::nullopt;
  if (!phone || !password) return std::unexpected(Refusal{400, "请求缺少手机号或密码"});
  if (!is_mainland_mobile(*phone)) return std::unexpected(Refusal{400, "请输入正确的 11 位手机号"});
  return Credentials{std::move(*phone), std::move(*password)};
}

void account_status(const AccountStore& accounts, const httplib::Request& request,
                    httplib::Response& response) {
  if (!request.has_param("account")) {
    answer_detail(response, 400, "缺少手机号");
    return;
  }
  const std::string phone = request.get_param_value("account");
  if (!is_mainland_mobile(phone)) {
    answer_detail(response, 400, "请输入正确的 11 位手机号");
    return;
  }
  const bool exists = accounts.exists(phone);
  answer_json(response, 200,
              {{"account", phone}, {"exists", exists}, {"action", exists ? "login" : "register"}});
}

void register_account(AccountStore& accounts, const std::string& gateway_base_url,
                      const httplib::Request& request, httplib::Response& response) {
  auto credentials = credentials_of(request);
  if (!credentials) {
    answer_refusal(response, credentials.error());
    return;
  }
  if (code_points(credentials->password) < kMinPasswordLength) {
    answer_detail(response, 400, "密码至少需要 6 位");
    return;
  }
  Account account;
  account.phone = credentials->phone;
  account.password = credentials->password;
  // Drops the first seven digits and keeps the rest: an eleven-digit number ending in 8000 becomes
  // "用户8000". The format check in credentials_of has to come first, as substr throws when the
  // string is shorter than seven.
  account.username = "用户" + credentials->phone.substr(7);
  // The result of add decides whether the number is taken, and a session is opened only after it
  // succeeds, so a refused registration leaves none behind.
  if (!accounts.add(account)) {
    answer_detail(response, 409, "该手机号已注册，请直接登录");
    return;
  }
  answer_json(response, 201,
              login_answer(account, accounts.open_session(account.phone), gateway_base_url));
}

void sign_in(AccountStore& accounts, const std::string& gateway_base_url,
             const httplib::Request& request, httplib::Response& response) {
  const auto credentials = credentials_of(request);
  if (!credentials) {
    answer_refusal(response, credentials.error());
    return;
  }
  const auto token = accounts.sign_in(credentials->phone, credentials->password);
  const std::optional<Account> account = accounts.find(credentials->phone);
  if (!token || !account) {
    // Without a token, the store's own refusal is passed on. A token without an account is
    // answered as wrong credentials; error() is not read then, as it is valid only when the token
    // is absent.
    answer_refusal(response, token ? Refusal{401, "手机号或密码错误"} : token.error());
    return;
  }
  answer_json(response, 200, login_answer(*account, *token, gateway_base_url));
}

}  // namespace

// Optional members that are unset are left out of the object, not sent as null.
json user_summary(const Account& account) {
  json user = {{"balance", account.balance}};
  if (account.username) user["username"] = *account.username;
  if (account.balance_cny) user["balance_cny"] = *account.balance_cny;
  return user;
}

json login_answer(const Account& account, const std::string& token,
                  const std::string& gateway_base_url) {
  json answer = {{"access_token", token},
                 {"user", user_summary(account)},
                 {"gateway_base_url", gateway_base_url}};
  // Taking the last key as the newest relies on keys being appended in order of creation. An
  // account without keys gets no "api_key" member at all.
  if (!account.keys.empty()) {
    const ApiKey& newest = account.keys.back();
    answer["api_key"] = {{"key", newest.key}};
    if (newest.group_id) answer["api_key"]["group_id"] = *newest.group_id;
  }
  return answer;
}

void register_account_api(Routes& routes, AccountStore& accounts, const std::string& origin) {
  routes.get("/launcher/account-status", [&accounts](const auto& request, auto& response) {
    account_status(accounts, request, response);
  });
  routes.post("/launcher/register", [&accounts, &origin](const auto& request, auto& response) {
    register_account(accounts, origin + "/v1", request, response);
  });
  routes.post("/launcher/login", [&accounts, &origin](const auto& request, auto& response) {
    sign_in(accounts, origin + "/v1", request, response);
  });
  // A session may name a phone number the store no longer finds; that is answered with 401, like
  // an expired sign-in, so the launcher gets no empty summary.
  routes.get("/launcher/me", signed_in(accounts, [&accounts](const std::string& phone, const auto&,
                                                             auto& response) {
               if (const std::optional<Account> account = accounts.find(phone))
                 answer_json(response, 200, user_summary(*account));
               else
                 answer_detail(response, 401, "登录已失效，请重新登录");
             }));
  routes.post(
      "/launcher/logout",
      signed_in(accounts, [&accounts](const std::string&, const auto& request, auto& response) {
        // The token is read from the request again because signed_in passes on only the phone
        // number, and sessions are closed by token.
        accounts.close_session(bearer_token(request).value_or(""));
        answer_json(response, 200, {{"ok", true}});
      }));
}

}  // namespace corvane::devgateway
