/*
 * Takes recharge orders from opening to a final status. The create handler has the desk store an
 * order, and status requests go through poll(), which counts them and ends the order once its
 * pending answers are used up; settle() ends it directly. Both go through finish(), which credits
 * the account on success. One mutex guards settings, orders and the serial number, and it stays
 * held while the account is updated, so code run by that update must not call the desk.
 */
#include "recharge.h"

#include <chrono>
#include <cmath>

#include "random_text.h"
#include "service_http.h"

namespace corvane::devgateway {
namespace {

using nlohmann::json;

// Checks one member and stores it in settings. After an error the settings may be partly filled,
// and the caller drops them.
std::expected<void, std::string> read_setting(RechargeSettings& settings, const std::string& name,
                                              const json& value) {
  if (name == "pending_polls") {
    // Null is let through before the number test, since it means that polling never ends the
    // order.
    if (!value.is_null() && (!value.is_number_integer() || value.get<std::int64_t>() < 0))
      return std::unexpected("\"pending_polls\" must be a whole number from 0, or null for never");
    settings.pending_polls =
        value.is_null() ? std::nullopt : std::optional(value.get<std::int64_t>());
  } else if (name == "final_status") {
    // A JSON value that is not a string compares unequal to both texts, so this checks the type
    // too and get() cannot throw.
    if (value != "SUCCESS" && value != "FAILED")
      return std::unexpected("\"final_status\" must be \"SUCCESS\" or \"FAILED\"");
    settings.final_status = value.get<std::string>();
  } else if (name == "answer") {
    if (value != "code_and_page" && value != "code" && value != "page")
      return std::unexpected("\"answer\" must be \"code_and_page\", \"code\" or \"page\"");
    settings.answer = value.get<std::string>();
  } else if (name == "order_numbers") {
    if (!value.is_array())
      return std::unexpected("\"order_numbers\" must be an array of non-empty strings");
    for (const json& number : value) {
      if (!number.is_string() || number.get<std::string>().empty())
        return std::unexpected("\"order_numbers\" must be an array of non-empty strings");
      settings.order_numbers.push_back(number.get<std::string>());
    }
  } else {
    return std::unexpected("unknown member \"" + name + "\"");
  }
  return {};
}

// Joins "CV", the digits of the time stamp and the serial padded to at least four digits: 7
// becomes 0007, while 12345 stays whole.
std::string generated_number(std::int64_t serial) {
  std::string stamp = china_time(std::chrono::system_clock::now()).substr(0, 19);
  std::erase_if(stamp, [](char c) { return c < '0' || c > '9'; });
  std::string digits = std::to_string(serial);
  // The size test matters because 4 - digits.size() is unsigned and would wrap to a huge count for
  // longer serials.
  return "CV" + stamp + std::string(digits.size() < 4 ? 4 - digits.size() : 0, '0') + digits;
}

void open_order(RechargeDesk& desk, const std::string& origin, const std::string& phone,
                const httplib::Request& request, httplib::Response& response) {
  const std::optional<json> body = json_object_body(request);
  // A missing body or member becomes null, which the number test below refuses. That test must
  // come first, because get<double>() throws on null or text.
  const json amount = body ? body->value("amount", json()) : json();
  if (!amount.is_number() || !std::isfinite(amount.get<double>()) || amount.get<double>() <= 0) {
    answer_detail(response, 400, "充值金额无效");
    return;
  }
  const std::string form = desk.answer_form();
  const Order order = desk.open(phone, amount.get<double>());
  json answer = json::object();
  // "code_and_page" passes both this test and the one for the checkout URL, while "code" and
  // "page" pass one each.
  if (form != "page") {
    // The 12 random digits are not kept in the order; status requests find it by its number.
    answer["code_url"] = "weixin://wxpay/bizpayurl?pr=" + random_hex("", 6);
    answer["out_trade_no"] = order.number;
  }
  // Configured order numbers may contain characters such as a space or "&", which have to be
  // encoded in a URL.
  if (form != "code") answer["checkout_url"] = origin + "/pay/" + percent_encode(order.number);
  answer_json(response, 200, answer);
}

void order_status(RechargeDesk& desk, const std::string& phone, const httplib::Request& request,
                  httplib::Response& response) {
  if (!request.has_param("out_trade_no")) {
    answer_detail(response, 400, "缺少订单号");
    return;
  }
  const std::string number = request.get_param_value("out_trade_no");
  const std::optional<std::string> status = desk.poll(phone, number);
  // An unknown order and another account's order get the same answer, so the two cannot be told
  // apart.
  if (!status) {
    answer_detail(response, 404, "订单不存在");
    return;
  }
  answer_json(response, 200, {{"out_trade_no", number}, {"status", *status}});
}

}  // namespace

std::expected<RechargeSettings, std::string> parse_recharge_settings(const json& value) {
  if (!value.is_object()) return std::unexpected("recharge settings must be a JSON object");
  // Starts from the defaults, not the desk's current settings, so omitted members return to their
  // defaults.
  RechargeSettings settings;
  for (const auto& [name, member] : value.items()) {
    if (auto read = read_setting(settings, name, member); !read)
      return std::unexpected(read.error());
  }
  return settings;
}

void RechargeDesk::configure(RechargeSettings settings) {
  const std::lock_guard lock(mutex_);
  // Replaces everything, including configured order numbers not yet used. Orders already open keep
  // the polling limit and outcome copied into them by open().
  settings_ = std::move(settings);
}

std::string RechargeDesk::answer_form() const {
  const std::lock_guard lock(mutex_);
  return settings_.answer;
}

Order RechargeDesk::open(const std::string& phone, double amount) {
  const std::lock_guard lock(mutex_);
  Order order{.number = {},
              .phone = phone,
              .amount = amount,
              .pending_polls = settings_.pending_polls,
              .final_status = settings_.final_status};
  // Repeats until the number is new, because orders_ is keyed by it. With configured numbers "A",
  // "A" the first order gets "A"; the second uses up the other "A", finds it taken and gets a
  // generated number.
  do {
    if (settings_.order_numbers.empty()) {
      order.number = generated_number(next_serial_++);
    } else {
      order.number = settings_.order_numbers.front();
      settings_.order_numbers.pop_front();
    }
  } while (orders_.contains(order.number));
  orders_.emplace(order.number, order);
  // Returns a copy, so the caller holds no reference into the guarded map.
  return order;
}

std::optional<std::string> RechargeDesk::poll(std::string_view phone, std::string_view number) {
  const std::lock_guard lock(mutex_);
  const auto order = orders_.find(number);
  if (order == orders_.end() || order->second.phone != phone) return std::nullopt;
  Order& polled = order->second;
  // Counted before the comparison: with pending_polls 2 the first two requests answer "NOTPAY" and
  // the third ends the order, while 0 ends it on the first. Requests after the end are counted
  // too.
  ++polled.polls;
  if (polled.status == "NOTPAY" && polled.pending_polls && polled.polls > *polled.pending_polls)
    finish(polled, polled.final_status);
  return polled.status;
}

bool RechargeDesk::settle(std::string_view number, const std::string& status) {
  const std::lock_guard lock(mutex_);
  const auto order = orders_.find(number);
  // Refusing an order that is already final keeps it from being credited twice.
  if (order == orders_.end() || order->second.status != "NOTPAY") return false;
  finish(order->second, status);
  return true;
}

// The caller must hold mutex_ and have checked that the order is still "NOTPAY"; nothing here
// guards against a second credit.
void RechargeDesk::finish(Order& order, const std::string& status) {
  order.status = status;
  if (status != "SUCCESS") return;
  accounts_.update(order.phone, [&order](Account& account) {
    account.balance += order.amount;
    // An account without this optional balance stays without it.
    if (account.balance_cny) *account.balance_cny += order.amount;
  });
}

json RechargeDesk::to_json() const {
  const std::lock_guard lock(mutex_);
  json array = json::array();
  // The map is sorted by key, so orders come out by number, not by time of opening.
  for (const auto& [number, order] : orders_) {
    array.push_back({{"out_trade_no", number},
                     {"account", order.phone},
                     {"amount", order.amount},
                     {"polls", order.polls},
                     {"status", order.status}});
  }
  return array;
}

void register_recharge_api(Routes& routes, const AccountStore& accounts, RechargeDesk& desk,
                           const std::string& origin) {
  // The handlers refer to desk and origin without copying them, so both must outlive the serving.
  routes.post("/launcher/recharge",
              signed_in(accounts, [&desk, &origin](const std::string& phone, const auto& request,
                                                   auto& response) {
                open_order(desk, origin, phone, request, response);
              }));
  routes.get(
      "/launcher/recharge/status",
      signed_in(accounts, [&desk](const std::string& phone, const auto& request, auto& response) {
        order_status(desk, phone, request, response);
      }));
  // Does not look the order up: any number gets the page, and viewing it neither counts as a poll
  // nor settles anything.
  routes.get(R"(/pay/([^/]+))", [](const httplib::Request& request, httplib::Response& response) {
    response.set_content(
        "<!doctype html><meta charset=\"utf-8\"><title>Corvane 充值</title>"
        "<p>订单 " +
            percent_encode(request.matches[1].str()) + " 等待支付。</p>",
        "text/html; charset=utf-8");
  });
}

}  // namespace corvane::devgateway
