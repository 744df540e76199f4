/*
 * Keeps an ordered list of fault rules and reworks finished answers by them. apply() takes a copy
 * of the first matching rule through take(), then works on that copy, so a slow or trickled answer
 * does not keep other requests from the rules. Fault delays and trickle pauses both sleep in
 * wait(), on one condition variable and one stopping flag, which interrupt() sets for good.
 */
#include "faults.h"

#include <algorithm>
#include <memory>

#include "connection_drop.h"
#include "service_http.h"

namespace corvane::devgateway {
namespace {

constexpr std::size_t kTricklePieceBytes = 4;  // bytes written per pause of a trickled answer

}  // namespace

std::int64_t Faults::add(FaultRule rule) {
  const std::lock_guard lock(mutex_);
  // Overwrites any id the caller set. clear() does not reset the counter, so an id is not used
  // twice.
  rule.id = next_id_++;
  rules_.push_back(std::move(rule));
  return rules_.back().id;
}

void Faults::clear() {
  const std::lock_guard lock(mutex_);
  rules_.clear();
}

nlohmann::json Faults::to_json() const {
  const std::lock_guard lock(mutex_);
  nlohmann::json array = nlohmann::json::array();
  // The qualified name is needed because the member to_json hides the free function.
  for (const FaultRule& rule : rules_)
    array.push_back(devgateway::to_json(rule));
  return array;
}

std::optional<FaultRule> Faults::take(const httplib::Request& request) {
  const std::lock_guard lock(mutex_);
  for (auto rule = rules_.begin(); rule != rules_.end(); ++rule) {
    if (rule->path != request.path || (rule->method && *rule->method != request.method)) continue;
    FaultRule taken = *rule;
    // The copy is made first because erase() destroys the rule. With "times" 2 the first use
    // leaves 1 and the second reaches 0 and removes the rule; a rule without "times" stays.
    if (rule->times && --*rule->times == 0) rules_.erase(rule);
    return taken;
  }
  return std::nullopt;
}

void Faults::wait(std::chrono::milliseconds delay) {
  std::unique_lock lock(mutex_);
  // wait_for releases the mutex while it sleeps, so other requests can still take rules. The
  // predicate ignores spurious wake-ups and returns at once when the flag is already set.
  interrupted_.wait_for(lock, delay, [this] { return stopping_; });
}

void Faults::interrupt() {
  {
    // Setting the flag under the mutex keeps a waiter from missing the notification between its
    // check and its sleep.
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  interrupted_.notify_all();
}

void Faults::apply(const httplib::Request& request, httplib::Response& response) {
  const std::optional<FaultRule> rule = take(request);
  if (!rule) return;
  if (rule->delay.count() > 0) wait(rule->delay);
  if (rule->drop) {
    if (!drop_connection(request))
      answer_detail(response, 500, "devgateway: the connection to drop was not found");
    return;
  }
  if (rule->status) response.status = *rule->status;
  for (const auto& [header, text] : rule->headers)
    response.set_header(header, text);
  // A non-empty body goes out instead of any streamed content the handler set up.
  if (const std::optional<std::string> body = faulted_body(*rule, response.body))
    response.set_content(*body, "application/json");
  // Comes last because it moves out the body that the earlier steps have settled.
  if (rule->trickle.count() > 0) trickle(response, rule->trickle);
}

void Faults::trickle(httplib::Response& response, std::chrono::milliseconds pause) {
  // The provider runs after this method has returned, so it shares ownership of the bytes.
  auto body = std::make_shared<const std::string>(std::move(response.body));
  const std::string type = response.get_header_value("Content-Type");
  response.body.clear();
  response.set_content_provider(
      body->size(), type.empty() ? "application/json" : type,
      [this, body, pause](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        // No pause precedes the first piece: a 10-byte body goes out as 4, 4 and 2 bytes with two
        // pauses.
        if (offset > 0) wait(pause);
        return sink.write(body->data() + offset, std::min(length, kTricklePieceBytes));
      });
}

}  // namespace corvane::devgateway
