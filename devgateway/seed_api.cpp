/*
 * Adds the /__test/ endpoints that fill and inspect the gateway's stores: accounts, catalog,
 * recharge orders and the desktop release. Most bodies that change a store go through with_parsed,
 * which runs a parse function and passes on its value or answers with its error text, so a store
 * is touched only after the whole body was accepted. The routes are registered on the server
 * directly and not through Routes, so that wrapper neither records them nor applies faults to
 * them.
 */
#include <array>

#include "service_http.h"
#include "test_api.h"

namespace corvane::devgateway {
namespace {

using nlohmann::json;

// parse_account refuses a member whose name is not listed here, so a new member needs an entry as
// well as code that reads it. Keep the count exact: a larger one would pad the list with empty
// names, and a member named "" would then pass as known.
constexpr std::array<std::string_view, 9> kAccountMembers = {"account", "password",    "username",
                                                             "balance", "balance_cny", "api_key",
                                                             "items",   "today",       "month"};

// A missing group_id and a null one both leave the group unset, while 1.5 or "3" is refused. The
// object test has to come before value(), which throws on any other JSON type.
std::expected<ApiKey, std::string> parse_key(const json& value) {
  const auto key = value.is_object() ? string_member(value, "key") : std::nullopt;
  const json group = value.is_object() ? value.value("group_id", json()) : json();
  if (!key || (!group.is_null() && !group.is_number_integer()))
    return std::unexpected("\"api_key\" must be {\"key\": text, \"group_id\"?: integer}");
  return ApiKey{*key, group.is_null() ? std::nullopt : std::optional(group.get<std::int64_t>())};
}

// Reads the optional members of a seeded account.
std::expected<void, std::string> read_extra(Account& account, const std::string& name,
                                            const json& value) {
  // This is called for every member of the account, so "account", "password" and "balance" arrive
  // here too. They match no branch and count as success, because parse_account has already read
  // them.
  if (name == "username") {
    if (!value.is_null() && !value.is_string())
      return std::unexpected("\"username\" must be a string or null");
    account.username = value.is_null() ? std::nullopt : std::optional(value.get<std::string>());
  } else if (name == "balance_cny") {
    if (!value.is_null() && !value.is_number())
      return std::unexpected("\"balance_cny\" must be a number or null");
    account.balance_cny = value.is_null() ? std::nullopt : std::optional(value.get<double>());
  } else if (name == "api_key") {
    const auto key = parse_key(value);
    if (!key) return std::unexpected(key.error());
    // Replaces the whole key list, so a seeded account has at most this one key from the body.
    account.keys = {*key};
  } else if (name == "items") {
    if (!value.is_array()) return std::unexpected("\"items\" must be an array");
    account.usage_items = value;
    // The next id is derived from the number of items and not from their contents: 3 items give
    // 1003, an empty array gives 1000.
    account.next_bill_id = static_cast<std::int64_t>(value.size()) + 1000;
  } else if (name == "today" || name == "month") {
    if (!value.is_object()) return std::unexpected("\"" + name + "\" must be an object");
    (name == "today" ? account.today : account.month) = value;
  }
  return {};
}

std::expected<Account, std::string> parse_account(const json& value) {
  if (!value.is_object()) return std::unexpected("an account must be a JSON object");
  Account account;
  const auto phone = string_member(value, "account");
  const auto password = string_member(value, "password");
  if (!phone || !password)
    return std::unexpected("\"account\" and \"password\" are required strings");
  account.phone = *phone;
  account.password = *password;
  // A missing balance counts as 0, but an explicit null stays null and is refused.
  const json balance = value.value("balance", json(0));
  if (!balance.is_number()) return std::unexpected("\"balance\" must be a number");
  account.balance = balance.get<double>();
  // This is only the starting value, so it must be set before the loop: {"balance": 5} gives 5 for
  // both, while an added "balance_cny": null clears the second one again.
  account.balance_cny = account.balance;
  // nlohmann::json keeps members sorted by name, so with several bad members the error is about
  // the alphabetically first one, whatever their order in the body.
  for (const auto& [name, member] : value.items()) {
    if (std::ranges::find(kAccountMembers, name) == kAccountMembers.end())
      return std::unexpected("unknown member \"" + name + "\"");
    if (auto read = read_extra(account, name, member); !read) return std::unexpected(read.error());
  }
  return account;
}

// Absent optionals are written as null, so the same members appear for each account. The password
// is not among them.
json account_view(const Account& account, std::size_t sessions) {
  json keys = json::array();
  for (const ApiKey& key : account.keys)
    keys.push_back({{"key", key.key}, {"group_id", key.group_id ? json(*key.group_id) : json()}});
  return {{"account", account.phone},
          {"username", account.username ? json(*account.username) : json()},
          {"balance", account.balance},
          {"balance_cny", account.balance_cny ? json(*account.balance_cny) : json()},
          {"keys", keys},
          {"sessions", sessions},
          {"items", account.usage_items}};
}

// Parses the body with `parse` and hands the result to `take`; 400 {"detail"} when it fails.
template <typename Parse, typename Take>
void with_parsed(const httplib::Request& request, httplib::Response& response, Parse parse,
                 Take take) {
  // Invalid JSON reaches parse as a discarded value and not as an exception, so a parse function
  // used here must itself refuse anything that is not an object, as parse_account does first.
  auto parsed = parse(json::parse(request.body, nullptr, false));
  if (!parsed) {
    answer_detail(response, 400, parsed.error());
    return;
  }
  take(std::move(*parsed));
}

}  // namespace

void register_seed_api(httplib::Server& server, SeedTargets targets) {
  server.Post("/__test/accounts", [targets](const auto& request, auto& response) {
    with_parsed(request, response, parse_account, [&](Account account) {
      // Copied because the account is moved into the store before the reply needs its phone.
      const std::string phone = account.phone;
      targets.accounts.put(std::move(account));
      answer_json(response, 201,
                  {{"account", phone}, {"access_token", targets.accounts.open_session(phone)}});
    });
  });
  server.Get(R"(/__test/accounts/([^/]+))", [targets](const auto& request, auto& response) {
    const std::string phone = request.matches[1].str();
    if (const std::optional<Account> account = targets.accounts.find(phone))
      answer_json(response, 200, account_view(*account, targets.accounts.session_count(phone)));
    else
      answer_detail(response, 404, "no account " + phone);
  });
  server.Put("/__test/catalog", [targets](const auto& request, auto& response) {
    const json body = json::parse(request.body, nullptr, false);
    // The contains test guards the indexing after it: body is const, and operator[] on a const
    // json must not be given a missing key.
    if (!body.is_object() || !body.contains("items") || !body["items"].is_array()) {
      answer_detail(response, 400, "the catalog must be {\"items\": [...]}");
      return;
    }
    targets.catalog.replace(body["items"]);
    answer_json(response, 200, {{"items", targets.catalog.items()}});
  });
  server.Put("/__test/recharge", [targets](const auto& request, auto& response) {
    with_parsed(request, response, parse_recharge_settings, [&](RechargeSettings settings) {
      targets.recharge.configure(std::move(settings));
      response.status = 204;
    });
  });
  server.Get("/__test/recharge/orders", [targets](const auto&, auto& response) {
    answer_json(response, 200, targets.recharge.to_json());
  });
  server.Post("/__test/recharge/settle", [targets](const auto& request, auto& response) {
    const json body = json::parse(request.body, nullptr, false);
    const auto number = body.is_object() ? string_member(body, "out_trade_no") : std::nullopt;
    const auto status = body.is_object() ? string_member(body, "status") : std::nullopt;
    // An empty optional differs from both texts, so a missing status is refused here as well. Past
    // this check both values can be dereferenced.
    if (!number || (status != "SUCCESS" && status != "FAILED")) {
      answer_detail(response, 400, "need {\"out_trade_no\", \"status\": \"SUCCESS\" | \"FAILED\"}");
      return;
    }
    if (!targets.recharge.settle(*number, *status))
      answer_detail(response, 404, "no open order " + *number);
    else
      response.status = 204;
  });
  server.Put("/__test/desktop-release", [targets](const auto& request, auto& response) {
    // with_parsed calls its parse function with the JSON alone, so this lambda supplies the
    // default size as the second argument.
    const auto parse = [&targets](const json& value) {
      return parse_release_settings(value, targets.release.default_size());
    };
    with_parsed(request, response, parse, [&](ReleaseSettings settings) {
      targets.release.configure(std::move(settings));
      answer_json(response, 200,
                  {{"release", targets.release.answer(targets.origin)},
                   {"served", targets.release.served(targets.origin)}});
    });
  });
}

}  // namespace corvane::devgateway
