// Shared by the offline-skip tests: the marked line as the module writes it, and the
// endpoint helpers the expected values are written with.
#pragma once

#include <cstdint>
#include <ostream>
#include <set>
#include <string>

#include "config/offline_skip.h"

// The marked line as the module writes it, for exact expected texts.
#define MARKED "enabled = false # corvane 已跳过：此地址当前不可达"

namespace corvane {

inline void PrintTo(const Extension& extension, std::ostream* out) {
  *out << "{" << extension.section << " / " << extension.name << " /";
  for (const auto& endpoint : extension.endpoints)
    *out << " " << endpoint.origin();
  *out << "}";
}

namespace test {

using Endpoints = std::set<Endpoint>;

inline Endpoint https(std::string host, std::uint16_t port = 443) {
  return {"https", std::move(host), port};
}

}  // namespace test
}  // namespace corvane
