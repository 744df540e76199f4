// Whether the Codex home is ready on the gateway line for this account: the one check behind the
// primary action's quick path and the terminal's `run`.
#pragma once

#include <QString>

namespace corvane::launcher {

// The configuration verifies (the helper at `helper`), fits the login on disk and holds `key`;
// false for an empty key. Runs the helper: call it off the main thread.
[[nodiscard]] bool gatewayLineReady(const QString& helper, const QString& home, const QString& key);

}  // namespace corvane::launcher
