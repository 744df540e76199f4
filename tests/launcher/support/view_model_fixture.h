// A state object wired to a devgateway on 127.0.0.1 with in-memory keychain and defaults.
#pragma once

#include <QTest>
#include <memory>

#include "devgateway_server.h"
#include "memory_platform.h"
#include "service/launcher_view_model.h"

namespace corvane::launcher::test {

struct ViewModelFixture {
  DevGatewayServer gateway;
  MemoryPlatform platform;
  std::unique_ptr<LauncherViewModel> model;

  // Without settings: a trial build, whose loopback gateway on plain http is accepted.
  ViewModelFixture() : ViewModelFixture(trialBuild()) {}
  explicit ViewModelFixture(LauncherSettings settings) {
    if (settings.serverBaseURL.isEmpty()) settings.serverBaseURL = gateway.baseURL();
    model = std::make_unique<LauncherViewModel>(settings, platform.services);
  }

  static LauncherSettings trialBuild() {
    LauncherSettings settings;
    settings.isTrial = true;
    return settings;
  }

  // Types the number as a user would, one character at a time, as the phone field does.
  void typePhone(const QString& phone) const {
    QString typed;
    for (const QChar c : phone) {
      typed += c;
      model->setAccount(typed);
      model->checkAccountStatus(false);
    }
  }

  // Waits (bounded) for the status line to read `text`.
  [[nodiscard]] bool waitForStatus(const QString& text, int ms = 10000) const {
    return QTest::qWaitFor([&] { return model->status() == text; }, ms);
  }
};

inline QJsonObject seededAccount(const QString& phone, const QString& password) {
  return QJsonObject{{QStringLiteral("account"), phone}, {QStringLiteral("password"), password}};
}

}  // namespace corvane::launcher::test
