// The gateway key the service hands out: it goes into CODEX_HOME/.env (through the helper), into
// Codex Desktop's environment and into an Authorization header.
#pragma once

#include <QString>

namespace corvane::launcher {

// 8 to 512 characters, each an ASCII letter, a digit or one of "-._~+/=": nothing that dotenv
// expands or ends a value at, and no line break or control character. The same rule as the
// helper's `configure` applies.
[[nodiscard]] bool isUsableGatewayKey(const QString& key);

}  // namespace corvane::launcher
