/*
 * Builds the workflows, links them by signals and starts their work when the window first shows.
 * Members are constructed in the header's order, so each can take references to earlier ones.
 * Sign-in events flow from the session to billing, and a changed recharge code becomes an image
 * here before QML hears of it.
 */
#include "app/launcher_view_model.h"

#include "app/qr_image.h"

#include "base/notify.h"

namespace corvane::launcher {

LauncherViewModel::LauncherViewModel(const LauncherSettings& settings, PlatformServices& platform,
                                     QObject* parent)
    : QObject(parent),
      settings_(settings),
      api_(settings_.serverBaseURL, settings_.isTrial),
      session_(api_, status_, platform, settings_.isTrial),
      catalog_(api_.client(), status_, session_),
      billing_(api_, status_, session_, catalog_),
      recharge_(api_, session_, billing_, platform, settings_.isTrial),
      installer_(settings_, platform, api_, status_, session_),
      codex_(settings_, platform, session_, catalog_, status_) {
  // Connected before windowFirstShown() can restore a session, so billing misses neither signal.
  connect(&session_, &AccountSession::userArrived, &billing_, &Billing::applyUserSummary);
  connect(&session_, &AccountSession::sessionStarted, &billing_, &Billing::refresh);
  // The recharge code is drawn here, once per code.
  connect(&recharge_, &RechargeFlow::rechargeQRCodeChanged, this, [this] {
    const auto& code = recharge_.rechargeQRCode();
    // Without an image the sheet shows no code, but the order is still polled.
    rechargeQRCode_ = code ? qrCodeImage(*code) : std::nullopt;
    // Emitted after the image is stored, since listeners read it back through the property.
    emit rechargeQRCodeChanged();
  });
}

LauncherViewModel::~LauncherViewModel() = default;

void LauncherViewModel::setShowBills(bool show) {
  assignAndNotify(*this, showBills_, show, &LauncherViewModel::showBillsChanged);
}

void LauncherViewModel::setShowRecharge(bool show) {
  assignAndNotify(*this, showRecharge_, show, &LauncherViewModel::showRechargeChanged);
}

QVariant LauncherViewModel::rechargeQRCodeValue() const {
  return rechargeQRCode_ ? QVariant(*rechargeQRCode_) : QVariant();
}

void LauncherViewModel::windowFirstShown() {
  if (started_) return;
  // Set before the work starts, so a repeated or nested call returns at once.
  started_ = true;
  installer_.checkDesktop();
  codex_.checkCodexMode();
  session_.restoreSavedSession();
  codex_.runIsolatedVerificationScenarioIfNeeded();
}

}  // namespace corvane::launcher
