// What the Codex home's config.toml and auth.json say about the mode and the login. Files are
// read whole each time; unreadable or malformed files count as "no account" and "native mode".
#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace corvane::launcher {

struct NativeAuthState {
  bool hasChatGPTAccount = false;
  QString description;
  // The user's own API-key login (`codex login --with-api-key`): Codex starts logged in with it
  // in its native mode, and the gateway mode leaves it where it is.
  bool hasApiKeyLogin = false;

  friend bool operator==(const NativeAuthState&, const NativeAuthState&) = default;
};

// The login described by the bytes of auth.json (empty when the file cannot be read). An API-key
// login holding `gatewayKey` is the gateway's, as the helper's `native` judges it: the switch back
// takes it away.
[[nodiscard]] NativeAuthState nativeAuthStateOf(
    const QByteArray& authJson, const std::optional<QString>& gatewayKey = std::nullopt);

// Whether the configuration text selects the gateway provider.
[[nodiscard]] bool configSelectsGateway(const QString& configText);

// HOME/auth.json holds a ChatGPT account login. Any thread.
[[nodiscard]] bool chatGPTAccountOnDisk(const QString& home);

// The gateway configuration's account requirement no longer matches the login on disk. Any
// thread.
[[nodiscard]] bool lineDisagreesWithAccount(const QString& home);

// Whether Codex started on HOME would talk to the gateway with `key`: every CORVANE_API_KEY line
// of .env (quoted or not) gives `key`, and there is one; and config.toml's provider block holds no
// copy of a key (an older helper's bearer token). Any thread.
[[nodiscard]] bool gatewayKeyOnDiskIs(const QString& home, const QString& key);

// HOME/config.toml as UTF-8 text; empty when it cannot be read.
[[nodiscard]] QString readCodexConfigText(const QString& home);

}  // namespace corvane::launcher
