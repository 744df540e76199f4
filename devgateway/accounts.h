// The service's accounts and sign-in sessions, in memory. Thread-safe; passwords and tokens never
// leave it except as the answers of sign-in.
#pragma once

#include <httplib.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service_http.h"

namespace corvane::devgateway {

struct ApiKey {
  std::string key;
  std::optional<std::int64_t> group_id;
};

struct Account {
  std::string phone;
  std::string password;
  std::optional<std::string> username;
  double balance = 0;
  std::optional<double> balance_cny = 0.0;  // absent: the user summary carries only "balance"
  std::vector<ApiKey> keys;                 // oldest first; the newest goes out with sign-in
  nlohmann::json usage_items = nlohmann::json::array();  // bill lines as sent, newest first
  std::optional<nlohmann::json> today;  // a fixed "today" summary; absent: computed from the items
  std::optional<nlohmann::json> month;  // likewise for "month"
  std::int64_t next_bill_id = 1;
};

class AccountStore {
 public:
  bool exists(std::string_view phone) const;
  // Adds a new account; false when the phone number is taken.
  bool add(Account account);
  // Adds or replaces an account, ending the sessions of a replaced one.
  void put(Account account);

  // A new session token for the phone and password, or the refusal to sign in.
  std::expected<std::string, Refusal> sign_in(std::string_view phone, std::string_view password);
  // A new session token for an existing account.
  std::string open_session(std::string_view phone);
  void close_session(std::string_view token);
  // The phone number of the request's Bearer session token, or 401 with the reason.
  std::expected<std::string, Refusal> authorize(const httplib::Request& request) const;

  std::optional<Account> find(std::string_view phone) const;
  // Runs `change` on the account under the store's lock; false when there is no such account.
  bool update(std::string_view phone, const std::function<void(Account&)>& change);
  // The phone number of the account that owns the gateway key.
  std::optional<std::string> owner_of_key(std::string_view key) const;
  std::size_t session_count(std::string_view phone) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, Account, std::less<>> accounts_;
  std::map<std::string, std::string, std::less<>> sessions_;  // token → phone
};

}  // namespace corvane::devgateway
