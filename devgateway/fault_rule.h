// One way tests make the service misbehave: a rule for a path that changes its real answer.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace corvane::devgateway {

// JSON form (every member but "path" optional):
//   {"path": "/launcher/register", "method": "POST", "status": 200, "body": … | "text",
//    "merge": {…}, "omit": ["/user/balance"], "truncate": true, "delay_ms": 500, "drop": true,
//    "times": 1, "headers": {"Location": "…"}, "pad_bytes": 5000000, "trickle_ms": 100}
// "body" replaces the answer (a string goes out verbatim, so it can be malformed JSON); "merge" is
// a JSON merge patch and "omit" a list of JSON pointers applied to the real JSON answer;
// "truncate" keeps the first half of the resulting bytes; "drop" closes the connection without
// an answer. "headers" sets answer headers (a redirect's Location, say); "pad_bytes" appends that
// many spaces to the body (still the same JSON, only larger); "trickle_ms" sends the body a few
// bytes at a time with that pause between pieces. The delay comes first, then the drop or the
// changes. "times" limits the uses.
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
  std::vector<std::pair<std::string, std::string>> headers;
  std::int64_t pad_bytes = 0;
  std::chrono::milliseconds trickle{0};

  bool changes_body() const { return body || merge || !omit.empty() || truncate || pad_bytes > 0; }
};

// Parses the JSON form; the error names the offending member.
std::expected<FaultRule, std::string> parse_fault_rule(const nlohmann::json& value);

// The JSON form with "id" and the remaining "times".
nlohmann::json to_json(const FaultRule& rule);

// The answer body the rule makes of `real` (the real body), or absent when it keeps the body.
std::optional<std::string> faulted_body(const FaultRule& rule, const std::string& real);

}  // namespace corvane::devgateway
