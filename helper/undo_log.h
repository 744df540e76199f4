// The undo steps of an edit that changes several files: when a later step fails, the files
// already changed are put back, newest first, so that the edit happens entirely or not at all.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "failure.h"

namespace corvane {

class UndoLog {
 public:
  UndoLog() = default;
  UndoLog(const UndoLog&) = delete;
  UndoLog& operator=(const UndoLog&) = delete;
  // An edit abandoned without a verdict (an early return) is undone too.
  ~UndoLog() { (void)undo(); }

  void push(std::function<Status()> step) { steps_.push_back(std::move(step)); }

  // The edit is complete: nothing will be undone.
  void commit() { steps_.clear(); }

  // Runs every step newest first, all of them even when one fails; the first failure is returned.
  Status undo() {
    Status first;
    while (!steps_.empty()) {
      auto step = std::move(steps_.back());
      steps_.pop_back();
      if (auto done = step(); !done && first) first = std::move(done);
    }
    return first;
  }

  // `failure` after undoing; when the undo fails too, a failure that says so, the undo's cause
  // beneath it.
  std::unexpected<Failure> fail_after_undo(Failure failure) {
    if (auto undone = undo(); !undone) {
      return fail(
          std::move(undone.error()).wrapped(failure.message() + "，且自动恢复原文件也失败"));
    }
    return fail(std::move(failure));
  }

 private:
  std::vector<std::function<Status()>> steps_;
};

}  // namespace corvane
