#include "config/gateway_key.h"

#include <algorithm>

#include "message.h"

namespace corvane {
namespace {

constexpr std::string_view kInvalid = "API key 无效：{}";
constexpr std::string_view kBadLength = "长度必须是 8-512 个字符";
constexpr std::string_view kBadCharacter = "只能含 ASCII 字母、数字和 -._~+/=";

bool is_key_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         kGatewayKeyPunctuation.find(c) != std::string_view::npos;
}

bool fits_length(std::string_view key) {
  return key.size() >= kMinGatewayKeyLength && key.size() <= kMaxGatewayKeyLength;
}

}  // namespace

bool is_gateway_key(std::string_view key) {
  return fits_length(key) && std::ranges::all_of(key, is_key_character);
}

Status check_gateway_key(std::string_view key) {
  if (!fits_length(key)) return fail(message(kInvalid, {kBadLength}));
  if (!std::ranges::all_of(key, is_key_character)) return fail(message(kInvalid, {kBadCharacter}));
  return {};
}

}  // namespace corvane
