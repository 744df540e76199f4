// Running the bundled corvane-helper: no shell, output and errors merged, drained while it runs.
#pragma once

#include <QMap>
#include <QString>
#include <QStringList>
#include <chrono>
#include <expected>

#include "base/launcher_error.h"

namespace corvane::launcher {

// How long a run may take before it is stopped (the helper is safe to stop at any point: what a
// stopped run changed is taken back by its next run, or by restore for the history). The
// configuration commands edit a few small files and may ask the Codex CLI for its models; the
// history commands read and rewrite every conversation.
inline constexpr std::chrono::seconds kConfigHelperLimit{120};
inline constexpr std::chrono::seconds kHistoryHelperLimit{900};

// One run of the helper: its arguments, variables added to the inherited environment (the keys
// travel there, never on the command line), and its time limit.
struct HelperCall {
  QStringList arguments;
  QMap<QString, QString> environment;
  std::chrono::milliseconds limit = kConfigHelperLimit;
};

// Runs the helper at `helperPath` and blocks until it exits. Success (status 0) gives the merged
// output unchanged; any other status gives an error of domain "Corvane.Helper" whose code is the
// status and whose message is the trimmed output with the keys of `call` replaced by "***", or
// "Corvane 切换组件执行失败" when that is blank. A missing helper is code 1 "客户端缺少 Corvane
// 切换组件，请重新下载最新版客户端。" and starts nothing; a helper that cannot be started gives the
// system's description. A run still going at its limit is killed with everything it started and
// gives code `kHelperTimedOut`. Any thread.
inline constexpr int kHelperTimedOut = -2;

[[nodiscard]] std::expected<QString, LauncherError> runCorvaneHelper(const QString& helperPath,
                                                                     const HelperCall& call);

}  // namespace corvane::launcher
