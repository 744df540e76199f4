#include "recharge_flow.h"

#include <QJsonDocument>
#include <QJsonObject>

#include "base/notify.h"
#include "platform/qr_code.h"
#include "service/account_session.h"
#include "service/billing.h"
#include "service/recharge_amount.h"
#include "service/service_api.h"
#include "service/service_reply.h"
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

// What an order's answer of status 200 asks for.
RechargeAnswer readRechargeAnswer(const QByteArray& body, bool isTrial) {
  using Kind = RechargeAnswer::Kind;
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

// The smallest amount a payment can carry: one fen. The service states no minimum of its own.
constexpr double kMinimumYuan = 0.01;

// The message of a final order status; absent while the order is open.
std::optional<QString> finalStatusMessage(const QString& status) {
  if (status == QStringLiteral("SUCCESS")) return QStringLiteral("充值成功，余额已到账");
  if (status == QStringLiteral("FAILED")) return QStringLiteral("支付订单失败，请重新发起");
  if (status == QStringLiteral("CLOSED")) return QStringLiteral("订单已关闭，请重新发起");
  return std::nullopt;
}

}  // namespace

RechargeFlow::RechargeFlow(ServiceApi& api, const AccountSession& session, Billing& billing,
                           PlatformServices& platform, bool isTrial)
    : api_(api), session_(session), billing_(billing), platform_(platform), isTrial_(isTrial) {
  // A code of the account that signed out must not be paid into by the next one.
  connect(&session_, &AccountSession::loggedInChanged, this, &RechargeFlow::clearOrder);
}

RechargeFlow::~RechargeFlow() = default;

void RechargeFlow::setRechargeAmount(const QString& amount) {
  if (amount == rechargeAmount_) return;
  rechargeAmount_ = amount;
  emit rechargeAmountChanged();
  clearOrder();
}

void RechargeFlow::setMessage(const QString& message) {
  assignAndNotify(*this, rechargeMessage_, message, &RechargeFlow::rechargeMessageChanged);
}

void RechargeFlow::setCreating(bool creating) {
  assignAndNotify(*this, creating_, creating, &RechargeFlow::rechargeCreatingChanged);
}

void RechargeFlow::recharge() {
  // A second press (a double click, Return held) must not open a second order.
  if (creating_) return;
  const auto amount = parseRechargeAmount(rechargeAmount_);
  const auto url = api_.url(QStringLiteral("/launcher/recharge"));
  if (!session_.token() || !amount || !url) {
    setMessage(QStringLiteral("请输入有效金额"));
    return;
  }
  if (*amount < kMinimumYuan) {
    setMessage(QStringLiteral("充值金额不能低于 ¥0.01"));
    return;
  }
  clearOrder();
  setCreating(true);
  api_.send(*url, QByteArrayLiteral("POST"), QJsonObject{{QStringLiteral("amount"), *amount}},
            session_.token(), expecting<QByteArray>(200, [this, order = order_](auto reply) {
              // Signed out, a new amount or a newer order since: this answer is no longer wanted.
              if (order != order_) return;
              setCreating(false);
              const RechargeAnswer answer =
                  reply ? readRechargeAnswer(*reply, isTrial_) : RechargeAnswer{};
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
                  // A transfer that failed is no missing recharge entry: it says so
                  // ("无法连接服务：…").
                  message = !reply && reply.error().kind == ServiceFailure::Kind::NoAnswer
                                ? reply.error().messageOr(QStringLiteral("无法连接服务"))
                                : QStringLiteral("充值入口尚未配置，请联系管理员");
                  break;
              }
              setMessage(message);
            }));
}

void RechargeFlow::showRechargeCode(const QString& codeURL, const QString& orderNo) {
  // Without an image the sheet shows no code, but the order is still polled.
  rechargeQRCode_ = qrCode(codeURL.toUtf8());
  emit rechargeQRCodeChanged();
  assignAndNotify(*this, rechargeOrderNo_, orderNo, &RechargeFlow::rechargeOrderNoChanged);
  setMessage(QStringLiteral("请使用微信扫一扫完成支付"));
  startRechargePolling(orderNo);
}

void RechargeFlow::startRechargePolling(const QString& orderNo) {
  rechargeTimer_ = std::make_unique<QTimer>();
  const QPointer<QTimer> timer(rechargeTimer_.get());
  timer->setInterval(rechargePollInterval_);
  connect(timer, &QTimer::timeout, timer,
          [self = QPointer<RechargeFlow>(this), timer, orderNo, order = order_] {
            if (!self || !self->session_.token()) {
              timer->stop();
              return;
            }
            self->pollRechargeStatus(orderNo, order);
          });
  timer->start();
}

bool RechargeFlow::rechargePolling() const {
  return rechargeTimer_ && rechargeTimer_->isActive();
}

void RechargeFlow::setRechargePollInterval(std::chrono::milliseconds interval) {
  rechargePollInterval_ = interval;
}

void RechargeFlow::pollRechargeStatus(const QString& orderNo, std::uint64_t order) {
  api_.get(
      QStringLiteral("/launcher/recharge/status?out_trade_no=") + percentEncodedQueryValue(orderNo),
      *session_.token(), expecting<QByteArray>(200, [this, order](auto reply) {
        // Any other answer, a failed request included, leaves the poll running.
        if (!reply) return;
        const QJsonDocument document = QJsonDocument::fromJson(*reply);
        const QJsonValue status = document.object().value(QStringLiteral("status"));
        if (!document.isObject() || !status.isString()) return;
        const std::optional<QString> message = finalStatusMessage(status.toString());
        if (!message) return;
        const bool paid = status.toString() == QStringLiteral("SUCCESS");
        // An order ended meanwhile says nothing; its payment still reloads a signed-in balance.
        if (order == order_) {
          endOrder();
          setMessage(*message);
        }
        if (paid && session_.token()) billing_.refresh();
      }));
}

void RechargeFlow::endOrder() {
  ++order_;
  // An answer still on its way for the order is dropped: nothing is awaited any more.
  setCreating(false);
  rechargeTimer_.reset();
  if (rechargeQRCode_) {
    rechargeQRCode_.reset();
    emit rechargeQRCodeChanged();
  }
  assignAndNotify(*this, rechargeOrderNo_, QString(), &RechargeFlow::rechargeOrderNoChanged);
}

void RechargeFlow::clearOrder() {
  endOrder();
  setMessage(QString());
}

}  // namespace corvane::launcher
