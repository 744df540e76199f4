// Shared by the `migrate` tests: the gateway's models and helpers for the bytes of session files.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvane::test {

using Ordered = nlohmann::ordered_json;

inline const std::vector<std::string> kGatewayModels = {
    "--available-models", "gpt-5.6-terra,gpt-6.3-astra", "--default-model", "gpt-5.6-terra"};

inline std::string crlf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out.push_back('\r');
    out.push_back(c);
  }
  return out;
}

inline std::string first_line(const std::string& bytes) {
  return bytes.substr(0, bytes.find('\n'));
}

inline std::string after_first_line(const std::string& bytes) {
  return bytes.substr(bytes.find('\n') + 1);
}

}  // namespace corvane::test
