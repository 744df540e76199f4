// Recharge: a payment order for the typed amount, its QR code or checkout page, and the status
// poll that ends when the order is paid or has failed.
#include <QJsonDocument>
#include <QJsonObject>

#include "launcher_view_model.h"
#include "platform/qr_image.h"
#include "recharge_amount.h"
#include "url_rules.h"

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
  if (!response || response->statusCode != 200) return {};
  const QJsonDocument document = QJsonDocument::fromJson(body);
  if (!document.isObject()) return {};
  const QJsonObject answer = document.object();
  const QJsonValue code = answer.value(QStringLiteral("code_url"));
  const QJsonValue order = answer.value(QStringLiteral("out_trade_no"));
  if (code.isString() && order.isString()) {
    return {Kind::ShowCode, code.toString(), order.toString(), {}};
  }
  // The page is opened by the system's browser: only over HTTPS (or loopback HTTP in a trial
  // build), never another scheme that some handler would act on.
  const QJsonValue checkout = answer.value(QStringLiteral("checkout_url"));
  if (checkout.isString()) {
    const QUrl url(checkout.toString(), QUrl::StrictMode);
    if (isSecureOrTrialLoopbackURL(url, isTrial)) return {Kind::OpenCheckout, {}, {}, url};
  }
  return {Kind::Unrecognised, {}, {}, {}};
}

}  // namespace

void LauncherViewModel::recharge() {
  const auto amount = parseRechargeAmount(rechargeAmount_);
  const auto url = requestURL(apiBaseURL_, QStringLiteral("/launcher/recharge"));
  if (!token_ || !amount || !url) {
    assign(rechargeMessage_, QStringLiteral("请输入有效金额"),
           &LauncherViewModel::rechargeMessageChanged);
    return;
  }
  send(*url, QByteArrayLiteral("POST"), QJsonObject{{QStringLiteral("amount"), *amount}}, token_,
       [this](const QByteArray& body, const std::optional<HttpResponse>& response) {
         const RechargeAnswer answer = readRechargeAnswer(body, response, isTrial());
         QString message;
         switch (answer.kind) {
           case RechargeAnswer::Kind::ShowCode:
             showRechargeCode(answer.codeURL, answer.orderNo);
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
         assign(rechargeMessage_, message, &LauncherViewModel::rechargeMessageChanged);
       });
}

void LauncherViewModel::showRechargeCode(const QString& codeURL, const QString& orderNo) {
  // Without an image the sheet shows no code, but the order is still polled.
  rechargeQRCode_ = qrCodeImage(codeURL.toUtf8());
  emit rechargeQRCodeChanged();
  assign(rechargeOrderNo_, orderNo, &LauncherViewModel::rechargeOrderNoChanged);
  assign(rechargeMessage_, QStringLiteral("请使用微信扫一扫完成支付"),
         &LauncherViewModel::rechargeMessageChanged);
  startRechargePolling(orderNo);
}

void LauncherViewModel::startRechargePolling(const QString& orderNo) {
  rechargeTimer_ = std::make_unique<QTimer>();
  const QPointer<QTimer> timer(rechargeTimer_.get());
  timer->setInterval(rechargePollInterval_);
  connect(timer, &QTimer::timeout, timer,
          [self = QPointer<LauncherViewModel>(this), timer, orderNo] {
            if (!self || !self->token_) {
              timer->stop();
              return;
            }
            self->pollRechargeStatus(timer, orderNo);
          });
  timer->start();
}

bool LauncherViewModel::rechargePolling() const {
  return rechargeTimer_ && rechargeTimer_->isActive();
}

void LauncherViewModel::setRechargePollInterval(std::chrono::milliseconds interval) {
  rechargePollInterval_ = interval;
}

void LauncherViewModel::pollRechargeStatus(const QPointer<QTimer>& timer, const QString& orderNo) {
  get(QStringLiteral("/launcher/recharge/status?out_trade_no=") + percentEncodedQueryValue(orderNo),
      *token_, [this, timer](const QByteArray& body, const std::optional<HttpResponse>& response) {
        // Any other answer, a failed request included, leaves the poll running.
        if (!response || response->statusCode != 200) return;
        const QJsonDocument document = QJsonDocument::fromJson(body);
        const QJsonValue status = document.object().value(QStringLiteral("status"));
        if (!document.isObject() || !status.isString()) return;
        if (status.toString() == QStringLiteral("SUCCESS")) {
          finishRechargePoll(timer, QStringLiteral("充值成功，余额已到账"));
          refresh();
        } else if (status.toString() == QStringLiteral("FAILED")) {
          finishRechargePoll(timer, QStringLiteral("支付订单失败，请重新发起"));
        }
      });
}

void LauncherViewModel::finishRechargePoll(const QPointer<QTimer>& timer, const QString& message) {
  // Only the poll this answer belongs to ends; a newer order's poll goes on.
  if (timer && rechargeTimer_.get() == timer.data()) rechargeTimer_.reset();
  assign(rechargeMessage_, message, &LauncherViewModel::rechargeMessageChanged);
}

}  // namespace corvane::launcher
