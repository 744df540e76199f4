/*
 * Turns HTTP exchanges into Answer values and compares JSON with expected shapes. get(), post()
 * and put() prepare headers and body and go through send(), whose result answer_of() converts, so
 * a failed connection becomes an Answer with status 0. seed_account() and add_fault() build on
 * post() and expect status 201. shape_difference() and sha256_hex() need no client.
 */
#include "service_calls.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <array>

namespace corvane::test {
namespace {

using nlohmann::json;

Answer answer_of(const httplib::Result& result) {
  Answer answer;
  if (!result) {
    answer.error = httplib::to_string(result.error());
    return answer;
  }
  answer.status = result->status;
  answer.body = result->body;
  // The false turns parse exceptions off: an empty or malformed body gives a discarded value, for
  // which is_object() is false.
  answer.json = json::parse(result->body, nullptr, false);
  return answer;
}

// "number" also accepts integers: 1 passes as "integer" and "number", 1.0 only as "number". An
// unknown type name matches nothing, so a typo in a shape shows up as a difference.
bool has_type(const json& value, const std::string& type) {
  if (type == "string") return value.is_string();
  if (type == "integer") return value.is_number_integer();
  if (type == "number") return value.is_number();
  if (type == "boolean") return value.is_boolean();
  if (type == "object") return value.is_object();
  if (type == "array") return value.is_array();
  return false;
}

}  // namespace

// `body` is used for PUT and POST only, and a method not named here goes out as POST.
Answer ServiceCalls::send(const std::string& method, const std::string& path,
                          const std::string& body, const httplib::Headers& headers) {
  if (method == "GET") return answer_of(client_.Get(path, headers));
  if (method == "PUT") return answer_of(client_.Put(path, headers, body, "application/json"));
  if (method == "DELETE") return answer_of(client_.Delete(path, headers));
  return answer_of(client_.Post(path, headers, body, "application/json"));
}

Answer ServiceCalls::get(const std::string& path, const std::optional<std::string>& token) {
  httplib::Headers headers;
  if (token) headers.emplace("Authorization", "Bearer " + *token);
  return send("GET", path, "", headers);
}

Answer ServiceCalls::post(const std::string& path, const json& body,
                          const std::optional<std::string>& token) {
  httplib::Headers headers;
  if (token) headers.emplace("Authorization", "Bearer " + *token);
  return send("POST", path, body.dump(), headers);
}

Answer ServiceCalls::put(const std::string& path, const json& body) {
  return send("PUT", path, body.dump(), {});
}

std::string ServiceCalls::seed_account(const json& account) {
  const Answer answer = post("/__test/accounts", account);
  // EXPECT_EQ records the failure but does not return, so the next line must cope with an answer
  // that is no object.
  EXPECT_EQ(answer.status, 201) << answer.body;
  return answer.json.is_object() ? answer.json.value("access_token", "") : "";
}

void ServiceCalls::add_fault(const json& rule) {
  const Answer answer = post("/__test/faults", rule);
  EXPECT_EQ(answer.status, 201) << answer.body;
}

// Walks both values together and extends `where` on the way down. With shape {"items": [{"name":
// "string"}]} and actual {"items": [{"name": 2}]} the result is "$.items[0].name is 2, not
// string".
std::string shape_difference(const json& actual, const json& shape, const std::string& where) {
  if (shape.is_string())
    return has_type(actual, shape)
               ? ""
               : where + " is " + actual.dump() + ", not " + shape.get<std::string>();
  if (shape.is_array()) {
    if (!actual.is_array()) return where + " is not an array";
    // Every element is held against shape[0], so a shape array needs one entry, and an empty
    // actual array matches.
    for (std::size_t i = 0; i < actual.size(); ++i) {
      if (std::string difference =
              shape_difference(actual[i], shape[0], where + "[" + std::to_string(i) + "]");
          !difference.empty())
        return difference;
    }
    return "";
  }
  if (!actual.is_object()) return where + " is not an object";
  // Unexpected members are looked for first, so they are reported ahead of missing ones. An actual
  // "id" is accepted by "id" or "id?" in the shape.
  for (const auto& [name, member] : actual.items()) {
    if (!shape.contains(name) && !shape.contains(name + "?"))
      return where + " has the unexpected member \"" + name + "\"";
  }
  for (const auto& [name, member_shape] : shape.items()) {
    // "?" only permits absence: an optional member that is present must still match its shape,
    // even when it is null.
    const bool optional = name.ends_with('?');
    const std::string plain = optional ? name.substr(0, name.size() - 1) : name;
    if (!actual.contains(plain)) {
      if (optional) continue;
      return where + " lacks \"" + plain + "\"";
    }
    if (std::string difference = shape_difference(actual[plain], member_shape, where + "." + plain);
        !difference.empty())
      return difference;
  }
  return "";
}

std::string sha256_hex(std::string_view bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    // The high half of the byte comes first: 0xAF gives 10 and 15, hence "af".
    text += kHex[digest[i] >> 4];
    text += kHex[digest[i] & 0x0F];
  }
  return text;
}

}  // namespace corvane::test
