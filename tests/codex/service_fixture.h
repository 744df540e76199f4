// A devgateway with one seeded account (a key, a balance and one complete bill line) signed in,
// for the tests of its service endpoints.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "gateway_process.h"
#include "service_calls.h"

namespace corvane::test {

inline constexpr const char* kSeededPhone = "13900000001";
inline constexpr const char* kSeededPassword = "secret-1";
inline constexpr const char* kSeededKey = "sk-seeded-key";
inline constexpr double kSeededBalance = 50.5;

inline nlohmann::json seeded_account() {
  return {{"account", kSeededPhone},
          {"password", kSeededPassword},
          {"username", "测试用户"},
          {"balance", kSeededBalance},
          {"api_key", {{"key", kSeededKey}, {"group_id", 1}}},
          {"items",
           {{{"id", 7},
             {"model", "gpt-5.5"},
             {"actual_cost", 0.5},
             {"actual_cost_cny", 0.5},
             {"created_at", "2025-01-02T03:04:05+08:00"},
             {"group_name", "官方直连"},
             {"price_snapshot",
              {{"input_cny_per_million", 1.0},
               {"output_cny_per_million", 2.0},
               {"rate_multiplier", 1.0}}}}}}};
}

class SeededService : public ::testing::Test {
 protected:
  void SetUp() override { token_ = calls_.seed_account(seeded_account()); }

  GatewayProcess gateway_;
  ServiceCalls calls_{gateway_};
  std::string token_;  // a session of the seeded account
};

}  // namespace corvane::test
