// The state object on a real Codex home for tests of the Codex switch: devgateway on 127.0.0.1
// for the account and the key, the real corvane-helper (or a stand-in that fails chosen
// commands), and a stand-in Codex Desktop bundle that records the environment it started with.
#pragma once

#include <QJsonArray>
#include <QSignalSpy>
#include <QTest>
#include <memory>

#include "app/launcher_view_model.h"
#include "codex_app_server.h"
#include "codex_home.h"
#include "devgateway_server.h"
#include "memory_platform.h"
#include "stand_in_desktop.h"
#include "test_dir.h"

namespace corvane::launcher::test {

inline const QString kPhone = QStringLiteral("13800138000");

// What Codex itself shows of the recorded conversation (an `exec` one, so listed with that
// source kind): its provider when listed, and whether it resumes. Empty when Codex is missing.
struct CodexView {
  QString provider;
  bool resumes = false;
  QString failure;
};

inline std::optional<CodexView> codexView(const QString& home) {
  if (nativeCodexBinary().isEmpty()) return std::nullopt;
  CodexAppServer codex(nativeCodexBinary(), home);
  CodexView view;
  if (!codex.isRunning()) {
    view.failure = codex.failure();
    return view;
  }
  const auto listed =
      codex.listedProviders({{QStringLiteral("sourceKinds"), QJsonArray{QStringLiteral("exec")}}});
  if (!listed) {
    view.failure = codex.failure();
    return view;
  }
  view.provider = listed->value(kRecordedSessionID);
  view.resumes =
      codex
          .call(QStringLiteral("thread/resume"), {{QStringLiteral("threadId"), kRecordedSessionID}})
          .has_value();
  if (!view.resumes) view.failure = codex.failure();
  return view;
}

struct ControlFixture {
  StandInFolder standIns;
  TestDir homeDir;
  DevGatewayServer gateway;
  MemoryPlatform platform;
  CodexHomeFiles home{homeDir.filePath(QStringLiteral("codex"))};
  QString desktop;
  std::unique_ptr<LauncherViewModel> model;
  QStringList statuses;

  StandInOptions desktopOptions;

  explicit ControlFixture(bool desktopPresent = true, const QString& helper = kRealHelper,
                          StandInOptions options = {})
      : desktopOptions(std::move(options)) {
    desktop = desktopPresent ? standIns.createApp(QStringLiteral("Applications"), desktopOptions)
                             : standIns.path() + QStringLiteral("/Applications/Codex.app");
    platform.services.runningApplications =
        std::make_shared<ScopedRunningApplications>(standIns.path());
    LauncherSettings settings;
    settings.serverBaseURL = gateway.baseURL();
    settings.isTrial = true;  // the loopback gateway on plain http is accepted
    settings.enableCorvaneSwitching = true;
    settings.configuredCodexHome = home.path;
    settings.configuredDesktopApp = desktop;
    model = std::make_unique<LauncherViewModel>(settings, platform.services);
    model->codexSwitch().useHelper(helper);
    QObject::connect(&model->statusLine(), &StatusLine::changed, model.get(),
                     [this] { statuses.append(model->statusLine().text()); });
  }

  // Seeds the account on the gateway and signs in with it.
  [[nodiscard]] bool signIn(const QString& phone = kPhone) {
    gateway.seedAccount({{QStringLiteral("account"), phone},
                         {QStringLiteral("password"), QStringLiteral("secret1")}});
    model->session().setAccount(phone);
    model->session().checkAccountStatus(false);
    if (!QTest::qWaitFor([&] { return model->session().accountExists().has_value(); }, 10000))
      return false;
    model->session().setPassword(QStringLiteral("secret1"));
    model->session().submitAccount();
    return QTest::qWaitFor([&] { return model->session().loggedIn(); }, 10000);
  }

  // Starts the stand-in desktop as the workspace would, and waits for it to run.
  [[nodiscard]] bool startDesktop() const {
    if (StandInFolder::start(desktop, desktopOptions)) return false;
    const bool started = StandInFolder::waitForStart(desktop);
    StandInFolder::forgetEnvironment(desktop);
    return started;
  }

  // Waits (bounded) until the status line has read `text` at some point.
  [[nodiscard]] bool sawStatus(const QString& text, int ms = 10000) const {
    return QTest::qWaitFor([&] { return statuses.contains(text); }, ms);
  }

  // Waits for the busy flag to drop after an action (bounded).
  [[nodiscard]] bool settle(int ms = 60000) const {
    return QTest::qWaitFor([&] { return !model->codexSwitch().switchingCodexMode(); }, ms);
  }
};

}  // namespace corvane::launcher::test
