#include "config/gateway_url.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "config/url_authority.h"
#include "message.h"
#include "utf8.h"

namespace corvane {
namespace {

constexpr std::string_view kInvalid = "gateway base URL 无效：{}（{}）";
constexpr std::string_view kNotUtf8 = "不是有效的 UTF-8 文本";
constexpr std::string_view kUnsafeCharacters = "不能含空白或控制字符";
constexpr std::string_view kUserInformation = "不能含用户信息";
constexpr std::string_view kBadHost = "主机必须是主机名或 IP 地址";
constexpr std::string_view kBadPort = "端口必须是 1-65535";
constexpr std::string_view kOneLabel = "主机名须至少有两段（如 gw.example.com），或是 IP 地址";

constexpr std::size_t kMaxHostName = 253;
constexpr std::size_t kMaxLabel = 63;
constexpr unsigned long kMaxPort = 65535;

// Byte length of the UTF-8 sequence led by `lead`, or 0 for a byte that leads none.
std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  // C0 and C1 could only begin overlong forms and F5 upward would exceed U+10FFFF, so these get 0,
  // as continuation bytes 80-BF do.
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// One character of valid UTF-8: C0 and C1 controls, DEL and Unicode white space (the space too).
bool is_unsafe(std::string_view character) {
  const auto lead = static_cast<unsigned char>(character.front());
  if (lead < 0x20 || lead == 0x7F) return true;
  // Reading character[1] relies on the caller's valid UTF-8: C2 always has a second byte there.
  if (lead == 0xC2 && static_cast<unsigned char>(character[1]) < 0xA0) return true;  // U+0080-9F
  return is_blank(character);
}

bool is_label_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

bool is_digits(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// Letters, digits, "-" and "_" in dot-separated labels (a final dot allowed); a name whose last
// label is a number must be a whole IPv4 address.
bool is_host_name_or_ipv4(std::string_view host) {
  // Only one dot is dropped: "a.." becomes "a.", whose empty last label is refused below.
  if (host.ends_with('.')) host.remove_suffix(1);
  if (host.empty() || host.size() > kMaxHostName) return false;
  std::string_view last;
  // The bound is <= so that a dot at the very end still yields an empty label to refuse; after the
  // last label, start is size + 1 and the loop ends.
  for (std::size_t start = 0; start <= host.size();) {
    const std::size_t dot = std::min(host.find('.', start), host.size());
    last = host.substr(start, dot - start);
    if (last.empty() || last.size() > kMaxLabel || last.front() == '-' || last.back() == '-' ||
        !std::ranges::all_of(last, is_label_character)) {
      return false;
    }
    start = dot + 1;
  }
  if (!is_digits(last)) return true;
  const std::string text(host);
  in_addr address{};
  return ::inet_pton(AF_INET, text.c_str(), &address) == 1;
}

// An IPv4 address (already checked whole) or a name of two labels or more.
bool has_two_labels(std::string_view host) {
  if (host.ends_with('.')) host.remove_suffix(1);
  return host.find('.') != std::string_view::npos;
}

bool is_ipv6(std::string_view host) {
  // inet_pton needs a terminated string, which a view does not promise. Control characters were
  // refused earlier, so no NUL can cut the copy short.
  const std::string text(host);
  in6_addr address{};
  return ::inet_pton(AF_INET6, text.c_str(), &address) == 1;
}

bool is_port(std::string_view port) {
  // Both tests keep std::stoul from throwing: it sees digits only, and at most 99999. Leading
  // zeros count towards the five, so "00080" passes as 80 and "000080" does not.
  if (!is_digits(port) || port.size() > 5) return false;
  const unsigned long value = std::stoul(std::string(port));
  return value >= 1 && value <= kMaxPort;
}

// Control characters, white space other than the space and invalid bytes as escapes ("\n",
// "\u3000", "\xff"), so that the text shows on one line.
std::string escaped_for_message(std::string_view text) {
  std::string out;
  char escape[16];
  for (std::size_t pos = 0; pos < text.size();) {
    const auto lead = static_cast<unsigned char>(text[pos]);
    std::size_t length = sequence_length(lead);
    // Only the lead byte is escaped and the next one is tried afresh, so E4 followed by "A" shows
    // as "\xe4A" and no readable text is swallowed.
    if (length == 0 || pos + length > text.size() || !is_valid_utf8(text.substr(pos, length))) {
      std::snprintf(escape, sizeof escape, "\\x%02x", lead);
      out += escape;
      ++pos;
      continue;
    }
    const std::string_view character = text.substr(pos, length);
    pos += length;
    if (character == " " || !is_unsafe(character)) {
      out += character;
    } else if (character == "\n") {
      out += "\\n";
    } else if (character == "\r") {
      out += "\\r";
    } else if (character == "\t") {
      out += "\\t";
    } else {
      // The mask strips the length bits from the lead byte, then each further byte adds six bits:
      // E3 80 80 gives 3, 0xC0, then 0x3000.
      char32_t code = length == 1 ? lead : lead & (0xFF >> (length + 1));
      for (std::size_t i = 1; i < length; ++i)
        code = (code << 6) | (static_cast<unsigned char>(character[i]) & 0x3F);
      std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(code));
      out += escape;
    }
  }
  return out;
}

std::unexpected<Failure> invalid(std::string_view url, std::string_view reason) {
  return fail(message(kInvalid, {escaped_for_message(url), reason}));
}

}  // namespace

Status check_gateway_url(std::string_view url) {
  if (!is_valid_utf8(url)) return invalid(url, kNotUtf8);
  for (std::size_t pos = 0; pos < url.size();) {
    const std::size_t length = sequence_length(static_cast<unsigned char>(url[pos]));
    if (is_unsafe(url.substr(pos, length))) return invalid(url, kUnsafeCharacters);
    pos += length;
  }

  const auto authority = url_authority(url);
  if (!authority) return {};
  if (authority->find('@') != std::string_view::npos) return invalid(url, kUserInformation);
  const auto parts = split_host_port(*authority);
  if (!parts) return invalid(url, kBadHost);
  const bool bracketed = authority->starts_with('[');
  if (bracketed ? !is_ipv6(parts->host) : !is_host_name_or_ipv4(parts->host))
    return invalid(url, kBadHost);
  // A one-label name ("com") in the proxy exclusions would let a whole domain skip the proxy.
  if (!bracketed && !has_two_labels(parts->host)) return invalid(url, kOneLabel);
  if (parts->port && !is_port(*parts->port)) return invalid(url, kBadPort);
  return {};
}

}  // namespace corvane
