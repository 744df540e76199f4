// Gateway key creation: the key Codex sends to the gateway, bound to one route group.
#pragma once

#include "accounts.h"
#include "catalog.h"
#include "routes.h"

namespace corvane::devgateway {

// POST /launcher/api-key (session) with {"name": text, "group_id"?: integer}: 201
// {"key", "group_id", "name"}. Without "group_id" the catalog's default group is used; a group no
// route has is refused. The new key becomes the account's newest.
void register_key_api(Routes& routes, AccountStore& accounts, const CatalogStore& catalog);

}  // namespace corvane::devgateway
