// Recharge: a payment order for the typed amount, its QR code or checkout page, and the status
// poll that ends when the order is paid, has failed or was closed. A code is shown only while its
// order is open, for the amount typed and the account signed in.
#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "platform/platform_services.h"
#include "platform/qr_code.h"

namespace corvane::launcher {

class AccountSession;
class Billing;
class ServiceApi;

class RechargeFlow final : public QObject {
  Q_OBJECT
  // The window binds to these directly (the state object's `recharges`); the code itself is drawn
  // by the window.
  Q_PROPERTY(QString rechargeAmount READ rechargeAmount WRITE setRechargeAmount NOTIFY
                 rechargeAmountChanged)
  Q_PROPERTY(QString rechargeMessage READ rechargeMessage NOTIFY rechargeMessageChanged)
  Q_PROPERTY(QString rechargeOrderNo READ rechargeOrderNo NOTIFY rechargeOrderNoChanged)
  Q_PROPERTY(bool rechargeCreating READ rechargeCreating NOTIFY rechargeCreatingChanged)

 public:
  // The referenced objects must outlive the flow. `isTrial` also allows checkout pages on
  // loopback HTTP. Signing in or out ends the open order and clears its message.
  RechargeFlow(ServiceApi& api, const AccountSession& session, Billing& billing,
               PlatformServices& platform, bool isTrial);
  ~RechargeFlow() override;

  [[nodiscard]] const QString& rechargeAmount() const { return rechargeAmount_; }
  // A changed amount ends the open order (its code was made for the old one) and clears the
  // message.
  void setRechargeAmount(const QString& amount);
  [[nodiscard]] const QString& rechargeMessage() const { return rechargeMessage_; }
  [[nodiscard]] const std::optional<QRCode>& rechargeQRCode() const { return rechargeQRCode_; }
  [[nodiscard]] const QString& rechargeOrderNo() const { return rechargeOrderNo_; }

  // Opens a payment order for `rechargeAmount` and shows its code (then polls it) or opens its
  // checkout page; the outcome arrives later in `rechargeMessage`. An amount that is not a number
  // or is below one fen is refused before any request. A new order ends the open one at once;
  // while an order is being created a further call does nothing (one press, one order).
  Q_INVOKABLE void recharge();
  // Whether the answer to a create-order request is awaited.
  [[nodiscard]] bool rechargeCreating() const { return creating_; }
  // Whether a recharge status poll is running.
  [[nodiscard]] bool rechargePolling() const;
  // The time between two status polls, 5 s unless a test shortens it; used by the next start.
  void setRechargePollInterval(std::chrono::milliseconds interval);

 signals:
  void rechargeAmountChanged();
  void rechargeMessageChanged();
  void rechargeQRCodeChanged();
  void rechargeOrderNoChanged();
  void rechargeCreatingChanged();

 private:
  // Polls the order's status every poll interval, replacing any poll that runs, until it is paid,
  // failed or closed, or until no session is left at a tick. A paid order refreshes the balance.
  void startRechargePolling(const QString& orderNo);
  void showRechargeCode(const QString& codeURL, const QString& orderNo);
  void pollRechargeStatus(const QString& orderNo, std::uint64_t order);
  // Ends the open order: its poll stops, its code and number go, and answers still on their way
  // for it (the create-order answer included) are dropped.
  void endOrder();
  // Ends the open order and clears the message: nothing of it is left to see.
  void clearOrder();
  void setMessage(const QString& message);
  void setCreating(bool creating);

  ServiceApi& api_;
  const AccountSession& session_;
  Billing& billing_;
  PlatformServices& platform_;
  const bool isTrial_;

  QString rechargeAmount_ = QStringLiteral("100");
  QString rechargeMessage_;
  std::optional<QRCode> rechargeQRCode_;
  QString rechargeOrderNo_;
  std::unique_ptr<QTimer> rechargeTimer_;
  // Counts the orders begun and ended; an answer for an older count belongs to an ended order.
  std::uint64_t order_ = 0;
  bool creating_ = false;
  std::chrono::milliseconds rechargePollInterval_ = std::chrono::seconds(5);
};

}  // namespace corvane::launcher
