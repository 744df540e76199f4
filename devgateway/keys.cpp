/*
 * Creates a gateway key for a signed-in account. The request's name and group are checked before a
 * random key is generated and appended to the account, so a refused request changes nothing.
 */
#include "keys.h"

#include "random_text.h"
#include "service_http.h"

namespace corvane::devgateway {
namespace {

using nlohmann::json;

// Gives 48 hexadecimal digits after the prefix.
constexpr std::size_t kKeyBytes = 24;

void create_key(AccountStore& accounts, const CatalogStore& catalog, const std::string& phone,
                const httplib::Request& request, httplib::Response& response) {
  const std::optional<json> body = json_object_body(request);
  const std::optional<std::string> name = body ? string_member(*body, "name") : std::nullopt;
  // Also covers a missing or unusable body, so body can be dereferenced below. The name is only
  // echoed in the answer, not stored with the key.
  if (!name || name->empty()) {
    answer_detail(response, 400, "缺少密钥名称");
    return;
  }
  std::int64_t group = catalog.default_group();
  if (const auto given = body->find("group_id"); given != body->end()) {
    // A "group_id" that is present but null is refused rather than replaced by the default. The
    // type test comes first because get() throws on a string or null.
    if (!given->is_number_integer() || !catalog.has_group(given->get<std::int64_t>())) {
      answer_detail(response, 400, "线路分组不存在");
      return;
    }
    group = given->get<std::int64_t>();
  }
  const ApiKey key{random_hex("sk-cv-", kKeyBytes), group};
  // The 201 is sent only after the key is stored; a failed update is answered like an expired
  // session.
  if (!accounts.update(phone, [&key](Account& account) { account.keys.push_back(key); })) {
    answer_detail(response, 401, "登录已失效，请重新登录");
    return;
  }
  answer_json(response, 201, {{"key", key.key}, {"group_id", group}, {"name", *name}});
}

}  // namespace

void register_key_api(Routes& routes, AccountStore& accounts, const CatalogStore& catalog) {
  routes.post("/launcher/api-key",
              signed_in(accounts, [&accounts, &catalog](const std::string& phone,
                                                        const auto& request, auto& response) {
                create_key(accounts, catalog, phone, request, response);
              }));
}

}  // namespace corvane::devgateway
