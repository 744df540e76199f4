#include "terminal/terminal_workflows.h"

#include <csignal>
#include <cstdio>

#include <QEventLoop>
#include <QTimer>

#include "platform/downloads_folder_standard.h"
#include "platform/keychain_qtkeychain.h"
#include "platform/running_applications_linux.h"
#include "platform/user_defaults_settings.h"
#include "platform/workspace.h"
#include "service/session_store.h"

namespace corvane::launcher {
namespace {

volatile std::sig_atomic_t ctrlC = 0;

void onInterrupt(int) {
  ctrlC = 1;
}

// Ctrl-C asks the running command to stop; it ends the program only where a command allows it.
void catchInterrupt() {
  struct sigaction action {};
  action.sa_handler = onInterrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
}

// A terminal has no browser of its own: the address is printed for the user to open.
class PrintingWorkspace final : public Workspace {
 public:
  bool openURL(const QUrl& url) override {
    std::fprintf(stderr, "请在浏览器中打开：%s\n", qUtf8Printable(url.toString()));
    return true;
  }
  bool openFile(const QString& path) override {
    std::fprintf(stderr, "请打开文件：%s\n", qUtf8Printable(path));
    return true;
  }
};

}  // namespace

PlatformServices makeTerminalPlatformServices() {
  PlatformServices services;
  services.propertyLists = makePropertyListReader();
  services.userDefaults = std::make_unique<SettingsUserDefaults>();
  services.keychain = std::make_unique<KeychainWithFile>(std::make_unique<QtKeychain>(),
                                                         TokenFile(TokenFile::standardPath()),
                                                         KeychainWithFile::Writes::FileWhenRefused);
  services.workspace = std::make_unique<PrintingWorkspace>();
  services.downloadsFolder = std::make_unique<StandardDownloadsFolder>();
  services.runningApplications = std::make_shared<LinuxRunningApplications>();
  return services;
}

TerminalWorkflows::TerminalWorkflows(const LauncherSettings& settings,
                                     QProcessEnvironment userEnvironment)
    : settings_(settings),
      userEnvironment_(std::move(userEnvironment)),
      platform_(makeTerminalPlatformServices()),
      keychain_(static_cast<KeychainWithFile*>(platform_.keychain.get())),
      api(settings_.serverBaseURL, settings_.isTrial),
      session(api, status, platform_, settings_.isTrial),
      catalog(api.client(), status, session),
      billing(api, status, session, catalog),
      recharges(api, session, billing, platform_, settings_.isTrial),
      codex(settings_, platform_, session, catalog, status) {
  catchInterrupt();
  // Codex Desktop cannot start without a display: a switch configures it and starts nothing.
  if (!settings_.codexIsCli()) codex.setStartsCodex(false);
  QObject::connect(&session, &AccountSession::userArrived, &billing, &Billing::applyUserSummary);
}

bool TerminalWorkflows::interrupted() {
  return ctrlC != 0;
}

bool TerminalWorkflows::runUntil(const std::function<bool()>& finished, bool interruptible) {
  const auto stop = [&] { return finished() || (interruptible && interrupted()); };
  if (!stop()) {
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
      if (stop()) loop.quit();
    });
    check.start(20);
    loop.exec();
  }
  return finished();
}

void TerminalWorkflows::settleKeychain() {
  bool settled = false;
  keychain_->whenSettled([&settled] { settled = true; });
  runUntil([&settled] { return settled; }, false);
}

QString TerminalWorkflows::tokenFileFailure() const {
  return keychain_->file().failure();
}

QStringList TerminalWorkflows::remainingSecrets() const {
  return keychain_->remains();
}

bool TerminalWorkflows::tokenInFile(const QString& phone) const {
  return keychain_->inFile(QString::fromLatin1(SessionStore::kKeychainService), phone);
}

std::optional<QString> TerminalWorkflows::restoreSession() {
  const QString notSignedIn = QStringLiteral("未登录，请先运行 corvane login");
  SessionStore store(*platform_.keychain, *platform_.userDefaults);
  const auto phone = store.savedAccount();
  if (!phone) return notSignedIn;
  // Without a stored token the session's restore would only check the number: say so here.
  std::optional<std::optional<QString>> stored;
  store.loadToken(*phone, [&stored](std::optional<QString> token) { stored = std::move(token); });
  runUntil([&stored] { return stored.has_value(); }, false);
  if (!*stored) return notSignedIn;
  // With the token read here: a second read could come back empty and end with no status.
  session.restoreWithToken(*phone, **stored);
  const bool ended = runUntil([this] {
    return session.loggedIn() || status.kind() == StatusKind::Error ||
           status.kind() == StatusKind::Warning;
  });
  // The gateway key is read from the keychain after the sign-in.
  settleKeychain();
  if (!ended) return kCancelled;
  if (!session.loggedIn()) return status.text();
  return std::nullopt;
}

}  // namespace corvane::launcher
