/*
 * Turns a request into a small entry and keeps the entries in a bounded deque guarded by one
 * mutex. recorded_from builds the entry without touching the log, record appends it and drops the
 * oldest ones beyond the capacity, and to_json renders the copy that entries takes under the lock.
 */
#include "request_log.h"

namespace corvane::devgateway {
namespace {

nlohmann::json or_null(const std::optional<std::string>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

}  // namespace

RecordedRequest recorded_from(const httplib::Request& request) {
  RecordedRequest entry{request.method, request.path, request.target, std::nullopt, std::nullopt};
  if (request.has_header("Authorization"))
    entry.authorization = request.get_header_value("Authorization");
  // With exceptions off, a malformed or empty body parses to a discarded value, which is no
  // object, so the model just stays absent.
  const nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
  if (body.is_object()) {
    const auto model = body.find("model");
    if (model != body.end() && model->is_string()) entry.model = model->get<std::string>();
  }
  return entry;
}

void RequestLog::record(RecordedRequest entry) {
  const std::lock_guard lock(mutex_);
  entries_.push_back(std::move(entry));
  while (entries_.size() > capacity_)
    entries_.pop_front();
}

std::vector<RecordedRequest> RequestLog::entries() const {
  const std::lock_guard lock(mutex_);
  return {entries_.begin(), entries_.end()};
}

void RequestLog::clear() {
  const std::lock_guard lock(mutex_);
  entries_.clear();
}

nlohmann::json RequestLog::to_json() const {
  nlohmann::json array = nlohmann::json::array();
  // entries() locks the non-recursive mutex itself, so holding it here as well would deadlock.
  for (const RecordedRequest& entry : entries()) {
    array.push_back({{"method", entry.method},
                     {"path", entry.path},
                     {"target", entry.target},
                     {"authorization", or_null(entry.authorization)},
                     {"model", or_null(entry.model)}});
  }
  return array;
}

}  // namespace corvane::devgateway
