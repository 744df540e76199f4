// Reading requests and writing answers of the service endpoints under /launcher/.
#pragma once

#include <httplib.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::devgateway {

// A refused request: the status and the message that goes into {"detail": …}.
struct Refusal {
  int status = 400;
  std::string detail;
};

void answer_json(httplib::Response& response, int status, const nlohmann::json& body);

// {"detail": message}: the one error shape the launcher reads.
void answer_detail(httplib::Response& response, int status, std::string_view message);
void answer_refusal(httplib::Response& response, const Refusal& refusal);

// The value after "Bearer " in the Authorization header; absent when missing or of another kind.
std::optional<std::string> bearer_token(const httplib::Request& request);

// The body when it is a JSON object; absent otherwise.
std::optional<nlohmann::json> json_object_body(const httplib::Request& request);

// The member `name` of `object` when it is a string.
std::optional<std::string> string_member(const nlohmann::json& object, std::string_view name);

// Percent-encodes everything but unreserved characters, for one URL path segment or query value.
std::string percent_encode(std::string_view text);

// China Standard Time (UTC+08:00) as "YYYY-MM-DDTHH:MM:SS+08:00": the service's time stamps.
std::string china_time(std::chrono::system_clock::time_point when);

// Whether the phone number is eleven digits, "1" then 3 to 9: the only accounts the service opens.
bool is_mainland_mobile(std::string_view phone);

}  // namespace corvane::devgateway
