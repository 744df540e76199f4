// An error of the launcher's Codex control: a domain ("Corvane.Helper", "Corvane.ModeSwitch",
// "Corvane.Launch"), an integer code and the text shown to the user.
#pragma once

#include <QString>

namespace corvane::launcher {

struct ControlError {
  QString domain;
  int code = 0;
  QString message;

  friend bool operator==(const ControlError&, const ControlError&) = default;
};

}  // namespace corvane::launcher
