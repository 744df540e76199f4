// Calls of the devgateway service and of its test API for tests: JSON bodies out, answers parsed.
#pragma once

#include <httplib.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "gateway_process.h"

namespace corvane::test {

struct Answer {
  int status = 0;  // 0 when no HTTP answer came
  std::string body;
  nlohmann::json json;  // discarded when the body is not JSON
  std::string error;    // the transport error when no answer came
};

class ServiceCalls {
 public:
  // Paths go out exactly as given (no encoding by the client), so tests control every byte.
  explicit ServiceCalls(const GatewayProcess& gateway) : client_(gateway.client()) {
    client_.set_url_encode(false);
  }

  // `token` goes out as "Authorization: Bearer TOKEN"; `authorization` as the header verbatim.
  Answer get(const std::string& path, const std::optional<std::string>& token = std::nullopt);
  Answer post(const std::string& path, const nlohmann::json& body,
              const std::optional<std::string>& token = std::nullopt);
  Answer send(const std::string& method, const std::string& path, const std::string& body,
              const httplib::Headers& headers);

  // POST /__test/accounts; returns the session token it opened. Fails the test on a refusal.
  std::string seed_account(const nlohmann::json& account);
  // POST /__test/faults. Fails the test on a refusal.
  void add_fault(const nlohmann::json& rule);
  // PUT `path` of the test API with `body`; returns the answer.
  Answer put(const std::string& path, const nlohmann::json& body);

  httplib::Client& client() { return client_; }

 private:
  httplib::Client client_;
};

// Whether `actual` has exactly the members of `shape`, recursively. A shape leaf names a JSON
// type ("string", "integer", "number", "boolean", "object", "array"); a member name ending in "?"
// is optional; an array of one shape matches arrays whose every element has that shape. Returns
// "" or a description of the first difference.
std::string shape_difference(const nlohmann::json& actual, const nlohmann::json& shape,
                             const std::string& where = "$");

// SHA-256 of `bytes` as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

}  // namespace corvane::test
