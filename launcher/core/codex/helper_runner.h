// Running the bundled corvane-helper: no shell, output and errors merged, drained while it runs.
#pragma once

#include <QMap>
#include <QString>
#include <QStringList>
#include <expected>

#include "base/launcher_error.h"

namespace corvane::launcher {

// One run of the helper: its arguments, and variables added to the inherited environment (the
// keys travel there, never on the command line).
struct HelperCall {
  QStringList arguments;
  QMap<QString, QString> environment;
};

// Runs the helper at `helperPath` and blocks until it exits. Success (status 0) gives the merged
// output unchanged; any other status gives an error of domain "Corvane.Helper" whose code is the
// status and whose message is the trimmed output with the keys of `call` replaced by "***", or
// "Corvane 切换组件执行失败" when that is blank. A missing helper is code 1 "客户端缺少 Corvane
// 切换组件，请重新下载最新版客户端。" and starts nothing; a helper that cannot be started gives the
// system's description. Any thread.
[[nodiscard]] std::expected<QString, LauncherError> runCorvaneHelper(const QString& helperPath,
                                                                     const HelperCall& call);

}  // namespace corvane::launcher
