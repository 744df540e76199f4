// The fault rules tests have set, and their application to real answers. Thread-safe.
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "fault_rule.h"

namespace corvane::devgateway {

class Faults {
 public:
  // Adds a rule after the existing ones and returns its id.
  std::int64_t add(FaultRule rule);
  void clear();
  // The rules in the order they are tried, as a JSON array.
  nlohmann::json to_json() const;

  // Changes `response` as the first rule for the request's method and path says, using it once.
  void apply(const httplib::Request& request, httplib::Response& response);

  // Ends every running delay at once and makes later ones return at once: the service is stopping.
  void interrupt();

 private:
  std::optional<FaultRule> take(const httplib::Request& request);
  void wait(std::chrono::milliseconds delay);
  // Replaces the body by a stream of a few bytes per piece with `pause` between pieces.
  void trickle(httplib::Response& response, std::chrono::milliseconds pause);

  mutable std::mutex mutex_;
  std::condition_variable interrupted_;
  bool stopping_ = false;
  std::vector<FaultRule> rules_;
  std::int64_t next_id_ = 1;
};

}  // namespace corvane::devgateway
