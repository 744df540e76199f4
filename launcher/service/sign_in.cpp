// Sign-in, registration, the saved session and sign-out.
#include <QTextBoundaryFinder>

#include "error_message.h"
#include "launcher_view_model.h"

namespace corvane::launcher {
namespace {

// User-perceived characters, not bytes or UTF-16 units.
qsizetype characterCount(const QString& text) {
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  qsizetype count = 0;
  // The finder starts at 0, so each successful step ends one character. "ab" stops at 1 and 2,
  // then gives -1: count 2. A letter with a combining accent counts once.
  while (finder.toNextBoundary() != -1)
    ++count;
  return count;
}

QString connectedStatus(const UserSummary& user) {
  return QStringLiteral("已连接 · ") + user.username.value_or(QStringLiteral("用户"));
}

}  // namespace

void LauncherViewModel::checkAccountStatus(bool force) {
  // accountExists_ has three states, and unset means unknown.
  if (!hasValidPhone()) {
    assign(accountExists_, std::optional<bool>(), &LauncherViewModel::accountExistsChanged);
    assign(checkingAccount_, false, &LauncherViewModel::checkingAccountChanged);
    // Forgetting the number lets the same one be checked again once it is complete.
    lastCheckedAccount_.clear();
    return;
  }
  // The number is remembered when the request goes out, not when it is answered, so repeated calls
  // for it send nothing more, even after a failed check. `force` gets past this.
  if (!force && account_ == lastCheckedAccount_) return;
  lastCheckedAccount_ = account_;
  assign(checkingAccount_, true, &LauncherViewModel::checkingAccountChanged);

  getPublic(
      QStringLiteral("/launcher/account-status?account=") + percentEncodedQueryValue(account_),
      [this](const QByteArray& body, const std::optional<HttpResponse>& response) {
        assign(checkingAccount_, false, &LauncherViewModel::checkingAccountChanged);
        if (response && response->statusCode == 200) {
          if (const auto answer = decodePayload<AccountStatusResponse>(body)) {
            // An answer for a number the user has typed past changes nothing more.
            if (answer->account != account_) return;
            assign(accountExists_, std::optional<bool>(answer->exists),
                   &LauncherViewModel::accountExistsChanged);
            setStatusNow(answer->exists ? QStringLiteral("手机号已注册，请登录")
                                        : QStringLiteral("新手机号，可以注册"));
            return;
          }
        }
        // No response, another status and an unreadable body all end here. The state goes back to
        // unknown, so submitAccount() checks again instead of choosing between login and
        // registration on a guess.
        assign(accountExists_, std::optional<bool>(), &LauncherViewModel::accountExistsChanged);
        setStatusNow(errorMessage(body, QStringLiteral("暂时无法检查手机号")));
      });
}

void LauncherViewModel::submitAccount() {
  if (!hasValidPhone()) {
    setStatusNow(QStringLiteral("请输入正确的 11 位手机号"));
    return;
  }
  if (characterCount(password_) < 6) {
    setStatusNow(QStringLiteral("密码至少需要 6 位"));
    return;
  }
  // This press only starts the check. Its answer sets accountExists_ but does not submit the form,
  // so the user has to press again.
  if (!accountExists_) {
    setStatusNow(QStringLiteral("正在检查手机号，请稍候"));
    checkAccountStatus(true);
    return;
  }
  if (*accountExists_) {
    authenticate(QStringLiteral("/launcher/login"), 200);
  } else {
    // The expected status also tells authenticate() which failure text to show: 201 stands for
    // registration, 200 for login.
    authenticate(QStringLiteral("/launcher/register"), 201);
  }
}

void LauncherViewModel::authenticate(const QString& path, int successStatus) {
  const auto url = requestURL(apiBaseURL_, path);
  if (!url) {
    setStatusNow(QStringLiteral("服务配置无效"));
    return;
  }
  const QJsonObject body{{QStringLiteral("account"), account_},
                         {QStringLiteral("password"), password_}};
  send(
      *url, QByteArrayLiteral("POST"), body, std::nullopt,
      [this, successStatus](const QByteArray& answer, const std::optional<HttpResponse>& response) {
        // The status must match exactly: a login answered with 201 is handled as a failure.
        if (!response || response->statusCode != successStatus) {
          setStatus(errorMessage(answer, successStatus == 201
                                             ? QStringLiteral("注册失败，请稍后重试")
                                             : QStringLiteral("登录失败，请检查手机号和密码")));
          // A number registered meanwhile, or a wrong guess of the form, is corrected.
          post([](LauncherViewModel& self) { self.checkAccountStatus(true); });
          return;
        }
        const auto login = decodePayload<LoginResponse>(answer);
        if (!login) {
          setStatus(QStringLiteral("登录响应无法识别：") + login.error().description);
          return;
        }
        applySignIn(*login);
      });
}

void LauncherViewModel::applySignIn(const LoginResponse& response) {
  // Set before anything else here. A keychain answer for the saved session that arrives after this
  // finds token_ set and gives way in restoreSavedSession().
  token_ = response.access_token;
  assign(loggedIn_, true, &LauncherViewModel::loggedInChanged);
  assign(balanceCNY_, response.user.balanceInYuan(), &LauncherViewModel::balanceCNYChanged);
  // The earlier session's key goes first, so an answer without a key cannot leave it in place. The
  // key stored for this number is then looked up instead.
  apiKey_.reset();
  if (response.api_key && response.api_key->key) {
    setApiKey(response.api_key->key);
  } else {
    restoreGatewayKey(account_);
  }
  // Comes from the answer alone: without an api_key in it the group is unset, even if a stored key
  // is restored.
  currentGroupID_ = response.api_key ? response.api_key->group_id : std::nullopt;
  gatewayBaseURL_ = response.gateway_base_url;
  setStatusNow(connectedStatus(response.user));
  // Filed under the number in the form, not one from the answer. This also records that number as
  // the saved account, which restoreSavedSession() starts from.
  sessionStore_.saveToken(*token_, account_);
  const QString gatewayKey = QStringLiteral("CorvaneGatewayBaseURL");
  if (response.gateway_base_url) {
    platform_.userDefaults->setString(gatewayKey, *response.gateway_base_url);
  } else {
    // finishRestore() reads this default back, so an address left from an earlier sign-in would
    // otherwise be used for this account after a restart.
    platform_.userDefaults->remove(gatewayKey);
  }
  // Emptied only after a successful sign-in; the failure paths of authenticate() leave the
  // password for another try.
  setPassword(QString());
  // Last, when the token, group and gateway address already belong to the new session.
  refresh();
}

void LauncherViewModel::restoreSavedSession() {
  const auto phone = sessionStore_.savedAccount();
  if (!phone) {
    checkAccountStatus(true);
    return;
  }
  // The keychain answers later (it may even wait for the user to unlock it); the window keeps
  // working meanwhile.
  sessionStore_.loadToken(*phone, [self = QPointer<LauncherViewModel>(this),
                                   phone = *phone](std::optional<QString> token) {
    // The view model may be gone by the time the keychain answers; the QPointer is then null.
    if (!self) return;
    // The user signed in by hand while the keychain was answering: that session stands.
    if (self->token_) return;
    if (!token) {
      self->checkAccountStatus(true);
      return;
    }
    self->finishRestore(phone, *token);
  });
}

void LauncherViewModel::finishRestore(const QString& phone, const QString& token) {
  setAccount(phone);
  // Held on trial: loggedIn_ turns true only when the service answers 200 with a readable user,
  // and the failure path drops the token again.
  token_ = token;
  gatewayBaseURL_ = platform_.userDefaults->string(QStringLiteral("CorvaneGatewayBaseURL"));
  setStatusNow(QStringLiteral("正在恢复登录…"));
  get(QStringLiteral("/launcher/me"), token,
      [this](const QByteArray& body, const std::optional<HttpResponse>& response) {
        if (response && response->statusCode == 200) {
          if (const auto user = decodePayload<UserSummary>(body)) {
            assign(loggedIn_, true, &LauncherViewModel::loggedInChanged);
            assign(balanceCNY_, user->balanceInYuan(), &LauncherViewModel::balanceCNYChanged);
            setStatusNow(connectedStatus(*user));
            restoreGatewayKey(account_);
            refresh();
            return;
          }
        }
        sessionStore_.clear();
        token_.reset();
        assign(loggedIn_, false, &LauncherViewModel::loggedInChanged);
        setStatusNow(QStringLiteral("登录已过期，请重新登录"));
        checkAccountStatus(true);
      });
}

void LauncherViewModel::logout() {
  // The request carries token_, so it is sent before the resets below. Without a token or a usable
  // URL only the local session ends.
  if (token_) {
    if (const auto url = requestURL(apiBaseURL_, QStringLiteral("/launcher/logout"))) {
      // Whatever the service answers, the session ends here.
      send(*url, QByteArrayLiteral("POST"), QJsonObject{}, token_,
           [](const QByteArray&, const std::optional<HttpResponse>&) {});
    }
  }
  sessionStore_.clear();
  token_.reset();
  apiKey_.reset();
  gatewayBaseURL_.reset();
  currentGroupID_.reset();
  assign(loggedIn_, false, &LauncherViewModel::loggedInChanged);
  // Unknown again, so submitAccount() cannot act on the answer from before the sign-in.
  assign(accountExists_, std::optional<bool>(), &LauncherViewModel::accountExistsChanged);
  setPassword(QString());
  setStatusNow(QStringLiteral("已退出登录"));
  // Forced, because lastCheckedAccount_ may still hold this number; an unforced call would then
  // return at once and leave accountExists_ unset.
  checkAccountStatus(true);
}

}  // namespace corvane::launcher
