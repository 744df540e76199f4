// The requests the gateway received, in arrival order, for tests to inspect. It is the only place
// that keeps an Authorization value.
#pragma once

#include <httplib.h>

#include <cstddef>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace corvane::devgateway {

struct RecordedRequest {
  std::string method;
  std::string path;
  std::string target;  // the path with its query, as sent (still percent-encoded)
  std::optional<std::string> authorization;
  std::optional<std::string> model;  // the JSON body's "model" when it is a string
};

RecordedRequest recorded_from(const httplib::Request& request);

// Thread-safe; holds the newest `capacity` entries so a long demo run stays small.
class RequestLog {
 public:
  explicit RequestLog(std::size_t capacity = 4096) : capacity_(capacity) {}

  void record(RecordedRequest entry);
  std::vector<RecordedRequest> entries() const;
  void clear();
  // A JSON array of {"method","path","authorization","model"} objects; absent values are null.
  nlohmann::json to_json() const;

 private:
  std::size_t capacity_;
  mutable std::mutex mutex_;
  std::deque<RecordedRequest> entries_;
};

}  // namespace corvane::devgateway
