#include "launcher_view_model.h"

#include <QRegularExpression>

#include "codex/background.h"
#include "service/bundle.h"

namespace corvane::launcher {

LauncherViewModel::LauncherViewModel(const LauncherSettings& settings, PlatformServices& platform,
                                     QObject* parent)
    : QObject(parent),
      settings_(settings),
      platform_(platform),
      sessionStore_(*platform.keychain, *platform.userDefaults),
      codexSwitchingTemporarilyPaused_(!settings.enableCorvaneSwitching),
      apiBaseURL_(settings.serverBaseURL) {
  helperPath_ = bundledHelperPath();
}

// Members are destroyed in reverse order of declaration, from codex_ up to settings_, so a
// workflow goes before those it was given.
LauncherViewModel::~LauncherViewModel() = default;

void LauncherViewModel::setAccount(const QString& account) {
  assign(account_, account, &LauncherViewModel::accountChanged);
}

void LauncherViewModel::setPassword(const QString& password) {
  assign(password_, password, &LauncherViewModel::passwordChanged);
}

void LauncherViewModel::setSelectedModel(const QString& model) {
  assign(selectedModel_, model, &LauncherViewModel::selectedModelChanged);
}

void LauncherViewModel::setSelectedRouteID(const QString& routeID) {
  assign(selectedRouteID_, routeID, &LauncherViewModel::selectedRouteIDChanged);
}

void LauncherViewModel::setRechargeAmount(const QString& amount) {
  assign(rechargeAmount_, amount, &LauncherViewModel::rechargeAmountChanged);
}

void LauncherViewModel::setShowDesktopUpdate(bool show) {
  assign(showDesktopUpdate_, show, &LauncherViewModel::showDesktopUpdateChanged);
}

void LauncherViewModel::setShowBills(bool show) {
  assign(showBills_, show, &LauncherViewModel::showBillsChanged);
}

void LauncherViewModel::setShowRecharge(bool show) {
  assign(showRecharge_, show, &LauncherViewModel::showRechargeChanged);
}

QVariant LauncherViewModel::accountExistsValue() const {
  return accountExists_ ? QVariant(*accountExists_) : QVariant();
}

QVariantList LauncherViewModel::modelsValue() const {
  QVariantList list;
  for (const auto& item : models_)
    list.append(toVariant(item));
  return list;
}

QVariantList LauncherViewModel::usageItemsValue() const {
  QVariantList list;
  for (const auto& item : usageItems_)
    list.append(toVariant(item));
  return list;
}

QVariant LauncherViewModel::rechargeQRCodeValue() const {
  return rechargeQRCode_ ? QVariant(*rechargeQRCode_) : QVariant();
}

QVariant LauncherViewModel::pendingDesktopUpdateValue() const {
  return pendingDesktopUpdate_ ? QVariant(toVariant(*pendingDesktopUpdate_)) : QVariant();
}

bool LauncherViewModel::hasValidPhone() const {
  // Mainland mobile numbers: eleven ASCII digits, "1" then 3 to 9. The text is not trimmed.
  static const QRegularExpression phone(QStringLiteral("^1[3-9][0-9]{9}$"));
  return phone.match(account_).hasMatch();
}

void LauncherViewModel::windowFirstShown() {
  if (started_) return;
  started_ = true;
  checkDesktop();
  checkCodexMode();
  restoreSavedSession();
  runIsolatedVerificationScenarioIfNeeded();
}

void LauncherViewModel::setStatus(const QString& message) {
  post([message](LauncherViewModel& self) { self.setStatusNow(message); });
}

void LauncherViewModel::setStatusNow(const QString& message) {
  assign(status_, message, &LauncherViewModel::statusChanged);
}

void LauncherViewModel::post(std::function<void(LauncherViewModel&)> apply) {
  MainThreadPoster<LauncherViewModel>(this)(std::move(apply));
}

void LauncherViewModel::getPublic(const QString& path, ServiceCompletion done) {
  if (const auto url = requestURL(apiBaseURL_, path)) client_.getPublic(*url, std::move(done));
}

void LauncherViewModel::get(const QString& path, const QString& token, ServiceCompletion done) {
  if (const auto url = requestURL(apiBaseURL_, path)) client_.get(*url, token, std::move(done));
}

void LauncherViewModel::send(const QUrl& url, const QByteArray& method, const QJsonObject& body,
                             const std::optional<QString>& token, ServiceCompletion done) {
  client_.send(url, method, body, token, std::move(done));
}

}  // namespace corvane::launcher
