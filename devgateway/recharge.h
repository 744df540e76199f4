// Recharge orders: opening one, its payment code and checkout page, and the status the launcher
// polls, which turns final after a set number of polls. Thread-safe.
#pragma once

#include <cstdint>
#include <deque>
#include <expected>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "accounts.h"
#include "routes.h"

namespace corvane::devgateway {

// How the desk treats the orders opened from now on. JSON form (every member optional; a missing
// one takes its default): {"pending_polls": 2 | null, "final_status": "SUCCESS" | "FAILED",
// "answer": "code_and_page" | "code" | "page", "order_numbers": ["A&B 1", …]}.
struct RechargeSettings {
  std::optional<std::int64_t> pending_polls =
      2;  // "NOTPAY" answers before the final; absent: never
  std::string final_status = "SUCCESS";
  // Members of the create-order answer: "code_and_page" all three, "code" the payment code and the
  // order number, "page" the checkout URL alone.
  std::string answer = "code_and_page";
  std::deque<std::string> order_numbers;  // used, in order, before generated numbers
};

std::expected<RechargeSettings, std::string> parse_recharge_settings(const nlohmann::json& value);

struct Order {
  std::string number;
  std::string phone;
  double amount = 0;
  std::int64_t polls = 0;
  std::optional<std::int64_t> pending_polls;
  std::string final_status;
  std::string status = "NOTPAY";
};

class RechargeDesk {
 public:
  explicit RechargeDesk(AccountStore& accounts) : accounts_(accounts) {}

  void configure(RechargeSettings settings);
  Order open(const std::string& phone, double amount);
  // Counts one status request for the account's order and returns its status, crediting the
  // amount when it first turns "SUCCESS"; absent when the account has no such order.
  std::optional<std::string> poll(std::string_view phone, std::string_view number);
  // Makes an open order final now; false when there is no open order of that number.
  bool settle(std::string_view number, const std::string& status);
  // Every order: {"out_trade_no", "account", "amount", "polls", "status"}.
  nlohmann::json to_json() const;
  std::string answer_form() const;

 private:
  void finish(Order& order, const std::string& status);

  AccountStore& accounts_;
  mutable std::mutex mutex_;
  RechargeSettings settings_;
  std::map<std::string, Order, std::less<>> orders_;
  std::int64_t next_serial_ = 1;
};

// POST /launcher/recharge (session) with {"amount": yuan > 0}: 200 with the members of the answer
// form. GET /launcher/recharge/status?out_trade_no= (session): {"out_trade_no", "status"}, 404 for
// an order of another account. GET /pay/{order}: the checkout page.
void register_recharge_api(Routes& routes, const AccountStore& accounts, RechargeDesk& desk,
                           const std::string& origin);

}  // namespace corvane::devgateway
