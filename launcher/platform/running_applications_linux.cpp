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

namespace corvane::launcher {
namespace {

const QString kMacOSMarker = QStringLiteral(".app/Contents/MacOS/");

// A process as listed: the start time tells it apart from a later one with the same id.
struct ListedProcess {
  pid_t pid = 0;
  quint64 startTime = 0;
};

// The whole content of a small /proc file; empty when it cannot be read.
QByteArray readProcFile(const QByteArray& path) {
  QByteArray content;
  const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return content;
  std::array<char, 4096> buffer;
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n <= 0) break;
    content.append(buffer.data(), n);
  }
  ::close(fd);
  return content;
}

QString readLink(const QByteArray& path) {
  std::array<char, PATH_MAX> buffer;
  const ssize_t n = ::readlink(path.constData(), buffer.data(), buffer.size());
  if (n <= 0 || static_cast<size_t>(n) >= buffer.size()) return {};
  return QFile::decodeName(QByteArray(buffer.data(), n));
}

QByteArray procPath(pid_t pid, const char* entry) {
  return "/proc/" + QByteArray::number(pid) + '/' + entry;
}

// Field 22 of /proc/<pid>/stat, in clock ticks since boot; absent for a process that has gone.
std::optional<quint64> startTime(pid_t pid) {
  const QByteArray stat = readProcFile(procPath(pid, "stat"));
  // The command name in parentheses may hold spaces; the fields after it start at field 3.
  const qsizetype close = stat.lastIndexOf(')');
  if (close < 0) return std::nullopt;
  const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
  constexpr int kStartTimeIndex = 22 - 3;
  if (fields.size() <= kStartTimeIndex) return std::nullopt;
  bool ok = false;
  const quint64 ticks = fields[kStartTimeIndex].toULongLong(&ok);
  return ok ? std::optional(ticks) : std::nullopt;
}

// The paths that may place a process in a bundle: its executable, argv[0] and argv[1], made
// absolute against its working folder.
QStringList executablePaths(pid_t pid) {
  QStringList paths;
  QString exe = readLink(procPath(pid, "exe"));
  if (exe.endsWith(QStringLiteral(" (deleted)"))) exe.chop(10);
  if (!exe.isEmpty()) paths.append(exe);

  const QList<QByteArray> argv = readProcFile(procPath(pid, "cmdline")).split('\0');
  QString cwd;
  for (qsizetype i = 0; i < std::min<qsizetype>(argv.size(), 2); ++i) {
    QString argument = QFile::decodeName(argv[i]);
    if (argument.isEmpty()) continue;
    if (!argument.startsWith(u'/')) {
      if (!argument.contains(u'/')) continue;  // a bare name found through PATH
      if (cwd.isEmpty()) cwd = readLink(procPath(pid, "cwd"));
      if (cwd.isEmpty()) continue;
      argument = cwd + u'/' + argument;
    }
    paths.append(QDir::cleanPath(argument));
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

// Signals every listed process that is still the one listed and still runs from `bundle` (a
// process forked by the application may have started another program since); whether any
// signal was delivered.
bool signalAll(const QString& bundle, const std::vector<ListedProcess>& processes, int signal) {
  bool delivered = false;
  for (const ListedProcess& process : processes) {
    if (startTime(process.pid) != process.startTime || bundleOfProcess(process.pid) != bundle)
      continue;
    if (::kill(process.pid, signal) == 0) delivered = true;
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

  const std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), ::closedir);
  if (!proc) return {};
  while (const dirent* entry = ::readdir(proc.get())) {
    bool numeric = false;
    const pid_t pid = QByteArray(entry->d_name).toInt(&numeric);
    if (!numeric || pid <= 0) continue;
    const std::optional<QString> bundle = bundleOfProcess(pid);
    if (!bundle) continue;
    const auto started = startTime(pid);
    if (!started) continue;  // gone meanwhile
    Group& group = groups[*bundle];
    if (group.processes.empty() ||
        std::pair(*started, pid) < std::pair(group.firstStart, group.firstPid)) {
      group.firstStart = *started;
      group.firstPid = pid;
    }
    group.processes.push_back({pid, *started});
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
    application.terminate = [bundle = bundle, processes = group.processes] {
      return signalAll(bundle, processes, SIGTERM);
    };
    application.forceTerminate = [bundle = bundle, processes = group.processes] {
      signalAll(bundle, processes, SIGKILL);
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
