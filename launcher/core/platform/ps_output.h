// Reading the output of `ps -Ao pid=,command=`, for systems whose process table is read with ps.
#pragma once

#include <QByteArrayView>
#include <QStringList>
#include <vector>

namespace corvane::launcher {

// The process ids of the app-server lines of `ps -Ao pid=,command=` output: lines that contain
// "app-server" and one of `executables`, in the order of the output. Output that is not UTF-8
// counts as empty.
[[nodiscard]] std::vector<qint32> appServerPIDsFromPsOutput(QByteArrayView output,
                                                            const QStringList& executables);

}  // namespace corvane::launcher
