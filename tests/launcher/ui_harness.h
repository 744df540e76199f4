// The launcher window's test bench: one devgateway for the process and fresh state objects wired
// to it, each with its own in-memory platform, Codex home and desktop bundle. Quick Tests and the
// screenshot tool reach it from QML as the singleton Harness of the module CorvaneTest.
#pragma once

#include <QObject>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariantMap>
#include <memory>
#include <vector>

#include "app/launcher_view_model.h"
#include "devgateway_server.h"
#include "memory_platform.h"

namespace corvane::launcher::test {

class UiHarness : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString baseURL READ baseURL CONSTANT)
  Q_PROPERTY(QString failure READ failure CONSTANT)

 public:
  explicit UiHarness(QObject* parent = nullptr);
  ~UiHarness() override;

  [[nodiscard]] QString baseURL() const { return gateway_.baseURL(); }
  [[nodiscard]] QString failure() const { return gateway_.failure(); }

  // A state object on devgateway. Options:
  //   trial: bool               a trial build
  //   desktopVersion: string    a Codex Desktop bundle with that CFBundleShortVersionString
  //                             ("" for a bundle without one); absent: no desktop installed
  //   codexCli: bool            no desktop application configured: Codex is the Codex CLI
  //   codexConfig, authJson     the Codex home's config.toml and auth.json
  //   rechargePollMs: int       the recharge poll interval
  //   trialPhone, trialPassword the demo account the build names
  // It lives until the harness goes, so that views bound to it never outlive it.
  Q_INVOKABLE corvane::launcher::LauncherViewModel* createViewModel(const QVariantMap& options);

  Q_INVOKABLE void seedAccount(const QVariantMap& account);
  Q_INVOKABLE void addFault(const QVariantMap& rule);
  Q_INVOKABLE void clearFaults();
  Q_INVOKABLE void clearRequests();
  // Requests received for `path` (the path without its query).
  Q_INVOKABLE int requestCount(const QString& path);
  // A plain call of devgateway: {"status": int, "body": the JSON answer or its text}.
  Q_INVOKABLE QVariantMap call(const QString& method, const QString& path,
                               const QVariant& body = {});
  // URLs the state object asked the system to open.
  Q_INVOKABLE QStringList openedURLs(corvane::launcher::LauncherViewModel* model) const;

  // States that only long flows reach otherwise.
  Q_INVOKABLE void setModeChangedNeedsRestart(corvane::launcher::LauncherViewModel* model,
                                              bool value);
  // Puts `text` on the status line as `kind` ("neutral", "progress", "success", "warning",
  // "error") now, as a workflow would.
  Q_INVOKABLE void showStatus(corvane::launcher::LauncherViewModel* model, const QString& kind,
                              const QString& text);

 private:
  struct Bench;
  DevGatewayServer gateway_;
  std::vector<std::unique_ptr<Bench>> benches_;
};

}  // namespace corvane::launcher::test
