// A state object wired to a devgateway on 127.0.0.1 with in-memory keychain and defaults.
#pragma once

#include <QTest>
#include <memory>

#include "app/launcher_view_model.h"
#include "devgateway_server.h"
#include "memory_platform.h"
#include "trusted_certificate.h"

namespace corvane::launcher::test {

struct ViewModelFixture {
  // A normal build reaches its service over https only: devgateway then serves https with a
  // certificate the process trusts. A trial build uses plain http on loopback.
  std::unique_ptr<TrustedLoopbackCertificate> certificate;
  DevGatewayServer gateway;
  MemoryPlatform platform;
  std::unique_ptr<LauncherViewModel> model;

  // Without settings: a trial build, whose loopback service and gateway on plain http are
  // accepted.
  ViewModelFixture() : ViewModelFixture(trialBuild()) {}
  explicit ViewModelFixture(LauncherSettings settings)
      : certificate(settings.isTrial ? nullptr : std::make_unique<TrustedLoopbackCertificate>()),
        gateway(certificate ? certificate->gatewayArguments() : QStringList()) {
    if (certificate && !certificate->failure().isEmpty())
      qWarning("no https for the service: %s", qPrintable(certificate->failure()));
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
      model->session().setAccount(typed);
      model->session().checkAccountStatus(false);
    }
  }

  // Waits (bounded) for the status line to read `text`.
  [[nodiscard]] bool waitForStatus(const QString& text, int ms = 10000) const {
    return QTest::qWaitFor([&] { return model->statusLine().text() == text; }, ms);
  }
};

inline QJsonObject seededAccount(const QString& phone, const QString& password) {
  return QJsonObject{{QStringLiteral("account"), phone}, {QStringLiteral("password"), password}};
}

}  // namespace corvane::launcher::test
