// One way tests make the service misbehave: a rule for a path that changes its real answer.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace corvane::devgateway {

// JSON form (every member but "path" optional):
//   {"path": "/launcher/register", "method": "POST", "status": 200, "body": … | "text",
//    "merge": {…}, "omit": ["/user/balance"], "truncate": true, "delay_ms": 500, "drop": true,
//    "times": 1}
// "body" replaces the answer (a string goes out verbatim, so it can be malformed JSON); "merge" is
// a JSON merge patch and "omit" a list of JSON pointers applied to the real JSON answer;
// "truncate" keeps the first half of the resulting bytes; "drop" closes the connection without
// an answer. The delay comes first, then the drop or the changes. "times" limits the uses.
struct FaultRule {
  std::int64_t id = 0;
  std::string path;
  std::optional<std::string> method;
  std::optional<int> status;
  std::optional<nlohmann::json> body;
  std::optional<nlohmann::json> merge;
  std::vector<std::string> omit;
  bool truncate = false;
  std::chrono::milliseconds delay{0};
  bool drop = false;
  std::optional<std::int64_t> times;

  bool changes_body() const { return body || merge || !omit.empty() || truncate; }
};

// Parses the JSON form; the error names the offending member.
std::expected<FaultRule, std::string> parse_fault_rule(const nlohmann::json& value);

// The JSON form with "id" and the remaining "times".
nlohmann::json to_json(const FaultRule& rule);

// The answer body the rule makes of `real` (the real body), or absent when it keeps the body.
std::optional<std::string> faulted_body(const FaultRule& rule, const std::string& real);

}  // namespace corvane::devgateway
