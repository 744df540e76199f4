// The core's workflow objects as QML types of the window, so that components name what they take
// ("required property Billing billing"). They are made by the state object, never by QML.
#pragma once

#include <QtQml/qqml.h>

#include "codex/codex_switch.h"
#include "service/account_session.h"
#include "service/billing.h"
#include "service/desktop_installer.h"
#include "service/model_catalog.h"
#include "service/recharge_flow.h"
#include "service/record_list_model.h"
#include "service/status_line.h"

namespace corvane::launcher {

struct AccountSessionForeign {
  Q_GADGET
  QML_FOREIGN(corvane::launcher::AccountSession)
  QML_NAMED_ELEMENT(AccountSession)
  QML_UNCREATABLE("The state object makes the workflows.")
};

struct StatusLineForeign {
  Q_GADGET
  QML_FOREIGN(corvane::launcher::StatusLine)
  QML_NAMED_ELEMENT(StatusLine)
  QML_UNCREATABLE("The state object makes the workflows.")
};

struct BillingForeign {
  Q_GADGET
  QML_FOREIGN(corvane::launcher::Billing)
  QML_NAMED_ELEMENT(Billing)
  QML_UNCREATABLE("The state object makes the workflows.")
};

struct ModelCatalogForeign {
  Q_GADGET
  QML_FOREIGN(corvane::launcher::ModelCatalog)
  QML_NAMED_ELEMENT(ModelCatalog)
  QML_UNCREATABLE("The state object makes the workflows.")
};

struct CodexSwitchForeign {
  Q_GADGET
  QML_FOREIGN(corvane::launcher::CodexSwitch)
  QML_NAMED_ELEMENT(CodexSwitch)
  QML_UNCREATABLE("The state object makes the workflows.")
};

struct CodexFolderForeign {
  Q_GADGET
  QML_FOREIGN(corvane::launcher::CodexFolder)
  QML_NAMED_ELEMENT(CodexFolder)
  QML_UNCREATABLE("The state object makes the workflows.")
};

struct DesktopInstallerForeign {
  Q_GADGET
  QML_FOREIGN(corvane::launcher::DesktopInstaller)
  QML_NAMED_ELEMENT(DesktopInstaller)
  QML_UNCREATABLE("The state object makes the workflows.")
};

struct RechargeFlowForeign {
  Q_GADGET
  QML_FOREIGN(corvane::launcher::RechargeFlow)
  QML_NAMED_ELEMENT(RechargeFlow)
  QML_UNCREATABLE("The state object makes the workflows.")
};

// The workflows' lists of service records (Billing.usageItems, ModelCatalog.models).
struct RecordListModelForeign {
  Q_GADGET
  QML_FOREIGN(corvane::launcher::RecordListModel)
  QML_NAMED_ELEMENT(RecordListModel)
  QML_UNCREATABLE("Workflows own their lists.")
};

}  // namespace corvane::launcher
