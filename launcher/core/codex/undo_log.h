// The undo steps of a switch that changes several files of the Codex home: when a later step
// fails, what was changed is put back, newest first, so that the switch happens entirely or not
// at all. Each step also says what becomes of its backup: dropped once the switch is complete,
// and, where the undo does not consume it, once everything was put back.
#pragma once

#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "base/launcher_error.h"

namespace corvane::launcher {

struct UndoStep {
  // Puts the change back; the error when it could not.
  std::function<std::optional<LauncherError>()> undo;
  // Drops what the undo would have needed, once the switch is complete (commit).
  std::function<void()> discard = {};
  // Drops it after every step was undone without error; empty where the undo consumed it.
  std::function<void()> discardAfterUndo = {};
};

class UndoLog {
 public:
  UndoLog() = default;
  UndoLog(const UndoLog&) = delete;
  UndoLog& operator=(const UndoLog&) = delete;
  // A switch abandoned without a verdict (an early return) is undone too.
  ~UndoLog() { (void)undo(); }

  void push(UndoStep step) { steps_.push_back(std::move(step)); }

  // The switch is complete: nothing will be undone, and the backups go, newest first.
  void commit() {
    for (auto step = steps_.rbegin(); step != steps_.rend(); ++step)
      if (step->discard) step->discard();
    steps_.clear();
  }

  // Runs every undo newest first, all of them even when one fails; the first error. When none
  // failed the backups the undos left go; otherwise every backup stays for the user.
  std::optional<LauncherError> undo() {
    std::optional<LauncherError> first;
    std::vector<UndoStep> steps = std::exchange(steps_, {});
    for (auto step = steps.rbegin(); step != steps.rend(); ++step) {
      if (auto error = step->undo(); error && !first) first = std::move(error);
    }
    if (first) return first;
    for (auto step = steps.rbegin(); step != steps.rend(); ++step)
      if (step->discardAfterUndo) step->discardAfterUndo();
    return std::nullopt;
  }

 private:
  std::vector<UndoStep> steps_;
};

}  // namespace corvane::launcher
