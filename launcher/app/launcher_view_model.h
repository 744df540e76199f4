// The window's one object: it makes the workflows and hands them to QML as constant sub-objects,
// each of which publishes its own fields; it keeps only what the window alone needs (the sheet
// flags, the build's settings, the recharge code's image, the start-up call). Everything is read
// and written on the main thread; network answers and background work reach the workflows only
// through queued calls, and a result for a workflow that has gone is dropped.
#pragma once

#include <QtQml/qqmlregistration.h>
#include <QImage>
#include <QObject>
#include <QStringList>
#include <QVariant>

#include "codex/codex_switch.h"
#include "platform/platform_services.h"
#include "service/account_session.h"
#include "service/billing.h"
#include "service/desktop_installer.h"
#include "service/launcher_configuration.h"
#include "service/model_catalog.h"
#include "service/recharge_flow.h"
#include "service/service_api.h"
#include "service/status_line.h"

namespace corvane::launcher {

class LauncherViewModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("The launcher creates its one state object itself.")

  // The workflows the window binds to directly.
  Q_PROPERTY(corvane::launcher::AccountSession* session READ sessionObject CONSTANT)
  Q_PROPERTY(corvane::launcher::StatusLine* statusLine READ statusLineObject CONSTANT)
  Q_PROPERTY(corvane::launcher::Billing* billing READ billingObject CONSTANT)
  Q_PROPERTY(corvane::launcher::ModelCatalog* catalog READ catalogObject CONSTANT)
  Q_PROPERTY(corvane::launcher::CodexSwitch* codex READ codexObject CONSTANT)
  Q_PROPERTY(corvane::launcher::DesktopInstaller* installer READ installerObject CONSTANT)
  Q_PROPERTY(corvane::launcher::RechargeFlow* recharges READ rechargesObject CONSTANT)

  // null while there is no code, else a QImage
  Q_PROPERTY(QVariant rechargeQRCode READ rechargeQRCodeValue NOTIFY rechargeQRCodeChanged)
  Q_PROPERTY(bool showBills READ showBills WRITE setShowBills NOTIFY showBillsChanged)
  Q_PROPERTY(bool showRecharge READ showRecharge WRITE setShowRecharge NOTIFY showRechargeChanged)

  Q_PROPERTY(bool isTrial READ isTrial CONSTANT)
  // The demo account of a trial build that names one; empty otherwise.
  Q_PROPERTY(QString trialPhone READ trialPhone CONSTANT)
  Q_PROPERTY(QString trialPassword READ trialPassword CONSTANT)

 public:
  // The state with its initial values; touches no file, network or keychain. `platform` must
  // outlive the state object.
  LauncherViewModel(const LauncherSettings& settings, PlatformServices& platform,
                    QObject* parent = nullptr);
  ~LauncherViewModel() override;

  // The workflows.
  [[nodiscard]] AccountSession& session() { return session_; }
  [[nodiscard]] Billing& billing() { return billing_; }
  [[nodiscard]] ModelCatalog& catalog() { return catalog_; }
  [[nodiscard]] RechargeFlow& recharges() { return recharge_; }
  [[nodiscard]] DesktopInstaller& installer() { return installer_; }
  [[nodiscard]] CodexSwitch& codexSwitch() { return codex_; }
  [[nodiscard]] ServiceApi& api() { return api_; }
  [[nodiscard]] StatusLine& statusLine() { return status_; }
  [[nodiscard]] const LauncherSettings& settings() const { return settings_; }

  // The recharge code drawn as an image, or none while there is no code.
  [[nodiscard]] const std::optional<QImage>& rechargeQRCode() const { return rechargeQRCode_; }
  [[nodiscard]] bool showBills() const { return showBills_; }
  void setShowBills(bool show);
  [[nodiscard]] bool showRecharge() const { return showRecharge_; }
  void setShowRecharge(bool show);
  [[nodiscard]] bool isTrial() const { return settings_.isTrial; }
  [[nodiscard]] bool offersTrialAccount() const { return settings_.offersTrialAccount(); }
  [[nodiscard]] QString trialPhone() const {
    return offersTrialAccount() ? settings_.trialPhone : QString();
  }
  [[nodiscard]] QString trialPassword() const {
    return offersTrialAccount() ? settings_.trialPassword : QString();
  }
  [[nodiscard]] bool codexIsCli() const { return settings_.codexIsCli(); }

  // The start-up work, in order, once: desktop check, Codex mode check, session restore and the
  // verification scenario. Each starts its own work and returns at once.
  Q_INVOKABLE void windowFirstShown();

  // Replaces the status line; always later, through the event loop, even on the main thread.
  void setStatus(StatusKind kind, const QString& message) { status_.showLater(kind, message); }

 signals:
  void rechargeQRCodeChanged();
  void showBillsChanged();
  void showRechargeChanged();

 private:
  [[nodiscard]] AccountSession* sessionObject() { return &session_; }
  [[nodiscard]] StatusLine* statusLineObject() { return &status_; }
  [[nodiscard]] Billing* billingObject() { return &billing_; }
  [[nodiscard]] ModelCatalog* catalogObject() { return &catalog_; }
  [[nodiscard]] CodexSwitch* codexObject() { return &codex_; }
  [[nodiscard]] DesktopInstaller* installerObject() { return &installer_; }
  [[nodiscard]] RechargeFlow* rechargesObject() { return &recharge_; }
  [[nodiscard]] QVariant rechargeQRCodeValue() const;

  // In dependency order: each refers only to those above it.
  const LauncherSettings settings_;
  ServiceApi api_;
  StatusLine status_;
  AccountSession session_;
  ModelCatalog catalog_;
  Billing billing_;
  RechargeFlow recharge_;
  DesktopInstaller installer_;
  CodexSwitch codex_;

  std::optional<QImage> rechargeQRCode_;
  bool showBills_ = false;
  bool showRecharge_ = false;
  bool started_ = false;
};

}  // namespace corvane::launcher
