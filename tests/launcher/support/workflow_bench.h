// The account workflows on their own, without the window's state object: the service on a
// devgateway on 127.0.0.1, in-memory keychain and defaults, and one status line.
#pragma once

#include <QTest>

#include "devgateway_server.h"
#include "memory_platform.h"
#include "service/account_session.h"
#include "service/billing.h"
#include "service/model_catalog.h"
#include "service/service_api.h"
#include "service/status_line.h"

namespace corvane::launcher::test {

struct WorkflowBench {
  DevGatewayServer gateway;
  MemoryPlatform platform;
  ServiceApi api{gateway.baseURL(), /*isTrial=*/true};
  StatusLine status;
  // A trial build: devgateway names its own plain-http loopback address as the gateway.
  AccountSession session{api, status, platform.services, /*isTrial=*/true};
  ModelCatalog catalog{api.client(), status, session};
  Billing billing{api, status, session, catalog};

  // Seeds the account on the gateway and signs in with it through the session alone.
  [[nodiscard]] bool signIn(const QString& phone, QJsonObject account = {}) {
    account.insert(QStringLiteral("account"), phone);
    account.insert(QStringLiteral("password"), QStringLiteral("secret1"));
    gateway.seedAccount(account);
    session.setAccount(phone);
    session.checkAccountStatus(true);
    if (!QTest::qWaitFor([&] { return session.accountExists().has_value(); }, 10000)) return false;
    session.setPassword(QStringLiteral("secret1"));
    session.submitAccount();
    return QTest::qWaitFor([&] { return session.loggedIn(); }, 10000);
  }
};

}  // namespace corvane::launcher::test
