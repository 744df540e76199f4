#include "gateway_line.h"

#include "codex/codex_login.h"
#include "codex/helper_commands.h"
#include "codex/helper_runner.h"

namespace corvane::launcher {

bool gatewayLineReady(const QString& helper, const QString& home, const QString& key) {
  return !key.isEmpty() && runCorvaneHelper(helper, helper_commands::verify(home)).has_value() &&
         !lineDisagreesWithAccount(home) && gatewayKeyOnDiskIs(home, key);
}

}  // namespace corvane::launcher
