#include "stand_in_desktop.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <QThread>
#include <memory>

#include "platform/detached_process.h"

namespace corvane::launcher::test {
namespace {

// Single quotes keep the shell from splitting or expanding a path: /tmp/a b stays one word.
QString quoted(const QString& text) {
  // Test folders never hold a quote; a path with one would break the script.
  Q_ASSERT(!text.contains(u'\''));
  return u'\'' + text + u'\'';
}

QString environmentFile(const QString& bundle) {
  return bundle + QStringLiteral(".environment");
}

bool writeFile(const QString& path, const QByteArray& content, bool executable) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  if (file.write(content) != content.size()) return false;
  // Closing flushes the content before the file becomes executable; Linux can also refuse to
  // execute a file that is still open for writing.
  file.close();
  if (executable) {
    return file.setPermissions(file.permissions() | QFileDevice::ExeOwner | QFileDevice::ExeGroup |
                               QFileDevice::ExeOther);
  }
  return true;
}

// An option without a value leaves its key out altogether, so a test can describe a bundle that
// lacks, say, an identifier.
QByteArray infoPlist(const StandInOptions& options) {
  QString entries;
  const auto add = [&](const QString& key, const std::optional<QString>& value) {
    if (!value) return;
    entries += QStringLiteral("  <key>%1</key>\n  <string>%2</string>\n")
                   .arg(key.toHtmlEscaped(), value->toHtmlEscaped());
  };
  add(QStringLiteral("CFBundleName"), options.displayName);
  add(QStringLiteral("CFBundleIdentifier"), options.identifier);
  add(QStringLiteral("CFBundleExecutable"), options.executableName);
  return QStringLiteral(
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
             "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
             "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
             "<plist version=\"1.0\">\n<dict>\n%1</dict>\n</plist>\n")
      .arg(entries)
      .toUtf8();
}

// The record is made with env -0, so values may contain line breaks, and is renamed into place, so
// a reader never sees it half written.
QByteArray script(const QString& bundle, const StandInOptions& options) {
  const QString record = environmentFile(bundle);
  QString text = QStringLiteral("#!%1\n").arg(options.interpreter);
  text += QStringLiteral("# A stand-in desktop application.\n");
  if (options.startsAppServer) {
    // Opened for reading and writing, the FIFO never reaches its end: the app-server waits on
    // its input instead of quitting at once.
    text += QStringLiteral("%1 app-server <>%2 >/dev/null 2>&1 &\n")
                .arg(quoted(bundle + QStringLiteral("/Contents/Resources/codex")),
                     quoted(bundle + QStringLiteral("/Contents/Resources/app-server.stdin")));
  }
  // The forked subshell keeps the script's command line, so processesRunning() counts it under the
  // script's path too.
  if (options.forksHelper) text += QStringLiteral("( while :; do sleep 1; done ) &\n");
  // Set after the background processes are started, so those do not inherit the ignored signal and
  // still end on SIGTERM.
  if (options.ignoresTerminate) text += QStringLiteral("trap '' TERM\n");
  // Recorded last: once the record is there, the script behaves as configured.
  text += QStringLiteral("env -0 > %1 && mv %1 %2\n")
              .arg(quoted(record + QStringLiteral(".part")), quoted(record));
  // Keeps the script alive until it is signalled. The sleeps are short, so one left behind by a
  // killed script ends within a second.
  text += QStringLiteral("while :; do sleep 1; done\n");
  return text.toUtf8();
}

// argv[0], argv[1] and the executable of a process.
struct ProcessPaths {
  // For a script this is the interpreter; the script's own path is then found among the arguments.
  QString executable;
  QStringList arguments;
};

// A process that has ended meanwhile gives empty paths, not an error. The command line ends in a
// NUL, so the split adds an empty last argument, which matches no path inside a folder.
ProcessPaths pathsOf(pid_t pid) {
  ProcessPaths paths;
  const QByteArray dir = "/proc/" + QByteArray::number(pid);
  paths.executable = QFile::symLinkTarget(QFile::decodeName(dir + "/exe"));
  QFile cmdline(QFile::decodeName(dir + "/cmdline"));
  if (cmdline.open(QIODevice::ReadOnly)) {
    for (const QByteArray& argument : cmdline.readAll().split('\0'))
      paths.arguments.append(QFile::decodeName(argument));
  }
  return paths;
}

std::vector<pid_t> allProcesses() {
  std::vector<pid_t> pids;
  const std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), ::closedir);
  if (!proc) return pids;
  while (const dirent* entry = ::readdir(proc.get())) {
    bool numeric = false;
    const pid_t pid = QByteArray(entry->d_name).toInt(&numeric);
    // Names such as "self" are not numbers and drop out. Leaving out the test's own process keeps
    // killAll() from ending the test.
    if (numeric && pid > 0 && pid != ::getpid()) pids.push_back(pid);
  }
  return pids;
}

}  // namespace

QString nativeCodexBinary() {
  const QString path = QStringLiteral(CORVANE_CODEX_NATIVE_CLI);
  return QFileInfo(path).isExecutable() ? path : QString();
}

StandInFolder::StandInFolder() = default;

// Processes must go before dir_ is destroyed, since they could still write into the folder while
// it is being removed.
StandInFolder::~StandInFolder() {
  killAll();
  if (QTest::currentTestFailed()) {
    dir_.setAutoRemove(false);
    qWarning("kept the stand-in folder %s", qPrintable(dir_.path()));
  }
}

// Returns the bundle's path, or an empty string as soon as a step fails; what was created by then
// stays. Folder "Apps" and name "Codex" give Apps/Codex.app under the temporary folder.
QString StandInFolder::createApp(const QString& folder, const StandInOptions& options) {
  const QString bundle = dir_.path() + u'/' + folder + u'/' + options.name + QStringLiteral(".app");
  if (!QDir().mkpath(bundle + QStringLiteral("/Contents/MacOS")) ||
      !QDir().mkpath(bundle + QStringLiteral("/Contents/Resources")))
    return {};
  if (options.writeInfoPlist &&
      !writeFile(bundle + QStringLiteral("/Contents/Info.plist"), infoPlist(options), false))
    return {};
  if (options.hasExecutable &&
      !writeFile(executableOf(bundle, options), script(bundle, options), true))
    return {};
  if (options.startsAppServer) {
    const QString codex = nativeCodexBinary();
    if (codex.isEmpty()) return {};
    const QByteArray target =
        QFile::encodeName(bundle + QStringLiteral("/Contents/Resources/codex"));
    // A hard link shows in /proc under the bundle's path; across file systems a symbolic link
    // still shows so in ps.
    if (::link(QFile::encodeName(codex).constData(), target.constData()) != 0 &&
        ::symlink(QFile::encodeName(codex).constData(), target.constData()) != 0)
      return {};
    const QByteArray fifo =
        QFile::encodeName(bundle + QStringLiteral("/Contents/Resources/app-server.stdin"));
    // The FIFO has to exist before the script runs: its <> redirection would otherwise create an
    // ordinary empty file, whose end the app-server would reach at once.
    if (::mkfifo(fifo.constData(), 0600) != 0) return {};
  }
  return bundle;
}

// createApp() and start() both take the path from here, so they need the same options for one
// bundle.
QString StandInFolder::executableOf(const QString& bundle, const StandInOptions& options) {
  return bundle + QStringLiteral("/Contents/MacOS/") +
         options.executableName.value_or(options.name);
}

std::optional<QString> StandInFolder::start(const QString& bundle, const StandInOptions& options) {
  return start(bundle, options, QProcessEnvironment::systemEnvironment());
}

std::optional<QString> StandInFolder::start(const QString& bundle, const StandInOptions& options,
                                            const QProcessEnvironment& environment,
                                            std::optional<uid_t> asUser) {
  const QString script = executableOf(bundle, options);
  if (!asUser) {
    if (auto failure = startDetachedProcess(script, environment)) return failure->message;
    return std::nullopt;
  }
  return startDetachedAsUser(*asUser, script, environment);
}

std::optional<QString> startDetachedAsUser(uid_t user, const QString& program,
                                           const QProcessEnvironment& environment,
                                           const QStringList& arguments) {
  // setpriv executes the program itself: a script's "#!" interpreter runs it, as for any start.
  const QString id = QString::number(user);
  if (auto failure = startDetachedProcess(
          QStringLiteral("/usr/bin/setpriv"), environment,
          QStringList{QStringLiteral("--reuid=") + id, QStringLiteral("--regid=") + id,
                      QStringLiteral("--clear-groups"), program} +
              arguments)) {
    return failure->message;
  }
  return std::nullopt;
}

std::optional<QMap<QString, QString>> StandInFolder::recordedEnvironment(const QString& bundle) {
  QFile file(environmentFile(bundle));
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  QMap<QString, QString> environment;
  for (const QByteArray& entry : file.readAll().split('\0')) {
    const qsizetype equals = entry.indexOf('=');
    // Splits at the first equals sign, so "A=b=c" gives A the value "b=c". The empty piece after
    // the last NUL is skipped.
    if (equals > 0)
      environment.insert(QString::fromLocal8Bit(entry.left(equals)),
                         QString::fromLocal8Bit(entry.mid(equals + 1)));
  }
  return environment;
}

// Needed before starting the same bundle again, or waitForStart() would be satisfied by the
// earlier run's record.
void StandInFolder::forgetEnvironment(const QString& bundle) {
  QFile::remove(environmentFile(bundle));
}

bool StandInFolder::waitForStart(const QString& bundle, int ms) {
  return QTest::qWaitFor([&] { return QFileInfo::exists(environmentFile(bundle)); }, ms);
}

std::vector<pid_t> StandInFolder::processesRunning(const QString& path) {
  std::vector<pid_t> pids;
  for (const pid_t pid : allProcesses()) {
    const QStringList arguments = pathsOf(pid).arguments;
    // A program started directly has its path in argv[0], as the app-server does; a script has its
    // interpreter there and its own path in argv[1].
    if (arguments.value(0) == path || arguments.value(1) == path) pids.push_back(pid);
  }
  return pids;
}

// Reads the command lines afresh, so a process ID that now belongs to another program does not
// count as still running.
bool StandInFolder::anyStillRunning(const std::vector<pid_t>& pids, const QString& path) {
  return std::ranges::any_of(pids, [&](pid_t pid) {
    const QStringList arguments = pathsOf(pid).arguments;
    return arguments.value(0) == path || arguments.value(1) == path;
  });
}

QString StandInFolder::appServerOf(const QString& bundle) {
  return bundle + QStringLiteral("/Contents/Resources/codex");
}

void StandInFolder::killAll() const {
  // Without a folder the prefix would be just "/", and every process with an absolute path would
  // be killed.
  if (!dir_.isValid()) return;
  // The slash keeps a neighbour apart: /tmp/t1/ is no prefix of /tmp/t10/x.
  const QString prefix = dir_.path() + u'/';
  const auto inside = [&](const QString& path) { return path.startsWith(prefix); };
  // Repeated: a script may start a process between one look and the next.
  for (int round = 0; round < 50; ++round) {
    bool found = false;
    for (const pid_t pid : allProcesses()) {
      const ProcessPaths paths = pathsOf(pid);
      // Both are checked because a script shows only in its arguments, and a symbolically linked
      // codex has an executable outside the folder.
      if (inside(paths.executable) || std::ranges::any_of(paths.arguments, inside)) {
        ::kill(pid, SIGKILL);
        found = true;
      }
    }
    if (!found) return;
    // Gives killed processes time to disappear; 50 rounds of 50 ms make about 2.5 s before the
    // warning.
    QThread::msleep(50);
  }
  qWarning("processes inside %s survived SIGKILL", qPrintable(dir_.path()));
}

// The folder is expected without a trailing slash, since inside() adds one.
ScopedRunningApplications::ScopedRunningApplications(QString folder, bool forcedRequestsTakeEffect)
    : folder_(std::move(folder)), forcedRequestsTakeEffect_(forcedRequestsTakeEffect) {}

bool ScopedRunningApplications::inside(const QString& path) const {
  return path.startsWith(folder_ + u'/');
}

std::vector<RunningApplication> ScopedRunningApplications::applications() const {
  std::vector<RunningApplication> scoped;
  for (RunningApplication& application : system_.applications()) {
    if (!application.bundlePath || !inside(*application.bundlePath)) continue;
    // The request is swallowed, which lets a test see how its caller deals with an application
    // that survives being forced to quit.
    if (!forcedRequestsTakeEffect_) application.forceTerminate = [] {};
    scoped.push_back(std::move(application));
  }
  return scoped;
}

void ScopedRunningApplications::openApplication(const QString& bundlePath,
                                                const QProcessEnvironment& environment,
                                                OpenDone done) {
  if (!inside(bundlePath)) {
    done(LauncherError{QStringLiteral("Corvane.Launch"), 2,
                       QStringLiteral("outside the test's folder")});
    return;
  }
  system_.openApplication(bundlePath, environment, std::move(done));
}

QStringList ScopedRunningApplications::bundlePaths() const {
  QStringList paths;
  for (const RunningApplication& application : applications())
    paths.append(application.bundlePath.value_or(QString()));
  return paths;
}

}  // namespace corvane::launcher::test
