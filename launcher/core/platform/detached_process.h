// Starting a program that the launcher does not watch afterwards.
#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <optional>

#include "base/launcher_error.h"

namespace corvane::launcher {

// Starts `program` with `arguments` (argv[0] is `program`) in a session of its own (it is not a
// child of the launcher, so nothing has to reap it). Its environment is exactly `environment`,
// standard output and standard error go to /dev/null, standard input is inherited, and every signal
// starts with its default action. Returns the error ("Corvane.Launch", 2, the system's
// description: strerror text) when the program could not be started, including when it cannot be
// executed. With `workingFolder` the program starts there; a folder it cannot enter is such an
// error.
[[nodiscard]] std::optional<LauncherError> startDetachedProcess(
    const QString& program, const QProcessEnvironment& environment,
    const QStringList& arguments = {}, const QString& workingFolder = {});

}  // namespace corvane::launcher
