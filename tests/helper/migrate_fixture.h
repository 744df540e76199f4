// Shared by the `migrate` tests: the gateway's models and helpers for the bytes of session files.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "history_fixture.h"

namespace corvane::test {

using Ordered = nlohmann::ordered_json;

inline const std::vector<std::string> kGatewayModels = {
    "--available-models", "gpt-5.6-terra,gpt-6.3-astra", "--default-model", "gpt-5.6-terra"};

// `args` followed by the gateway's models.
inline std::vector<std::string> with_gateway_models(std::vector<std::string> args) {
  args.insert(args.end(), kGatewayModels.begin(), kGatewayModels.end());
  return args;
}

// The state database's bytes, empty where there is none.
inline std::string database_bytes(const CodexHome& h) {
  return std::filesystem::exists(h.database) ? read_file(h.database) : "";
}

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
