// The core's workflow objects as QML types of the window, so that components name what they take
// ("required property Billing billing"). They are made by the state object, never by QML.
#pragma once

#include <QtQml/qqml.h>

#include "service/billing.h"

namespace corvane::launcher {

struct BillingForeign {
  Q_GADGET
  QML_FOREIGN(corvane::launcher::Billing)
  QML_NAMED_ELEMENT(Billing)
  QML_UNCREATABLE("The state object makes the workflows.")
};

}  // namespace corvane::launcher
