// The account: the phone number and password typed, the account check, sign-in, registration,
// the saved session and sign-out; the session token and the account's gateway key.
#pragma once

#include <QObject>
#include <QVariant>
#include <functional>
#include <optional>

#include "base/published.h"
#include "platform/platform_services.h"
#include "service/payloads.h"
#include "service/session_store.h"

namespace corvane::launcher {

class ServiceApi;
class StatusLine;

class AccountSession final : public QObject {
  Q_OBJECT
  // The window binds to these directly (the state object's `session`).
  Q_PROPERTY(QString account READ account WRITE setAccount NOTIFY accountChanged)
  Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY passwordChanged)
  Q_PROPERTY(bool loggedIn READ loggedIn NOTIFY loggedInChanged)
  // null while unknown, else true (registered) or false (new)
  Q_PROPERTY(QVariant accountExists READ accountExistsValue NOTIFY accountExistsChanged)
  Q_PROPERTY(bool checkingAccount READ checkingAccount NOTIFY checkingAccountChanged)
  Q_PROPERTY(bool signingIn READ signingIn NOTIFY signingInChanged)
  Q_PROPERTY(bool hasValidPhone READ hasValidPhone NOTIFY accountChanged)

 public:
  // `api`, `status` and `platform` must outlive the session. `isTrial` also accepts a gateway on
  // loopback over plain http.
  // A request of the session that the service refuses (401) ends it as expireSession() does.
  AccountSession(ServiceApi& api, StatusLine& status, PlatformServices& platform,
                 bool isTrial = false);
  ~AccountSession() override;

  [[nodiscard]] const QString& account() const { return account_; }
  void setAccount(const QString& account);
  [[nodiscard]] const QString& password() const { return password_; }
  void setPassword(const QString& password);
  // Mainland mobile numbers: eleven ASCII digits, "1" then 3 to 9. The text is not trimmed.
  [[nodiscard]] bool hasValidPhone() const;
  [[nodiscard]] bool loggedIn() const { return loggedIn_; }
  // Unknown, else whether the typed number is registered.
  [[nodiscard]] std::optional<bool> accountExists() const { return accountExists_; }
  [[nodiscard]] QVariant accountExistsValue() const {
    return accountExists_ ? QVariant(*accountExists_) : QVariant();
  }
  [[nodiscard]] bool checkingAccount() const { return checkingAccount_; }
  // Whether a sign-in or registration request awaits its answer.
  [[nodiscard]] bool signingIn() const { return signingIn_; }
  [[nodiscard]] const QString& lastCheckedAccount() const { return lastCheckedAccount_; }

  [[nodiscard]] const std::optional<QString>& token() const { return token_; }
  [[nodiscard]] const std::optional<QString>& apiKey() const { return apiKey_; }
  [[nodiscard]] const std::optional<QString>& gatewayBaseURL() const { return gatewayBaseURL_; }
  [[nodiscard]] std::optional<qint64> currentGroupID() const { return currentGroupID_; }
  // The gateway's address: the one from the sign-in when known, else the service base URL.
  [[nodiscard]] QString effectiveGatewayBaseURL() const;

  // Asks whether the typed number is registered, unless it was asked last (or `force`).
  Q_INVOKABLE void checkAccountStatus(bool force);
  // Signs in or registers, as the account check decided. While a request of that kind awaits its
  // answer a further submit does nothing: a double click registers once and signs in once. An
  // answer whose gateway key is no plain token (isUsableGatewayKey) is not understood: nothing of
  // it is taken.
  Q_INVOKABLE void submitAccount();
  // Signs in again with the saved session. Only an answer refusing the token (401, 403) deletes
  // it; when the service cannot be reached it is kept for the next attempt. A stored token that
  // is no session token (isSessionToken) counts as no saved session and is never sent.
  Q_INVOKABLE void restoreSavedSession();
  // The same with a token the caller has already read from the session store for `phone` (one
  // read, so that the outcome always shows on the status line).
  void restoreWithToken(const QString& phone, const QString& token);
  // Asks again what failed last: the saved session's restore, else the account check.
  Q_INVOKABLE void retryConnection();
  Q_INVOKABLE void logout();
  // The service no longer takes the session: it ends here as a sign-out does (the saved session
  // and the keys go), but the number stays and is checked again, so that the sign-in form is
  // ready for the password; the status warns with `detail`, else "登录已失效，请重新登录".
  void expireSession(const std::optional<QString>& detail);

  // The account's gateway key; kept in the keychain beside the session token.
  void setApiKey(const std::optional<QString>& key);
  // Creates a gateway key in the given route group; `done` gets the key. Nothing happens without
  // a session; a failure shows "Codex 配置失败：" and why (the service unreachable, or its
  // detail), or "Codex 配置失败，请联系作者" for an answer without a usable key (a key that is
  // no plain token: that text, "：" and why), and `done` is not called.
  void createKey(std::optional<qint64> groupID, std::function<void(const QString&)> done = {});

 signals:
  void accountChanged();
  void passwordChanged();
  void loggedInChanged();
  void accountExistsChanged();
  void checkingAccountChanged();
  void signingInChanged();
  // The signed-in user as a sign-in or a restore found it.
  void userArrived(const UserSummary& user);
  // A sign-in or a restore has completed: the session's data may be loaded.
  void sessionStarted();
  // The service ended the session (expireSession): what was loaded with it is no longer current.
  void sessionExpired();
  // After a sign-in: whether its token was stored for the next start.
  void tokenSaved(bool stored);
  // The service's answer to a sign-out's request to end the session there: whether one came.
  void serviceLogoutEnded(bool answered);

 private:
  friend struct AccountSessionTestAccess;

  void authenticate(const QString& path, int successStatus);
  void applySignIn(const LoginResponse& response);
  void finishRestore(const QString& phone, const QString& token);
  void restoreGatewayKey(const QString& phone);
  // "服务地址无效：<base URL>": the configured service address makes no request URL.
  void reportUnusableServiceURL();
  void setConnectionFailed(bool failed);
  // Ends the session's token, keys and saved copy; the number stays.
  void dropSession();

  ServiceApi& api_;
  StatusLine& status_;
  PlatformServices& platform_;
  SessionStore sessionStore_;
  const bool isTrial_;

  QString account_;
  QString password_;
  bool loggedIn_ = false;
  std::optional<bool> accountExists_;
  bool checkingAccount_ = false;
  bool signingIn_ = false;
  // The last account check or session restore got no usable answer; retryConnection() asks again.
  CORVANE_PUBLISHED(bool, connectionFailed, false)
  // The saved session could not be restored for want of an answer: a retry restores it again.
  bool restorePending_ = false;
  QString lastCheckedAccount_;
  // A submit found the number unchecked and waits for the check's answer on the status line.
  bool submitWaitsForCheck_ = false;
  std::optional<QString> token_;
  std::optional<QString> apiKey_;
  std::optional<QString> gatewayBaseURL_;
  std::optional<qint64> currentGroupID_;
};

}  // namespace corvane::launcher
