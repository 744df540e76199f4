// The launcher window's one state object. Every field is read and written on the main thread;
// network answers and background work reach it only through queued calls, and a result for a
// state object that has gone is dropped.
#pragma once

#include <QtQml/qqmlregistration.h>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTimer>
#include <QVariant>
#include <memory>
#include <optional>
#include <vector>

#include "codex/adoption.h"
#include "codex/busy_guard.h"
#include "codex/config_transaction.h"
#include "codex/control_error.h"
#include "codex/switch_transaction.h"
#include "platform/platform_services.h"
#include "service/launcher_configuration.h"
#include "service/payloads.h"
#include "service/service_client.h"
#include "service/session_store.h"

namespace corvane::launcher {

class LauncherViewModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("The launcher creates its one state object itself.")

  Q_PROPERTY(QStringList gatewayModels READ gatewayModels NOTIFY gatewayModelsChanged)
  Q_PROPERTY(QString account READ account WRITE setAccount NOTIFY accountChanged)
  Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY passwordChanged)
  Q_PROPERTY(bool loggedIn READ loggedIn NOTIFY loggedInChanged)
  // null while unknown, else true (registered) or false (new)
  Q_PROPERTY(QVariant accountExists READ accountExistsValue NOTIFY accountExistsChanged)
  Q_PROPERTY(bool checkingAccount READ checkingAccount NOTIFY checkingAccountChanged)
  Q_PROPERTY(QString status READ status NOTIFY statusChanged)
  Q_PROPERTY(double balanceCNY READ balanceCNY NOTIFY balanceCNYChanged)
  Q_PROPERTY(bool refreshingBalance READ refreshingBalance NOTIFY refreshingBalanceChanged)
  Q_PROPERTY(double todayCostCNY READ todayCostCNY NOTIFY todayCostCNYChanged)
  Q_PROPERTY(double monthCostCNY READ monthCostCNY NOTIFY monthCostCNYChanged)
  Q_PROPERTY(QVariantList models READ modelsValue NOTIFY modelsChanged)
  Q_PROPERTY(QVariantList usageItems READ usageItemsValue NOTIFY usageItemsChanged)
  Q_PROPERTY(
      QString selectedModel READ selectedModel WRITE setSelectedModel NOTIFY selectedModelChanged)
  Q_PROPERTY(QString selectedRouteID READ selectedRouteID WRITE setSelectedRouteID NOTIFY
                 selectedRouteIDChanged)
  Q_PROPERTY(QString rechargeAmount READ rechargeAmount WRITE setRechargeAmount NOTIFY
                 rechargeAmountChanged)
  Q_PROPERTY(QString rechargeMessage READ rechargeMessage NOTIFY rechargeMessageChanged)
  // null while there is no code, else a QImage
  Q_PROPERTY(QVariant rechargeQRCode READ rechargeQRCodeValue NOTIFY rechargeQRCodeChanged)
  Q_PROPERTY(QString rechargeOrderNo READ rechargeOrderNo NOTIFY rechargeOrderNoChanged)
  Q_PROPERTY(QString desktopStatus READ desktopStatus NOTIFY desktopStatusChanged)
  Q_PROPERTY(bool desktopInstalled READ desktopInstalled NOTIFY desktopInstalledChanged)
  // null while no release is offered, else the release as an object
  Q_PROPERTY(QVariant pendingDesktopUpdate READ pendingDesktopUpdateValue NOTIFY
                 pendingDesktopUpdateChanged)
  Q_PROPERTY(bool showDesktopUpdate READ showDesktopUpdate WRITE setShowDesktopUpdate NOTIFY
                 showDesktopUpdateChanged)
  Q_PROPERTY(QString lastDownloadedDesktopPath READ lastDownloadedDesktopPath NOTIFY
                 lastDownloadedDesktopPathChanged)
  // Progress of the installer download started last: true from its start until it is saved or has
  // failed; bytes received so far and bytes expected (0 while unknown).
  Q_PROPERTY(
      bool desktopDownloadActive READ desktopDownloadActive NOTIFY desktopDownloadProgressChanged)
  Q_PROPERTY(qint64 desktopDownloadReceived READ desktopDownloadReceived NOTIFY
                 desktopDownloadProgressChanged)
  Q_PROPERTY(qint64 desktopDownloadExpected READ desktopDownloadExpected NOTIFY
                 desktopDownloadProgressChanged)
  Q_PROPERTY(bool useNativeCodex READ useNativeCodex NOTIFY useNativeCodexChanged)
  Q_PROPERTY(QString nativeAuthStatus READ nativeAuthStatus NOTIFY nativeAuthStatusChanged)
  Q_PROPERTY(bool hasChatGPTAccount READ hasChatGPTAccount NOTIFY hasChatGPTAccountChanged)
  Q_PROPERTY(bool needsReconfigure READ needsReconfigure NOTIFY needsReconfigureChanged)
  Q_PROPERTY(bool modeChangedNeedsRestart READ modeChangedNeedsRestart NOTIFY
                 modeChangedNeedsRestartChanged)
  Q_PROPERTY(bool switchingCodexMode READ switchingCodexMode NOTIFY switchingCodexModeChanged)
  Q_PROPERTY(bool showBills READ showBills WRITE setShowBills NOTIFY showBillsChanged)
  Q_PROPERTY(bool showRecharge READ showRecharge WRITE setShowRecharge NOTIFY showRechargeChanged)

  Q_PROPERTY(bool hasValidPhone READ hasValidPhone NOTIFY accountChanged)
  Q_PROPERTY(bool isTrial READ isTrial CONSTANT)

 public:
  // The state with its initial values; touches no file, network or keychain. `platform` must
  // outlive the state object.
  LauncherViewModel(const LauncherSettings& settings, PlatformServices& platform,
                    QObject* parent = nullptr);
  ~LauncherViewModel() override;

  [[nodiscard]] const QStringList& gatewayModels() const { return gatewayModels_; }
  [[nodiscard]] const QString& account() const { return account_; }
  void setAccount(const QString& account);
  [[nodiscard]] const QString& password() const { return password_; }
  void setPassword(const QString& password);
  [[nodiscard]] bool loggedIn() const { return loggedIn_; }
  [[nodiscard]] std::optional<bool> accountExists() const { return accountExists_; }
  [[nodiscard]] bool checkingAccount() const { return checkingAccount_; }
  [[nodiscard]] const QString& status() const { return status_; }
  [[nodiscard]] double balanceCNY() const { return balanceCNY_; }
  [[nodiscard]] bool refreshingBalance() const { return refreshingBalance_; }
  [[nodiscard]] double todayCostCNY() const { return todayCostCNY_; }
  [[nodiscard]] double monthCostCNY() const { return monthCostCNY_; }
  [[nodiscard]] const std::vector<ModelItem>& models() const { return models_; }
  [[nodiscard]] const std::vector<UsageItem>& usageItems() const { return usageItems_; }
  [[nodiscard]] const QString& selectedModel() const { return selectedModel_; }
  void setSelectedModel(const QString& model);
  [[nodiscard]] const QString& selectedRouteID() const { return selectedRouteID_; }
  void setSelectedRouteID(const QString& routeID);
  [[nodiscard]] const QString& rechargeAmount() const { return rechargeAmount_; }
  void setRechargeAmount(const QString& amount);
  [[nodiscard]] const QString& rechargeMessage() const { return rechargeMessage_; }
  [[nodiscard]] const std::optional<QImage>& rechargeQRCode() const { return rechargeQRCode_; }
  [[nodiscard]] const QString& rechargeOrderNo() const { return rechargeOrderNo_; }
  [[nodiscard]] const QString& desktopStatus() const { return desktopStatus_; }
  [[nodiscard]] bool desktopInstalled() const { return desktopInstalled_; }
  [[nodiscard]] const std::optional<DesktopReleaseResponse>& pendingDesktopUpdate() const {
    return pendingDesktopUpdate_;
  }
  [[nodiscard]] bool showDesktopUpdate() const { return showDesktopUpdate_; }
  void setShowDesktopUpdate(bool show);
  [[nodiscard]] const QString& lastDownloadedDesktopPath() const {
    return lastDownloadedDesktopPath_;
  }
  [[nodiscard]] bool useNativeCodex() const { return useNativeCodex_; }
  [[nodiscard]] const QString& nativeAuthStatus() const { return nativeAuthStatus_; }
  [[nodiscard]] bool hasChatGPTAccount() const { return hasChatGPTAccount_; }
  [[nodiscard]] bool needsReconfigure() const { return needsReconfigure_; }
  [[nodiscard]] bool modeChangedNeedsRestart() const { return modeChangedNeedsRestart_; }
  [[nodiscard]] bool switchingCodexMode() const { return switchingCodexMode_; }
  [[nodiscard]] bool showBills() const { return showBills_; }
  void setShowBills(bool show);
  [[nodiscard]] bool showRecharge() const { return showRecharge_; }
  void setShowRecharge(bool show);

  [[nodiscard]] const QString& apiBaseURL() const { return apiBaseURL_; }
  [[nodiscard]] const std::optional<QString>& token() const { return token_; }
  [[nodiscard]] const std::optional<QString>& apiKey() const { return apiKey_; }
  [[nodiscard]] const std::optional<QString>& gatewayBaseURL() const { return gatewayBaseURL_; }
  [[nodiscard]] std::optional<qint64> currentGroupID() const { return currentGroupID_; }
  [[nodiscard]] const QString& lastCheckedAccount() const { return lastCheckedAccount_; }
  // The copy made at construction. It is const, which is what lets the properties read from it be
  // declared CONSTANT.
  [[nodiscard]] const LauncherSettings& settings() const { return settings_; }

  [[nodiscard]] bool hasValidPhone() const;
  [[nodiscard]] bool isTrial() const { return settings_.isTrial; }

  // The start-up work, in order, once: desktop check, Codex mode check, session restore and the
  // verification scenario. Each starts its own work and returns at once.
  Q_INVOKABLE void windowFirstShown();

  Q_INVOKABLE void checkAccountStatus(bool force);
  Q_INVOKABLE void submitAccount();
  Q_INVOKABLE void restoreSavedSession();
  Q_INVOKABLE void logout();
  Q_INVOKABLE void refresh();
  Q_INVOKABLE void refreshAll();

  // Routes, models and the gateway key.
  [[nodiscard]] std::optional<ModelItem> selectedModelItem() const;
  void selectFirstRouteIfNeeded();
  // Creates a gateway key in the given route group; `done` gets the key. Nothing happens without
  // a session; a refused key shows "Codex 配置失败，请联系作者" and `done` is not called.
  void createKey(std::optional<qint64> groupID, std::function<void(const QString&)> done = {});
  // Asks the gateway which models the key may use (15 s at most); `done` runs on the main thread
  // after the answer is applied, whatever it was.
  void fetchGatewayModels(const QString& key, std::function<void()> done);
  [[nodiscard]] QStringList trustedModelIDs() const;
  [[nodiscard]] QString resolvedModelForConfig() const;
  // The gateway's address: the one from the sign-in when known, else the service base URL.
  [[nodiscard]] QString effectiveGatewayBaseURL() const;

  // Quits Codex Desktop, the ChatGPT application and the old router, then the app-servers, on a
  // worker; `done` runs on the main thread (not at all when the state object has gone) with the
  // error that kept the applications from quitting, if any.
  void prepareCodexForConfigEdit(std::function<void(std::optional<ControlError>)> done);
  // Starts Codex Desktop with the launch environment; `done` (optional) runs on the main thread.
  void launchCodexApp(std::function<void(std::optional<ControlError>)> done = {});

  // Each entry point below takes the busy guard first and does nothing while another holds it.
  Q_INVOKABLE void launchPreferredCodex();
  void configureCodex(bool launchAfter);
  void applyCorvaneConfiguration(const QString& key, bool launchAfter);
  Q_INVOKABLE void switchToNativeCodex();
  void checkNativeAuthStatus();

  // Opens a payment order for `rechargeAmount` and shows its code (then polls it) or opens its
  // checkout page; the outcome arrives later in `rechargeMessage`.
  Q_INVOKABLE void recharge();
  // Polls the order's status every recharge poll interval, replacing any poll that runs, until it
  // is paid or failed, or until no session is left at a tick.
  void startRechargePolling(const QString& orderNo);
  // Whether a recharge status poll is running.
  [[nodiscard]] bool rechargePolling() const;
  // The time between two status polls, 5 s unless a test shortens it; used by the next start.
  void setRechargePollInterval(std::chrono::milliseconds interval);

  // The CFBundleShortVersionString of the first desktop candidate that exists; absent when
  // unknown. For the window: the version text, or null.
  [[nodiscard]] std::optional<QString> installedDesktopVersion() const;
  Q_INVOKABLE QVariant installedDesktopVersionValue() const;
  // Fetches the recommended release: an installer already in Downloads is named in the status
  // line, otherwise the release is offered in the update sheet.
  Q_INVOKABLE void checkDesktopUpdate();
  // Fetches the recommended release and downloads it with every check.
  Q_INVOKABLE void downloadDesktop();
  // Closes the update sheet and keeps the installed version.
  Q_INVOKABLE void skipDesktopUpdate();
  // Downloads the release from `url` (https only; in a trial build also http on loopback) when it
  // carries a valid digest, checks size and digest on a worker thread, saves it in Downloads and
  // opens it.
  void downloadVerifiedDesktopRelease(const DesktopReleaseResponse& release, const QUrl& url);
  // The release's installer when Downloads already holds it with the right digest. Reads the whole
  // file: call it off the main thread for large installers.
  [[nodiscard]] std::optional<QString> alreadyDownloadedInstaller(
      const DesktopReleaseResponse& release) const;

  [[nodiscard]] bool desktopDownloadActive() const { return desktopDownloadActive_; }
  [[nodiscard]] qint64 desktopDownloadReceived() const { return desktopDownloadReceived_; }
  [[nodiscard]] qint64 desktopDownloadExpected() const { return desktopDownloadExpected_; }

  // Replaces the status line; always later, through the event loop, even on the main thread.
  void setStatus(const QString& message);

  // Request builders on `apiBaseURL`. An invalid URL sends nothing and never completes.
  void getPublic(const QString& path, ServiceCompletion done);
  void get(const QString& path, const QString& token, ServiceCompletion done);
  void send(const QUrl& url, const QByteArray& method, const QJsonObject& body,
            const std::optional<QString>& token, ServiceCompletion done);

  // The HTTP plumbing, for a test's private certificate authority.
  [[nodiscard]] ServiceClient& serviceClient() { return client_; }

 signals:
  void gatewayModelsChanged();
  void accountChanged();
  void passwordChanged();
  void loggedInChanged();
  void accountExistsChanged();
  void checkingAccountChanged();
  void statusChanged();
  void balanceCNYChanged();
  void refreshingBalanceChanged();
  void todayCostCNYChanged();
  void monthCostCNYChanged();
  void modelsChanged();
  void usageItemsChanged();
  void selectedModelChanged();
  void selectedRouteIDChanged();
  void rechargeAmountChanged();
  void rechargeMessageChanged();
  void rechargeQRCodeChanged();
  void rechargeOrderNoChanged();
  void desktopStatusChanged();
  void desktopInstalledChanged();
  void pendingDesktopUpdateChanged();
  void showDesktopUpdateChanged();
  void lastDownloadedDesktopPathChanged();
  void useNativeCodexChanged();
  void nativeAuthStatusChanged();
  void hasChatGPTAccountChanged();
  void needsReconfigureChanged();
  void modeChangedNeedsRestartChanged();
  void switchingCodexModeChanged();
  void showBillsChanged();
  void showRechargeChanged();
  void desktopDownloadProgressChanged();

 private:
  // Tests put the state object into states that only long flows reach otherwise.
  friend struct LauncherViewModelTestAccess;

  // Assigns and notifies when the value changed.
  template <typename T>
  void assign(T& field, T value, void (LauncherViewModel::*changed)()) {
    if (field == value) return;
    field = std::move(value);
    emit(this->*changed)();
  }
  // Runs `apply` on the main thread later, unless the state object has gone by then.
  void post(std::function<void(LauncherViewModel&)> apply);

  void authenticate(const QString& path, int successStatus);
  void applySignIn(const LoginResponse& response);
  void finishRestore(const QString& phone, const QString& token);
  void applyUserSummary(const UserSummary& user);
  void applyUsage(const UsageResponse& usage);
  void applyCatalog(const ModelCatalogResponse& catalog);
  void setStatusNow(const QString& message);

  // Operations that later work fills in; until then they leave every field as it is.
  void checkDesktop();
  void checkCodexMode();
  void runIsolatedVerificationScenarioIfNeeded();

  [[nodiscard]] QVariant accountExistsValue() const;
  [[nodiscard]] QVariantList modelsValue() const;
  [[nodiscard]] QVariantList usageItemsValue() const;
  [[nodiscard]] QVariant rechargeQRCodeValue() const;
  [[nodiscard]] QVariant pendingDesktopUpdateValue() const;

  void finishSwitchToNativeCodex(BusyGuard::Shared busy);
  void recordVerificationScenario(const QString& record);
  // The busy guard of the Codex switch; null while another entry point holds it.
  [[nodiscard]] BusyGuard::Shared beginCodexWork();
  void enterGatewayMode(BusyGuard::Shared busy);
  void configureCodex(bool launchAfter, BusyGuard::Shared busy);
  void startSwitch(BusyGuard::Shared busy, const QString& key, bool launchAfter);
  void finishSwitch(const SwitchOutcome& outcome, BusyGuard::Shared busy);
  void rememberAdoption(const QString& manifest);
  // The account's gateway key; kept in the keychain beside the session token.
  void setApiKey(const std::optional<QString>& key);
  void restoreGatewayKey(const QString& phone);
  // The environment Codex Desktop starts with; the gateway's variables only in gateway mode.
  [[nodiscard]] QProcessEnvironment launchEnvironment(bool gatewayMode) const;
  QString helperPath_;  // the bundle's corvane-helper

  void showRechargeCode(const QString& codeURL, const QString& orderNo);
  void pollRechargeStatus(const QPointer<QTimer>& timer, const QString& orderNo);
  void finishRechargePoll(const QPointer<QTimer>& timer, const QString& message);
  // GET "/launcher/desktop-release" with the session; `use` gets a release that decoded from a
  // 200 answer, with the answer's body. Failures end in the status line.
  void fetchDesktopRelease(
      std::function<void(const QByteArray& body, const DesktopReleaseResponse& release)> use);
  void setDesktopDownloadProgress(bool active, qint64 received, qint64 expected);
  // The end of a download's transfer: failures end in the status line, a received body is checked
  // and saved on a worker thread.
  void finishDesktopDownload(quint64 serial, QNetworkReply& reply,
                             const DesktopReleaseResponse& release, const QUrl& url,
                             const QString& expectedDigest);
  void endDesktopDownload(quint64 serial, const QString& status);
  // Downloads in flight, their temporary files and the worker threads that check them; created on
  // first use, defined with the download.
  class DesktopWork;
  DesktopWork& desktopWork();
  std::shared_ptr<DesktopWork> desktopWork_;
  std::chrono::milliseconds rechargePollInterval_ = std::chrono::seconds(5);
  bool desktopDownloadActive_ = false;
  qint64 desktopDownloadReceived_ = 0;
  qint64 desktopDownloadExpected_ = 0;

  const LauncherSettings settings_;
  PlatformServices& platform_;
  SessionStore sessionStore_;
  ServiceClient client_;
  // Guards windowFirstShown(). Nothing sets it back to false, so the start-up work runs once in
  // the life of the object.
  bool started_ = false;

  // In declared order.
  QStringList gatewayModels_;
  bool codexSwitchingTemporarilyPaused_;
  QString account_;
  QString password_;
  bool loggedIn_ = false;
  std::optional<bool> accountExists_;
  bool checkingAccount_ = false;
  QString status_ = QStringLiteral("未连接");
  double balanceCNY_ = 0;
  bool refreshingBalance_ = false;
  double todayCostCNY_ = 0;
  double monthCostCNY_ = 0;
  std::vector<ModelItem> models_;
  std::vector<UsageItem> usageItems_;
  QString selectedModel_ = QStringLiteral("gpt-5.6-sol");
  QString selectedRouteID_;
  QString apiBaseURL_;
  QString rechargeAmount_ = QStringLiteral("100");
  QString rechargeMessage_;
  std::optional<QImage> rechargeQRCode_;
  QString rechargeOrderNo_;
  QString desktopStatus_ = QStringLiteral("检测中…");
  bool desktopInstalled_ = false;
  std::optional<DesktopReleaseResponse> pendingDesktopUpdate_;
  bool showDesktopUpdate_ = false;
  QString lastDownloadedDesktopPath_;
  bool useNativeCodex_ = false;
  QString nativeAuthStatus_ = QStringLiteral("正在检查账号登录状态…");
  bool hasChatGPTAccount_ = false;
  bool needsReconfigure_ = false;
  bool modeChangedNeedsRestart_ = false;
  bool switchingCodexMode_ = false;
  bool showBills_ = false;
  bool showRecharge_ = false;
  std::optional<QString> token_;
  std::optional<QString> apiKey_;
  std::optional<QString> gatewayBaseURL_;
  std::optional<qint64> currentGroupID_;
  std::unique_ptr<QTimer> rechargeTimer_;
  QString lastCheckedAccount_;
  QString nativeModePreferenceKey_ = QStringLiteral("CorvaneUseNativeMode");
  bool verificationScenarioStarted_ = false;
};

}  // namespace corvane::launcher
