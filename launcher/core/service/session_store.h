// The session token and the account's gateway key in the system keychain, one item each per phone
// number, and the phone number of the signed-in account in the user defaults. The password is
// never stored; without a usable keychain nothing is stored at all.
#pragma once

#include <QString>
#include <functional>
#include <optional>

#include "platform/keychain.h"
#include "platform/user_defaults.h"

namespace corvane::launcher {

class SessionStore {
 public:
  static constexpr auto kKeychainService = "com.corvane.launcher.session";
  static constexpr auto kGatewayKeyService = "com.corvane.launcher.gateway-key";
  static constexpr auto kSavedAccountKey = "CorvaneSavedAccount";

  SessionStore(Keychain& keychain, UserDefaults& defaults);

  // Stores the token under the phone number (replacing an older one) and remembers the number.
  // A token that is not valid text is not stored at all. `done` (which may be empty) tells later,
  // on this thread, whether the token was stored; one that was not is not restored next time.
  void saveToken(const QString& token, const QString& phone, Keychain::WriteDone done = {});
  // The token stored for the number; absent for an empty number, a missing item or an unusable
  // keychain. `done` runs later, on this thread.
  void loadToken(const QString& phone, std::function<void(std::optional<QString>)> done);
  // Deletes the token and the gateway key of the saved account and forgets the number (the user
  // default stays, empty).
  void clear();

  // The gateway key of the account with that number, kept like its token.
  void saveGatewayKey(const QString& key, const QString& phone);
  void loadGatewayKey(const QString& phone, std::function<void(std::optional<QString>)> done);

  // The number saved by the last sign-in; absent when missing or empty.
  [[nodiscard]] std::optional<QString> savedAccount() const;

 private:
  Keychain& keychain_;
  UserDefaults& defaults_;
};

}  // namespace corvane::launcher
