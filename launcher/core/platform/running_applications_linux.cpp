#include "running_applications_linux.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <algorithm>
#include <array>
#include <climits>
#include <memory>

#include "detached_process.h"
#include "login_session_linux.h"
#include "process_signal_linux.h"
#include "process_table_linux.h"

namespace corvane::launcher {
namespace {

const QString kMacOSMarker = QStringLiteral(".app/Contents/MacOS/");

// The interpreter named by the "#!" line of the script at `path`; empty for anything else.
QString interpreterOf(const QString& path) {
  QFile script(path);
  if (!script.open(QIODevice::ReadOnly)) return {};
  const QByteArray line = script.readLine(PATH_MAX + 2);
  if (!line.startsWith("#!")) return {};
  const QByteArray interpreter = line.mid(2).trimmed().split(' ').value(0).split('\t').value(0);
  return interpreter.isEmpty() ? QString() : normalisedPath(QFile::decodeName(interpreter));
}

// The paths that may place a process in a bundle, normalised: its executable and argv[0], and
// argv[1] only for a script started through its "#!" line (the kernel runs the interpreter with
// the script as argv[1]). An argument of any other program (a pager, an editor) never counts.
QStringList executablePaths(pid_t pid) {
  QStringList paths;
  const QString exe = processExecutable(pid);
  if (!exe.isEmpty()) paths.append(exe);
  const QStringList argv = processArguments(pid);
  const QString first = normalisedArgumentPath(pid, argv.value(0));
  if (!first.isEmpty()) paths.append(first);
  if (argv.size() >= 2) {
    const QString script = normalisedArgumentPath(pid, argv[1]);
    const QString interpreter = script.isEmpty() ? QString() : interpreterOf(script);
    if (!interpreter.isEmpty() && (interpreter == exe || interpreter == first)) {
      paths.append(script);
    }
  }
  return paths;
}

// The bundle whose application the process is, if any.
std::optional<QString> bundleOfProcess(pid_t pid) {
  for (const QString& path : executablePaths(pid)) {
    if (auto bundle = bundleOfExecutable(path)) return bundle;
  }
  return std::nullopt;
}

// Signals every listed process that is still the one listed, still runs from `bundle` and still
// in `session` (a process forked by the application may have started another program since);
// whether any signal was delivered.
bool signalAll(const QString& bundle, const LoginSession& session,
               const std::vector<ListedProcess>& processes, int signal) {
  const auto stillOurs = [&](pid_t pid) {
    return bundleOfProcess(pid) == bundle && inLoginSession(pid, session);
  };
  bool delivered = false;
  for (const ListedProcess& process : processes) {
    if (signalListedProcess(process, signal, stillOurs)) delivered = true;
  }
  return delivered;
}

std::optional<QString> nonEmptyString(const QVariantMap& info, const QString& key) {
  const auto found = info.constFind(key);
  if (found == info.constEnd() || found->typeId() != QMetaType::QString) return std::nullopt;
  QString value = found->toString();
  if (value.isEmpty()) return std::nullopt;
  return value;
}

// The bundle's folder name without ".app".
QString bundleName(const QString& bundlePath) {
  QString name = QFileInfo(bundlePath).fileName();
  if (name.endsWith(QStringLiteral(".app"))) name.chop(4);
  return name;
}

}  // namespace

std::optional<QString> bundleOfExecutable(const QString& executable) {
  const qsizetype marker = executable.lastIndexOf(kMacOSMarker);
  // The bundle folder needs a name in front of ".app".
  if (marker <= 0 || executable.at(marker - 1) == u'/') return std::nullopt;
  // Only a file inside Contents/MacOS, not the folder itself.
  if (executable.size() == marker + kMacOSMarker.size()) return std::nullopt;
  return executable.left(marker + 4);
}

std::vector<RunningApplication> LinuxRunningApplications::applications() const {
  struct Group {
    std::vector<ListedProcess> processes;
    quint64 firstStart = 0;
    pid_t firstPid = 0;
  };
  QMap<QString, Group> groups;
  const LoginSession session = currentLoginSession();

  for (const pid_t pid : processIDs()) {
    const std::optional<QString> bundle = bundleOfProcess(pid);
    if (!bundle || !inLoginSession(pid, session)) continue;
    auto listed = listProcess(pid);
    if (!listed) continue;  // gone meanwhile
    Group& group = groups[*bundle];
    if (group.processes.empty() ||
        std::pair(listed->startTime, pid) < std::pair(group.firstStart, group.firstPid)) {
      group.firstStart = listed->startTime;
      group.firstPid = pid;
    }
    group.processes.push_back(std::move(*listed));
  }

  std::vector<std::pair<QString, Group>> ordered;
  for (auto it = groups.cbegin(); it != groups.cend(); ++it)
    ordered.emplace_back(it.key(), it.value());
  std::ranges::sort(ordered, {}, [](const auto& item) {
    return std::pair(item.second.firstStart, item.second.firstPid);
  });

  std::vector<RunningApplication> applications;
  for (const auto& [bundle, group] : ordered) {
    const QVariantMap info =
        propertyLists_.readDictionary(bundle + QStringLiteral("/Contents/Info.plist"))
            .value_or(QVariantMap{});
    RunningApplication application;
    application.bundlePath = bundle;
    application.localizedName =
        nonEmptyString(info, QStringLiteral("CFBundleName")).value_or(bundleName(bundle));
    application.bundleIdentifier = nonEmptyString(info, QStringLiteral("CFBundleIdentifier"));
    application.terminate = [bundle = bundle, session, processes = group.processes] {
      return signalAll(bundle, session, processes, SIGTERM);
    };
    application.forceTerminate = [bundle = bundle, session, processes = group.processes] {
      signalAll(bundle, session, processes, SIGKILL);
    };
    applications.push_back(std::move(application));
  }
  return applications;
}

void LinuxRunningApplications::openApplication(const QString& bundlePath,
                                               const QProcessEnvironment& environment,
                                               OpenDone done) {
  const QString bundle = QDir::cleanPath(bundlePath);
  const QVariantMap info =
      propertyLists_.readDictionary(bundle + QStringLiteral("/Contents/Info.plist"))
          .value_or(QVariantMap{});
  QString executable =
      nonEmptyString(info, QStringLiteral("CFBundleExecutable")).value_or(QString());
  if (executable.isEmpty() || executable.contains(u'/')) executable = bundleName(bundle);
  done(startDetachedProcess(bundle + QStringLiteral("/Contents/MacOS/") + executable, environment));
}

}  // namespace corvane::launcher
