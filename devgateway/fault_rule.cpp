/*
 * Reads fault rules from JSON, writes them back as JSON and applies a rule's body changes to an
 * answer. Parsing first checks each member by itself, then the combinations, and returns either a
 * complete rule or a message for whoever sent it. faulted_body expects a rule that passed those
 * checks, since it parses the "omit" pointers again without catching errors. It only computes the
 * new text; status, headers, delays and drops are left to its caller.
 */
#include "fault_rule.h"

#include <algorithm>
#include <array>
#include <limits>
#include <string_view>

namespace corvane::devgateway {
namespace {

using nlohmann::json;

// Each name listed here needs a branch in read_member. One without a branch would fall into the
// last else there and be stored as "truncate".
constexpr std::array<std::string_view, 13> kMembers = {
    "path",     "method", "status", "body",    "merge",     "omit",      "truncate",
    "delay_ms", "drop",   "times",  "headers", "pad_bytes", "trickle_ms"};
// Upper limits: ten minutes of delay, 64 MiB of padding and ten seconds for "trickle_ms".
constexpr std::int64_t kMaxDelayMs = 600'000;
constexpr std::int64_t kMaxPadBytes = std::int64_t{64} << 20;
constexpr std::int64_t kMaxTrickleMs = 10'000;

// Both limits are inclusive, and a fraction such as 1.0 is refused. An unsigned number too large
// for int64 turns negative in get and falls below low, which is 0 or more in each call here.
std::expected<std::int64_t, std::string> integer_in(const json& value, std::string_view name,
                                                    std::int64_t low, std::int64_t high) {
  if (!value.is_number_integer() || value.get<std::int64_t>() < low ||
      value.get<std::int64_t>() > high)
    return std::unexpected("\"" + std::string(name) + "\" must be an integer from " +
                           std::to_string(low) + " to " + std::to_string(high));
  return value.get<std::int64_t>();
}

std::expected<bool, std::string> flag(const json& value, std::string_view name) {
  if (!value.is_boolean())
    return std::unexpected("\"" + std::string(name) + "\" must be true or false");
  return value.get<bool>();
}

// The empty pointer, which stands for the whole document, is refused because erase_at needs a
// parent to erase from. The constructor throws on a bad escape, such as "~" followed by anything
// but 0 or 1.
bool is_pointer(const std::string& text) {
  if (!text.starts_with("/")) return false;
  try {
    [[maybe_unused]] const json::json_pointer parsed(text);
    return true;
  } catch (const json::exception&) {
    return false;
  }
}

// Removes the value at `pointer` when it is there; an array element shifts the later ones.
void erase_at(json& value, const std::string& pointer) {
  const json::json_pointer at(pointer);
  // Tested first because the non-const operator[] below would create missing parents. It also
  // means that a last part under an array is a valid index by the time stoul reads it.
  if (!value.contains(at)) return;
  json& parent = value[at.parent_pointer()];
  if (parent.is_array())
    parent.erase(std::stoul(at.back()));
  else
    parent.erase(at.back());
}

// Reads one member into the rule.
std::expected<void, std::string> read_member(FaultRule& rule, const std::string& name,
                                             const json& value) {
  if (name == "path") {
    if (!value.is_string() || !value.get<std::string>().starts_with("/"))
      return std::unexpected("\"path\" must be a string beginning with \"/\"");
    rule.path = value.get<std::string>();
  } else if (name == "method") {
    if (!value.is_string() || value.get<std::string>().empty())
      return std::unexpected("\"method\" must be a method name such as \"POST\"");
    rule.method = value.get<std::string>();
  } else if (name == "status") {
    const auto status = integer_in(value, name, 100, 599);
    if (!status) return std::unexpected(status.error());
    rule.status = static_cast<int>(*status);
  } else if (name == "body") {
    rule.body = value;
  } else if (name == "merge") {
    if (!value.is_object())
      return std::unexpected("\"merge\" must be a JSON object (a merge patch)");
    rule.merge = value;
  } else if (name == "omit") {
    if (!value.is_array()) return std::unexpected("\"omit\" must be an array of JSON pointers");
    for (const json& pointer : value) {
      if (!pointer.is_string() || !is_pointer(pointer.get<std::string>()))
        return std::unexpected("\"omit\" entries must be JSON pointers such as \"/user/balance\"");
      rule.omit.push_back(pointer.get<std::string>());
    }
  } else if (name == "delay_ms") {
    const auto delay = integer_in(value, name, 0, kMaxDelayMs);
    if (!delay) return std::unexpected(delay.error());
    rule.delay = std::chrono::milliseconds(*delay);
  } else if (name == "headers") {
    if (!value.is_object())
      return std::unexpected("\"headers\" must be a JSON object of header names and strings");
    for (const auto& [header, text] : value.items()) {
      // A line break inside a value would end the header early, so such values are refused.
      if (header.empty() || !text.is_string() ||
          text.get<std::string>().find_first_of("\r\n") != std::string::npos)
        return std::unexpected("\"headers\" must map header names to one-line strings");
      rule.headers.emplace_back(header, text.get<std::string>());
    }
  } else if (name == "pad_bytes") {
    const auto pad = integer_in(value, name, 0, kMaxPadBytes);
    if (!pad) return std::unexpected(pad.error());
    rule.pad_bytes = *pad;
  } else if (name == "trickle_ms") {
    const auto pause = integer_in(value, name, 1, kMaxTrickleMs);
    if (!pause) return std::unexpected(pause.error());
    rule.trickle = std::chrono::milliseconds(*pause);
  } else if (name == "times") {
    const auto times = integer_in(value, name, 1, std::numeric_limits<std::int32_t>::max());
    if (!times) return std::unexpected(times.error());
    rule.times = *times;
  } else {
    // Only "drop" and "truncate" get this far, because parse_fault_rule has already refused
    // unknown names.
    const auto set = flag(value, name);
    if (!set) return std::unexpected(set.error());
    (name == "drop" ? rule.drop : rule.truncate) = *set;
  }
  return {};
}

}  // namespace

std::expected<FaultRule, std::string> parse_fault_rule(const json& value) {
  if (!value.is_object()) return std::unexpected("a fault rule must be a JSON object");
  FaultRule rule;
  // Members arrive in key order, not in the order sent, so checks that involve two of them wait
  // until the loop is done.
  for (const auto& [name, member] : value.items()) {
    if (std::ranges::find(kMembers, name) == kMembers.end())
      return std::unexpected("unknown member \"" + name + "\"");
    if (auto read = read_member(rule, name, member); !read) return std::unexpected(read.error());
  }
  // A path that was given begins with "/", so an empty one means that the member was missing.
  if (rule.path.empty()) return std::unexpected("\"path\" is required");
  if (rule.body && (rule.merge || !rule.omit.empty()))
    return std::unexpected("\"body\" replaces the answer: it cannot go with \"merge\" or \"omit\"");
  // "delay_ms" is not in this list: a rule may wait first and then drop the connection.
  if (rule.drop &&
      (rule.status || rule.changes_body() || !rule.headers.empty() || rule.trickle.count() > 0))
    return std::unexpected("\"drop\" sends no answer: it cannot go with answer changes");
  // "method" and "times" do not count as changes. A rule with only a path and "times": 2 is
  // refused, and so is one whose only other member is "delay_ms": 0.
  if (!rule.drop && !rule.status && !rule.changes_body() && rule.delay.count() == 0 &&
      rule.headers.empty() && rule.trickle.count() == 0)
    return std::unexpected("the rule changes nothing");
  return rule;
}

// Writes only what is set, so a false flag or a zero delay is left out. The "id" is added for the
// reader; parse_fault_rule does not accept it as a member.
json to_json(const FaultRule& rule) {
  json out = {{"id", rule.id}, {"path", rule.path}};
  if (rule.method) out["method"] = *rule.method;
  if (rule.status) out["status"] = *rule.status;
  if (rule.body) out["body"] = *rule.body;
  if (rule.merge) out["merge"] = *rule.merge;
  if (!rule.omit.empty()) out["omit"] = rule.omit;
  if (rule.truncate) out["truncate"] = true;
  if (rule.delay.count() > 0) out["delay_ms"] = rule.delay.count();
  if (rule.drop) out["drop"] = true;
  if (rule.times) out["times"] = *rule.times;
  if (!rule.headers.empty()) {
    json headers = json::object();
    for (const auto& [header, text] : rule.headers)
      headers[header] = text;
    out["headers"] = headers;
  }
  if (rule.pad_bytes > 0) out["pad_bytes"] = rule.pad_bytes;
  if (rule.trickle.count() > 0) out["trickle_ms"] = rule.trickle.count();
  return out;
}

// The steps run in a fixed order: replace or edit, then cut, then pad. Take the body {"a":1,"b":2}
// with "merge" {"a":null}: the null removes the member and leaves {"b":2}, 7 bytes. "truncate"
// keeps 7 / 2 = 3 of them, and "pad_bytes" 2 makes it 5.
std::optional<std::string> faulted_body(const FaultRule& rule, const std::string& real) {
  if (!rule.changes_body()) return std::nullopt;
  std::string text = real;
  if (rule.body) {
    // A string goes out as its bare text, without quotes, which lets a rule send a body that is
    // not JSON. Other values are sent as JSON.
    text = rule.body->is_string() ? rule.body->get<std::string>() : rule.body->dump();
  } else if (rule.merge || !rule.omit.empty()) {
    // Parses without exceptions. A real body that is not JSON skips the merge and the omissions
    // but can still be cut and padded below.
    json value = json::parse(real, nullptr, false);
    if (!value.is_discarded()) {
      if (rule.merge) value.merge_patch(*rule.merge);
      // Pointers apply one after another to the already changed value. On an array of a, b and c,
      // "/0" then "/1" removes a and then c, leaving b. They run after the merge, so they can also
      // remove what it added.
      for (const std::string& pointer : rule.omit)
        erase_at(value, pointer);
      text = value.dump();
    }
  }
  // Cuts by bytes, so a multi-byte character may be split in the middle.
  if (rule.truncate) text.resize(text.size() / 2);
  // Spaces after a JSON value are insignificant, so padding by itself makes the answer longer but
  // keeps it parseable.
  text.append(static_cast<std::size_t>(rule.pad_bytes), ' ');
  return text;
}

}  // namespace corvane::devgateway
