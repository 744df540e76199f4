/*
 * Stateless helpers for endpoint code. The answer functions build on each other, from
 * answer_refusal through answer_detail to answer_json, so error replies share one shape. The
 * reading functions report missing or mistyped input as an empty optional instead of throwing, and
 * the remaining ones format or check text.
 */
#include "service_http.h"

#include <ctime>
#include <iomanip>
#include <sstream>

namespace corvane::devgateway {

void answer_json(httplib::Response& response, int status, const nlohmann::json& body) {
  response.status = status;
  response.set_content(body.dump(), "application/json");
}

void answer_detail(httplib::Response& response, int status, std::string_view message) {
  answer_json(response, status, {{"detail", message}});
}

void answer_refusal(httplib::Response& response, const Refusal& refusal) {
  answer_detail(response, refusal.status, refusal.detail);
}

std::optional<std::string> bearer_token(const httplib::Request& request) {
  constexpr std::string_view kPrefix = "Bearer ";
  const std::string value = request.get_header_value("Authorization");
  // A missing header reads as an empty string and fails the prefix test. The test is
  // case-sensitive, and a prefix with nothing after it counts as no token.
  if (!value.starts_with(kPrefix) || value.size() == kPrefix.size()) return std::nullopt;
  return value.substr(kPrefix.size());
}

std::optional<nlohmann::json> json_object_body(const httplib::Request& request) {
  nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
  if (!body.is_object()) return std::nullopt;
  return body;
}

std::optional<std::string> string_member(const nlohmann::json& object, std::string_view name) {
  const auto member = object.find(name);
  if (member == object.end() || !member->is_string()) return std::nullopt;
  return member->get<std::string>();
}

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    // Where char is signed, a byte above 0x7F is negative and its shifted value would index before
    // kHex. As unsigned, 0xE4 gives "%E4".
    const auto byte = static_cast<unsigned char>(c);
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (alnum || c == '-' || c == '.' || c == '_' || c == '~') {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    }
  }
  return out;
}

std::string china_time(std::chrono::system_clock::time_point when) {
  // Shifting by eight hours and formatting as UTC keeps the machine's time zone out of it: 20:00
  // UTC becomes 04:00 the next day.
  const std::time_t shifted = std::chrono::system_clock::to_time_t(when) + 8 * 3600;
  std::tm parts{};
  ::gmtime_r(&shifted, &parts);
  std::ostringstream text;
  text << std::put_time(&parts, "%Y-%m-%dT%H:%M:%S") << "+08:00";
  return text.str();
}

bool is_mainland_mobile(std::string_view phone) {
  // The length test comes first, so the indexing stays in range for short or empty text.
  if (phone.size() != 11 || phone[0] != '1' || phone[1] < '3' || phone[1] > '9') return false;
  return phone.find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace corvane::devgateway
