/*
 * Creates a payment order for the typed amount and follows it until it is paid or has failed.
 * recharge() posts the amount, and readRechargeAnswer() sorts the reply into a code to show, a
 * checkout page to open, or one of two failures. A code leads through showRechargeCode() to a
 * repeating timer, and each tick asks for the order's status. The timer in rechargeTimer_ also
 * identifies the current poll: callbacks carry a QPointer to the timer they came from, and
 * finishRechargePoll() compares the two before ending anything.
 */
#include "recharge_flow.h"

#include <QJsonDocument>
#include <QJsonObject>

#include "platform/qr_image.h"
#include "service/account_session.h"
#include "service/billing.h"
#include "service/notify.h"
#include "service/recharge_amount.h"
#include "service/service_api.h"
#include "service/url_rules.h"

namespace corvane::launcher {
namespace {

// What a create-order answer asks the launcher to do.
struct RechargeAnswer {
  enum class Kind { Unavailable, ShowCode, OpenCheckout, Unrecognised };
  Kind kind = Kind::Unavailable;
  QString codeURL;
  QString orderNo;
  QUrl checkout;
};

RechargeAnswer readRechargeAnswer(const QByteArray& body,
                                  const std::optional<HttpResponse>& response, bool isTrial) {
  using Kind = RechargeAnswer::Kind;
  // The default answer is Unavailable, so a missing response, a status other than 200 and a body
  // that is no JSON object all end as that kind.
  if (!response || response->statusCode != 200) return {};
  const QJsonDocument document = QJsonDocument::fromJson(body);
  if (!document.isObject()) return {};
  const QJsonObject answer = document.object();
  const QJsonValue code = answer.value(QStringLiteral("code_url"));
  const QJsonValue order = answer.value(QStringLiteral("out_trade_no"));
  // Both strings are needed, because the code is shown and the order number is polled. With only
  // one of them the answer is judged by checkout_url; with both, checkout_url is ignored.
  if (code.isString() && order.isString()) {
    return {Kind::ShowCode, code.toString(), order.toString(), {}};
  }
  // The page is opened by the system's browser: only over HTTPS (or loopback HTTP in a trial
  // build), never another scheme that some handler would act on.
  const QJsonValue checkout = answer.value(QStringLiteral("checkout_url"));
  if (checkout.isString()) {
    // A string that StrictMode cannot parse gives an invalid URL, which the check below refuses,
    // so the answer ends as Unrecognised.
    const QUrl url(checkout.toString(), QUrl::StrictMode);
    if (isSecureOrTrialLoopbackURL(url, isTrial)) return {Kind::OpenCheckout, {}, {}, url};
  }
  return {Kind::Unrecognised, {}, {}, {}};
}

}  // namespace

RechargeFlow::RechargeFlow(ServiceApi& api, const AccountSession& session, Billing& billing,
                           PlatformServices& platform, bool isTrial)
    : api_(api), session_(session), billing_(billing), platform_(platform), isTrial_(isTrial) {}

RechargeFlow::~RechargeFlow() = default;

void RechargeFlow::setRechargeAmount(const QString& amount) {
  assignAndNotify(*this, rechargeAmount_, amount, &RechargeFlow::rechargeAmountChanged);
}

void RechargeFlow::setMessage(const QString& message) {
  assignAndNotify(*this, rechargeMessage_, message, &RechargeFlow::rechargeMessageChanged);
}

void RechargeFlow::recharge() {
  const auto amount = parseRechargeAmount(rechargeAmount_);
  const auto url = api_.url(QStringLiteral("/launcher/recharge"));
  // The check comes before amount and url are dereferenced for the request.
  if (!session_.token() || !amount || !url) {
    setMessage(QStringLiteral("请输入有效金额"));
    return;
  }
  api_.send(*url, QByteArrayLiteral("POST"), QJsonObject{{QStringLiteral("amount"), *amount}},
            session_.token(),
            [this](const QByteArray& body, const std::optional<HttpResponse>& response) {
              const RechargeAnswer answer = readRechargeAnswer(body, response, isTrial_);
              QString message;
              switch (answer.kind) {
                case RechargeAnswer::Kind::ShowCode:
                  showRechargeCode(answer.codeURL, answer.orderNo);
                  // showRechargeCode() has set its own message; going on to setMessage() below
                  // would replace it with an empty one.
                  return;
                case RechargeAnswer::Kind::OpenCheckout:
                  if (platform_.workspace) platform_.workspace->openURL(answer.checkout);
                  message = QStringLiteral("已打开充值页面");
                  break;
                case RechargeAnswer::Kind::Unrecognised:
                  message = QStringLiteral("充值响应无法识别");
                  break;
                case RechargeAnswer::Kind::Unavailable:
                  message = QStringLiteral("充值入口尚未配置，请联系管理员");
                  break;
              }
              setMessage(message);
            });
}

void RechargeFlow::showRechargeCode(const QString& codeURL, const QString& orderNo) {
  // Without an image the sheet shows no code, but the order is still polled.
  rechargeQRCode_ = qrCodeImage(codeURL.toUtf8());
  // The image is assigned directly, so its signal has to be emitted by hand.
  emit rechargeQRCodeChanged();
  assignAndNotify(*this, rechargeOrderNo_, orderNo, &RechargeFlow::rechargeOrderNoChanged);
  setMessage(QStringLiteral("请使用微信扫一扫完成支付"));
  startRechargePolling(orderNo);
}

void RechargeFlow::startRechargePolling(const QString& orderNo) {
  // Replacing the timer destroys the previous one. That ends an earlier order's poll and turns the
  // QPointers held by its outstanding answers null.
  rechargeTimer_ = std::make_unique<QTimer>();
  const QPointer<QTimer> timer(rechargeTimer_.get());
  timer->setInterval(rechargePollInterval_);
  // The timer is the connection's context, so the connection goes with it. The first request
  // leaves after one full interval: with 5 s, at about 5 s, then 10 s.
  connect(timer, &QTimer::timeout, timer, [self = QPointer<RechargeFlow>(this), timer, orderNo] {
    // This also guards the token that pollRechargeStatus() dereferences without a check.
    if (!self || !self->session_.token()) {
      timer->stop();
      return;
    }
    self->pollRechargeStatus(timer, orderNo);
  });
  timer->start();
}

bool RechargeFlow::rechargePolling() const {
  // The timer object stays after a tick without a session has stopped it, so its existence alone
  // does not mean that a poll runs.
  return rechargeTimer_ && rechargeTimer_->isActive();
}

void RechargeFlow::setRechargePollInterval(std::chrono::milliseconds interval) {
  rechargePollInterval_ = interval;
}

// The order number is percent-encoded so that its characters cannot break the query: "a&b" is sent
// as "a%26b". The caller must have checked that a token exists.
void RechargeFlow::pollRechargeStatus(const QPointer<QTimer>& timer, const QString& orderNo) {
  api_.get(
      QStringLiteral("/launcher/recharge/status?out_trade_no=") + percentEncodedQueryValue(orderNo),
      *session_.token(),
      [this, timer](const QByteArray& body, const std::optional<HttpResponse>& response) {
        // Any other answer, a failed request included, leaves the poll running.
        if (!response || response->statusCode != 200) return;
        const QJsonDocument document = QJsonDocument::fromJson(body);
        // For a body that is no object, object() is empty and status is undefined, so reading it
        // ahead of the check below does no harm.
        const QJsonValue status = document.object().value(QStringLiteral("status"));
        if (!document.isObject() || !status.isString()) return;
        if (status.toString() == QStringLiteral("SUCCESS")) {
          finishRechargePoll(timer, QStringLiteral("充值成功，余额已到账"));
          billing_.refresh();
        } else if (status.toString() == QStringLiteral("FAILED")) {
          finishRechargePoll(timer, QStringLiteral("支付订单失败，请重新发起"));
        }
      });
}

void RechargeFlow::finishRechargePoll(const QPointer<QTimer>& timer, const QString& message) {
  // Only the poll this answer belongs to ends; a newer order's poll goes on.
  if (timer && rechargeTimer_.get() == timer.data()) rechargeTimer_.reset();
  setMessage(message);
}

}  // namespace corvane::launcher
