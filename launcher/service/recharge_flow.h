// Recharge: a payment order for the typed amount, its QR code or checkout page, and the status
// poll that ends when the order is paid or has failed.
#pragma once

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <chrono>
#include <memory>
#include <optional>

#include "platform/platform_services.h"

namespace corvane::launcher {

class AccountSession;
class Billing;
class ServiceApi;

class RechargeFlow final : public QObject {
  Q_OBJECT

 public:
  // The referenced objects must outlive the flow. `isTrial` also allows checkout pages on
  // loopback HTTP.
  RechargeFlow(ServiceApi& api, const AccountSession& session, Billing& billing,
               PlatformServices& platform, bool isTrial);
  ~RechargeFlow() override;

  [[nodiscard]] const QString& rechargeAmount() const { return rechargeAmount_; }
  void setRechargeAmount(const QString& amount);
  [[nodiscard]] const QString& rechargeMessage() const { return rechargeMessage_; }
  [[nodiscard]] const std::optional<QImage>& rechargeQRCode() const { return rechargeQRCode_; }
  [[nodiscard]] const QString& rechargeOrderNo() const { return rechargeOrderNo_; }

  // Opens a payment order for `rechargeAmount` and shows its code (then polls it) or opens its
  // checkout page; the outcome arrives later in `rechargeMessage`.
  void recharge();
  // Whether a recharge status poll is running.
  [[nodiscard]] bool rechargePolling() const;
  // The time between two status polls, 5 s unless a test shortens it; used by the next start.
  void setRechargePollInterval(std::chrono::milliseconds interval);

 signals:
  void rechargeAmountChanged();
  void rechargeMessageChanged();
  void rechargeQRCodeChanged();
  void rechargeOrderNoChanged();

 private:
  // Polls the order's status every poll interval, replacing any poll that runs, until it is paid
  // or failed, or until no session is left at a tick. A paid order refreshes the balance.
  void startRechargePolling(const QString& orderNo);
  void showRechargeCode(const QString& codeURL, const QString& orderNo);
  void pollRechargeStatus(const QPointer<QTimer>& timer, const QString& orderNo);
  void finishRechargePoll(const QPointer<QTimer>& timer, const QString& message);
  void setMessage(const QString& message);

  ServiceApi& api_;
  const AccountSession& session_;
  Billing& billing_;
  PlatformServices& platform_;
  const bool isTrial_;

  QString rechargeAmount_ = QStringLiteral("100");
  QString rechargeMessage_;
  std::optional<QImage> rechargeQRCode_;
  QString rechargeOrderNo_;
  std::unique_ptr<QTimer> rechargeTimer_;
  std::chrono::milliseconds rechargePollInterval_ = std::chrono::seconds(5);
};

}  // namespace corvane::launcher
