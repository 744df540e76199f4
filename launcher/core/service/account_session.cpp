#include "account_session.h"

#include <QPointer>
#include <QRegularExpression>
#include <QTextBoundaryFinder>
#include <utility>

#include "base/main_thread.h"
#include "base/notify.h"
#include "service/gateway_key.h"
#include "service/service_api.h"
#include "service/service_reply.h"
#include "service/session_token.h"
#include "service/shown_text.h"
#include "service/status_line.h"
#include "service/url_rules.h"

namespace corvane::launcher {
namespace {

// User-perceived characters, not bytes or UTF-16 units.
qsizetype characterCount(const QString& text) {
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  qsizetype count = 0;
  while (finder.toNextBoundary() != -1)
    ++count;
  return count;
}

QString connectedStatus(const UserSummary& user) {
  return QStringLiteral("已连接 · ") + shownText(user.username.value_or(QStringLiteral("用户")));
}

const QString kGatewayURLKey = QStringLiteral("CorvaneGatewayBaseURL");
// A key from the service that would mean more than itself in .env or in a header.
const QString kUnusableLoginKey = QStringLiteral("登录响应无法识别：api_key 不是可用的网关密钥");
const QString kUnusableCreatedKey =
    QStringLiteral("Codex 配置失败，请联系作者：key 不是可用的网关密钥");

}  // namespace

AccountSession::AccountSession(ServiceApi& api, StatusLine& status, PlatformServices& platform,
                               bool isTrial)
    : api_(api),
      status_(status),
      platform_(platform),
      sessionStore_(*platform.keychain, *platform.userDefaults),
      isTrial_(isTrial) {
  api_.onTokenRefused([self = QPointer<AccountSession>(this)](
                          const QString& token, const std::optional<QString>& detail) {
    // Only the session in use ends; an answer for one already over changes nothing.
    if (self && self->token_ == token) self->expireSession(detail);
  });
}

AccountSession::~AccountSession() {
  api_.onTokenRefused({});
}

void AccountSession::setConnectionFailed(bool failed) {
  assignAndNotify(*this, connectionFailed_, failed, &AccountSession::connectionFailedChanged);
}

void AccountSession::setAccount(const QString& account) {
  assignAndNotify(*this, account_, account, &AccountSession::accountChanged);
}

void AccountSession::setPassword(const QString& password) {
  assignAndNotify(*this, password_, password, &AccountSession::passwordChanged);
}

bool AccountSession::hasValidPhone() const {
  static const QRegularExpression phone(QStringLiteral("^1[3-9][0-9]{9}$"));
  return phone.match(account_).hasMatch();
}

QString AccountSession::effectiveGatewayBaseURL() const {
  return gatewayBaseURL_.value_or(api_.baseURL());
}

void AccountSession::checkAccountStatus(bool force) {
  if (!hasValidPhone()) {
    assignAndNotify(*this, accountExists_, std::optional<bool>(),
                    &AccountSession::accountExistsChanged);
    assignAndNotify(*this, checkingAccount_, false, &AccountSession::checkingAccountChanged);
    lastCheckedAccount_.clear();
    if (!restorePending_) setConnectionFailed(false);
    return;
  }
  if (!force && account_ == lastCheckedAccount_) return;
  const QString path =
      QStringLiteral("/launcher/account-status?account=") + percentEncodedQueryValue(account_);
  // A request that cannot be made would never answer: say why instead of checking for ever.
  if (!api_.url(path)) {
    reportUnusableServiceURL();
    return;
  }
  lastCheckedAccount_ = account_;
  setConnectionFailed(false);
  assignAndNotify(*this, checkingAccount_, true, &AccountSession::checkingAccountChanged);

  api_.getPublic(
      path, expecting<AccountStatusResponse>(200, [this](auto answer) {
        assignAndNotify(*this, checkingAccount_, false, &AccountSession::checkingAccountChanged);
        if (!answer) {
          assignAndNotify(*this, accountExists_, std::optional<bool>(),
                          &AccountSession::accountExistsChanged);
          submitWaitsForCheck_ = false;
          setConnectionFailed(true);
          status_.show(StatusKind::Error,
                       answer.error().messageOr(QStringLiteral("暂时无法检查手机号")));
          return;
        }
        // An answer for a number the user has typed past changes nothing more.
        if (answer->account != account_) return;
        assignAndNotify(*this, accountExists_, std::optional<bool>(answer->exists),
                        &AccountSession::accountExistsChanged);
        // The form's hint says what the answer means; the status line keeps the reason of a failed
        // sign-in, an expired session or a sign-out until the user acts. Only a submit that waited
        // for this answer hears it there.
        if (std::exchange(submitWaitsForCheck_, false))
          status_.show(StatusKind::Neutral, answer->exists ? QStringLiteral("手机号已注册，请登录")
                                                           : QStringLiteral("新手机号，可以注册"));
      }));
}

void AccountSession::submitAccount() {
  if (signingIn_) return;
  if (!hasValidPhone()) {
    status_.show(StatusKind::Error, QStringLiteral("请输入正确的 11 位手机号"));
    return;
  }
  if (characterCount(password_) < 6) {
    status_.show(StatusKind::Error, QStringLiteral("密码至少需要 6 位"));
    return;
  }
  if (!accountExists_) {
    status_.show(StatusKind::Progress, QStringLiteral("正在检查手机号，请稍候"));
    submitWaitsForCheck_ = true;
    checkAccountStatus(true);
    return;
  }
  if (*accountExists_) {
    authenticate(QStringLiteral("/launcher/login"), 200);
  } else {
    authenticate(QStringLiteral("/launcher/register"), 201);
  }
}

void AccountSession::authenticate(const QString& path, int successStatus) {
  const auto url = api_.url(path);
  if (!url) {
    status_.show(StatusKind::Error, QStringLiteral("服务配置无效"));
    return;
  }
  status_.show(StatusKind::Progress,
               successStatus == 201 ? QStringLiteral("正在注册…") : QStringLiteral("正在登录…"));
  const QJsonObject body{{QStringLiteral("account"), account_},
                         {QStringLiteral("password"), password_}};
  assignAndNotify(*this, signingIn_, true, &AccountSession::signingInChanged);
  api_.send(*url, QByteArrayLiteral("POST"), body, std::nullopt,
            expecting<LoginResponse>(successStatus, [this, successStatus](auto login) {
              assignAndNotify(*this, signingIn_, false, &AccountSession::signingInChanged);
              if (!login && login.error().kind == ServiceFailure::Kind::Decode) {
                status_.showLater(StatusKind::Error,
                                  QStringLiteral("登录响应无法识别：") + login.error().decodeError);
                return;
              }
              if (!login) {
                status_.showLater(
                    StatusKind::Error,
                    login.error().messageOr(successStatus == 201
                                                ? QStringLiteral("注册失败，请稍后重试")
                                                : QStringLiteral("登录失败，请检查手机号和密码")));
                // A number registered meanwhile, or a wrong guess of the form, is corrected.
                MainThreadPoster<AccountSession>(this)(
                    [](AccountSession& self) { self.checkAccountStatus(true); });
                return;
              }
              // The token goes into the header of every later request as it stands.
              if (!isSessionToken(login->access_token)) {
                status_.showLater(StatusKind::Error,
                                  QStringLiteral("登录响应无法识别：access_token 不是有效的令牌"));
                return;
              }
              // The gateway gets the account's key and is passed on to the helper's command line.
              if (login->gateway_base_url &&
                  !isUsableGatewayBaseURL(*login->gateway_base_url, isTrial_)) {
                status_.showLater(
                    StatusKind::Error,
                    QStringLiteral("登录响应无法识别：gateway_base_url 不是可用的网关地址"));
                return;
              }
              // The key goes into CODEX_HOME/.env and into Codex Desktop's environment. An empty
              // one is none: the configuration creates a key.
              if (login->api_key && login->api_key->key && !login->api_key->key->isEmpty() &&
                  !isUsableGatewayKey(*login->api_key->key)) {
                status_.showLater(StatusKind::Error, kUnusableLoginKey);
                return;
              }
              applySignIn(*login);
            }));
}

void AccountSession::applySignIn(const LoginResponse& response) {
  token_ = response.access_token;
  restorePending_ = false;
  setConnectionFailed(false);
  assignAndNotify(*this, loggedIn_, true, &AccountSession::loggedInChanged);
  emit userArrived(response.user);
  apiKey_.reset();
  if (response.api_key && response.api_key->key) {
    setApiKey(response.api_key->key);
  } else {
    restoreGatewayKey(account_);
  }
  currentGroupID_ = response.api_key ? response.api_key->group_id : std::nullopt;
  gatewayBaseURL_ = response.gateway_base_url;
  status_.show(StatusKind::Success, connectedStatus(response.user));
  sessionStore_.saveToken(*token_, account_, [self = QPointer<AccountSession>(this)](bool stored) {
    if (self) emit self->tokenSaved(stored);
  });
  if (response.gateway_base_url) {
    platform_.userDefaults->setString(kGatewayURLKey, *response.gateway_base_url);
  } else {
    platform_.userDefaults->remove(kGatewayURLKey);
  }
  setPassword(QString());
  emit sessionStarted();
}

void AccountSession::reportUnusableServiceURL() {
  assignAndNotify(*this, checkingAccount_, false, &AccountSession::checkingAccountChanged);
  status_.show(StatusKind::Error, QStringLiteral("服务地址无效：") + api_.baseURL());
}

void AccountSession::restoreSavedSession() {
  if (!api_.url(QStringLiteral("/launcher/me"))) {
    reportUnusableServiceURL();
    return;
  }
  const auto phone = sessionStore_.savedAccount();
  if (!phone) {
    checkAccountStatus(true);
    return;
  }
  // The keychain answers later (it may even wait for the user to unlock it); the window keeps
  // working meanwhile.
  sessionStore_.loadToken(*phone, [self = QPointer<AccountSession>(this),
                                   phone = *phone](std::optional<QString> token) {
    if (!self) return;
    // The user signed in by hand while the keychain was answering: that session stands.
    if (self->token_) return;
    if (!token) {
      self->checkAccountStatus(true);
      return;
    }
    // Written by something else, or damaged: never sent; the next sign-in replaces it.
    if (!isSessionToken(*token)) {
      self->status_.show(StatusKind::Warning, QStringLiteral("保存的登录信息无效，请重新登录"));
      self->checkAccountStatus(true);
      return;
    }
    self->finishRestore(phone, *token);
  });
}

void AccountSession::restoreWithToken(const QString& phone, const QString& token) {
  if (!api_.url(QStringLiteral("/launcher/me"))) {
    reportUnusableServiceURL();
    return;
  }
  if (!isSessionToken(token)) {
    status_.show(StatusKind::Warning, QStringLiteral("保存的登录信息无效，请重新登录"));
    return;
  }
  finishRestore(phone, token);
}

void AccountSession::finishRestore(const QString& phone, const QString& token) {
  setAccount(phone);
  token_ = token;
  gatewayBaseURL_ = platform_.userDefaults->string(kGatewayURLKey);
  // Saved by an older launcher without the check, or edited: the service's own address instead.
  if (gatewayBaseURL_ && !isUsableGatewayBaseURL(*gatewayBaseURL_, isTrial_))
    gatewayBaseURL_.reset();
  status_.show(StatusKind::Progress, QStringLiteral("正在恢复登录…"));
  restorePending_ = false;
  setConnectionFailed(false);
  api_.get(QStringLiteral("/launcher/me"), token, expecting<UserSummary>(200, [this](auto user) {
             if (user) {
               assignAndNotify(*this, loggedIn_, true, &AccountSession::loggedInChanged);
               emit userArrived(*user);
               status_.show(StatusKind::Success, connectedStatus(*user));
               restoreGatewayKey(account_);
               emit sessionStarted();
               return;
             }
             token_.reset();
             // Only a refusal of the token ends the saved session; after a failed transfer or
             // any other answer it stays, and the next restore asks again.
             const int status = user.error().status;
             if (status != 401 && status != 403) {
               restorePending_ = true;
               setConnectionFailed(true);
               status_.show(StatusKind::Error,
                            user.error().messageOr(QStringLiteral("暂时无法恢复登录，请稍后重试")));
               return;
             }
             sessionStore_.clear();
             assignAndNotify(*this, loggedIn_, false, &AccountSession::loggedInChanged);
             status_.show(StatusKind::Warning, QStringLiteral("登录已过期，请重新登录"));
             checkAccountStatus(true);
           }));
}

void AccountSession::logout() {
  if (token_) {
    if (const auto url = api_.url(QStringLiteral("/launcher/logout"))) {
      // Whatever the service answers, the session ends here.
      api_.send(*url, QByteArrayLiteral("POST"), QJsonObject{}, token_,
                [self = QPointer<AccountSession>(this)](const QByteArray&,
                                                        const std::optional<HttpResponse>& reply) {
                  if (self) emit self->serviceLogoutEnded(reply.has_value());
                });
    }
  }
  dropSession();
  status_.show(StatusKind::Neutral, QStringLiteral("已退出登录"));
  checkAccountStatus(true);
}

void AccountSession::dropSession() {
  sessionStore_.clear();
  token_.reset();
  apiKey_.reset();
  gatewayBaseURL_.reset();
  currentGroupID_.reset();
  restorePending_ = false;
  assignAndNotify(*this, loggedIn_, false, &AccountSession::loggedInChanged);
  assignAndNotify(*this, accountExists_, std::optional<bool>(),
                  &AccountSession::accountExistsChanged);
  setPassword(QString());
}

void AccountSession::expireSession(const std::optional<QString>& detail) {
  if (!token_) return;
  dropSession();
  emit sessionExpired();
  // Later, so that it follows what the refused request's own completion said.
  status_.showLater(StatusKind::Warning, detail.value_or(QStringLiteral("登录已失效，请重新登录")));
  checkAccountStatus(true);
}

void AccountSession::retryConnection() {
  if (restorePending_ && !token_) {
    restoreSavedSession();
    return;
  }
  checkAccountStatus(true);
}

void AccountSession::createKey(std::optional<qint64> groupID,
                               std::function<void(const QString&)> done) {
  if (!token_) return;
  const auto url = api_.url(QStringLiteral("/launcher/api-key"));
  if (!url) return;
  QJsonObject body{{QStringLiteral("name"), QStringLiteral("Corvane 自动线路")}};
  if (groupID) body.insert(QStringLiteral("group_id"), *groupID);
  api_.send(*url, QByteArrayLiteral("POST"), body, token_,
            expecting<APIKeySummary>(201, [this, done = std::move(done)](auto key) {
              // A service that cannot be reached, or that says why, is named; an answer
              // without a key is the service's fault.
              const QString why = key ? QString() : key.error().messageOr(QString());
              if (!why.isEmpty()) {
                status_.showLater(StatusKind::Error, QStringLiteral("Codex 配置失败：") + why);
                return;
              }
              if (!key || !key->key) {
                status_.showLater(StatusKind::Error, QStringLiteral("Codex 配置失败，请联系作者"));
                return;
              }
              if (!isUsableGatewayKey(*key->key)) {
                status_.showLater(StatusKind::Error, kUnusableCreatedKey);
                return;
              }
              setApiKey(*key->key);
              if (done) done(*key->key);
            }));
}

void AccountSession::setApiKey(const std::optional<QString>& key) {
  apiKey_ = key;
  if (key && token_) sessionStore_.saveGatewayKey(*key, account_);
}

void AccountSession::restoreGatewayKey(const QString& phone) {
  sessionStore_.loadGatewayKey(phone, [self = QPointer<AccountSession>(this), phone,
                                       token = token_](std::optional<QString> key) {
    // Only for the session that asked, and never over a key that arrived meanwhile. A stored key
    // that the service's answers would no longer pass counts as none: a new one is created.
    if (!self || !key || !isUsableGatewayKey(*key) || self->token_ != token || self->apiKey_)
      return;
    if (self->account_ != phone) return;
    self->apiKey_ = key;
  });
}

}  // namespace corvane::launcher
