/*
 * Builds one account whose bills lie at fixed distances before the given time, priced from the
 * catalog, and puts it into the store, which replaces an earlier demo account and ends its
 * sessions.
 */
#include "demo_seed.h"

#include "service_http.h"
#include "usage.h"

namespace corvane::devgateway {
namespace {

using nlohmann::json;
using std::chrono::hours;
using std::chrono::minutes;

struct DemoBill {
  std::chrono::system_clock::duration age;
  const char* model;
  double cost;
  std::vector<const char*> lacking;  // members left out
};

}  // namespace

void seed_demo(AccountStore& accounts, const CatalogStore& catalog,
               std::chrono::system_clock::time_point now) {
  // Ordered newest first, as usage_items expects. The last bill is 40 days old, longer than any
  // month, so it never falls in the current one.
  const std::vector<DemoBill> bills = {
      {minutes(12), "gpt-5.6-sol", 0.8625, {}},
      {minutes(47), "gpt-5.6-terra", 0.4312, {}},
      {hours(26), "gpt-5.5", 1.25, {"group_name"}},
      {hours(24 * 4), "gpt-5.6-sol", 2.175, {"price_snapshot"}},
      {hours(24 * 9), "gpt-5.6-terra", 0.5, {"model", "group_name", "price_snapshot"}},
      {hours(24 * 40), "gpt-5.6-sol", 3.2, {}},
  };
  Account account;
  account.phone = "13800138000";
  account.password = "demo1234";
  account.username = "演示用户";
  account.balance = 128.5;
  account.balance_cny = 128.5;
  for (const DemoBill& bill : bills) {
    // Prices come from group 1; a model the catalog does not list gets zero prices and multiplier
    // 1.
    const RoutePrice price = catalog.price(bill.model, 1).value_or(RoutePrice{});
    // The six bills take ids 1 to 6, which leaves next_bill_id at 7 for the bill that follows.
    json line =
        bill_line(account.next_bill_id++, bill.model, bill.cost, china_time(now - bill.age), price);
    for (const char* member : bill.lacking)
      line.erase(member);
    account.usage_items.push_back(std::move(line));
  }
  accounts.put(std::move(account));
}

}  // namespace corvane::devgateway
