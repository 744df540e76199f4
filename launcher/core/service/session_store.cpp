/*
 * Keeps tokens and gateway keys in the keychain under the phone number, told apart by service
 * name, and the last number in the user defaults. saveToken records that number, and clear needs
 * it to find the items to remove. Where a load or save ends early, its callback is posted instead
 * of called directly.
 */
#include "session_store.h"

#include <QStringView>

#include "base/main_thread.h"

namespace corvane::launcher {
namespace {

QString service() {
  return QString::fromLatin1(SessionStore::kKeychainService);
}
QString gatewayKeyService() {
  return QString::fromLatin1(SessionStore::kGatewayKeyService);
}
QString savedAccountKey() {
  return QString::fromLatin1(SessionStore::kSavedAccountKey);
}

}  // namespace

SessionStore::SessionStore(Keychain& keychain, UserDefaults& defaults)
    : keychain_(keychain), defaults_(defaults) {}

void SessionStore::saveToken(const QString& token, const QString& phone, Keychain::WriteDone done) {
  // A lone surrogate has no UTF-8 form.
  if (!QStringView(token).isValidUtf16()) {
    if (done) postToMainThread([done = std::move(done)] { done(false); });
    return;
  }
  keychain_.write(service(), phone, token, std::move(done));
  // Does not wait for the write's outcome, so a remembered number does not prove that a token is
  // stored.
  defaults_.setString(savedAccountKey(), phone);
}

void SessionStore::loadToken(const QString& phone,
                             std::function<void(std::optional<QString>)> done) {
  if (phone.isEmpty()) {
    postToMainThread([done = std::move(done)] { done(std::nullopt); });
    return;
  }
  keychain_.read(service(), phone, std::move(done));
}

void SessionStore::saveGatewayKey(const QString& key, const QString& phone) {
  // Returns without a report, and a key stored earlier for the number stays in place.
  if (phone.isEmpty() || key.isEmpty() || !QStringView(key).isValidUtf16()) return;
  keychain_.write(gatewayKeyService(), phone, key, {});
}

void SessionStore::loadGatewayKey(const QString& phone,
                                  std::function<void(std::optional<QString>)> done) {
  if (phone.isEmpty()) {
    postToMainThread([done = std::move(done)] { done(std::nullopt); });
    return;
  }
  keychain_.read(gatewayKeyService(), phone, std::move(done));
}

void SessionStore::clear() {
  const auto phone = savedAccount();
  // Without a number there is no account to look under, so a second clear does nothing.
  if (!phone) return;
  keychain_.remove(service(), *phone);
  keychain_.remove(gatewayKeyService(), *phone);
  defaults_.setString(savedAccountKey(), QString());
}

std::optional<QString> SessionStore::savedAccount() const {
  auto phone = defaults_.string(savedAccountKey());
  // An empty string is what clear leaves behind, so it counts as no account.
  if (!phone || phone->isEmpty()) return std::nullopt;
  return phone;
}

}  // namespace corvane::launcher
