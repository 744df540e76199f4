// Stand-in desktop applications for tests of the Codex process control: bundle folders with the
// macOS layout whose Contents/MacOS program is a small shell script, made in a temporary folder
// that the test owns. Everything started from inside that folder is killed when it goes.
#pragma once

#include <sys/types.h>

#include <QMap>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <optional>
#include <vector>

#include "platform/running_applications_linux.h"
#include "test_dir.h"

namespace corvane::launcher::test {

// The native Codex CLI binary behind the npm wrapper (a stand-in's Contents/Resources/codex must
// be the binary itself to show in ps as the real app-server does); empty when it is not installed.
[[nodiscard]] QString nativeCodexBinary();

// Starts `program` detached as startDetachedProcess does, as the user `user` (needs root); an
// error text on failure.
[[nodiscard]] std::optional<QString> startDetachedAsUser(uid_t user, const QString& program,
                                                         const QProcessEnvironment& environment,
                                                         const QStringList& arguments = {});

struct StandInOptions {
  QString name = QStringLiteral("Codex");  // the folder <name>.app
  std::optional<QString> displayName;      // CFBundleName; absent leaves the key out
  std::optional<QString> identifier;       // CFBundleIdentifier
  std::optional<QString> executableName;   // CFBundleExecutable; the script is MacOS/<this or name>
  bool writeInfoPlist = true;
  bool hasExecutable = true;      // false: Contents/MacOS holds no program
  bool ignoresTerminate = false;  // the script runs `trap '' TERM` (after starting the app-server)
  bool startsAppServer = false;   // runs Contents/Resources/codex app-server in the background
  bool forksHelper = false;       // keeps a second process of its own (a subshell)
  QString interpreter = QStringLiteral("/bin/sh");  // the script's "#!" line
};

// A temporary folder for stand-ins. Its destructor kills every process whose executable or
// arguments lie inside it, then removes it (kept, and named, when the test failed).
class StandInFolder {
 public:
  StandInFolder();
  ~StandInFolder();
  StandInFolder(const StandInFolder&) = delete;
  StandInFolder& operator=(const StandInFolder&) = delete;

  [[nodiscard]] bool isValid() const { return dir_.isValid(); }
  [[nodiscard]] QString path() const { return dir_.path(); }

  // Builds <path>/<folder>/<name>.app (or inside another bundle when `folder` says so) and
  // returns the bundle's path; empty when something could not be written. A stand-in that starts
  // an app-server needs nativeCodexBinary().
  [[nodiscard]] QString createApp(const QString& folder, const StandInOptions& options);

  // The script's path inside the bundle.
  [[nodiscard]] static QString executableOf(const QString& bundle, const StandInOptions& options);
  // Starts the bundle's script detached, as the workspace would; an error text on failure.
  [[nodiscard]] static std::optional<QString> start(const QString& bundle,
                                                    const StandInOptions& options);
  // The same with exactly `environment`, and as the user `asUser` when given (needs root).
  [[nodiscard]] static std::optional<QString> start(const QString& bundle,
                                                    const StandInOptions& options,
                                                    const QProcessEnvironment& environment,
                                                    std::optional<uid_t> asUser = std::nullopt);

  // The environment the script recorded when it started, once it has (it records each start).
  [[nodiscard]] static std::optional<QMap<QString, QString>> recordedEnvironment(
      const QString& bundle);
  static void forgetEnvironment(const QString& bundle);
  // Waits (bounded, with the event loop running) for the script to record its environment.
  [[nodiscard]] static bool waitForStart(const QString& bundle, int ms = 15000);

  // Running processes whose argv[0] or argv[1] is `path` (a stand-in script runs as
  // "/bin/sh <script>", its app-server as "<bundle>/Contents/Resources/codex app-server").
  [[nodiscard]] static std::vector<pid_t> processesRunning(const QString& path);
  // Whether any of `pids` still runs `path`. A listing may catch a script's fork before it
  // starts another program (a `sleep`, say), so the id alone does not tell.
  [[nodiscard]] static bool anyStillRunning(const std::vector<pid_t>& pids, const QString& path);
  [[nodiscard]] static QString appServerOf(const QString& bundle);

  // Kills everything started from inside the folder; bounded.
  void killAll() const;

 private:
  TestDir dir_;
};

// The system's running applications restricted to bundles inside one folder, so that a test
// never sees or signals an application it did not start.
class ScopedRunningApplications final : public RunningApplications {
 public:
  // With `forcedRequestsTakeEffect` false, forced requests are dropped, as for an application
  // of another user that the launcher may not end.
  explicit ScopedRunningApplications(QString folder, bool forcedRequestsTakeEffect = true);

  [[nodiscard]] std::vector<RunningApplication> applications() const override;
  // Opens only bundles inside the folder.
  void openApplication(const QString& bundlePath, const QProcessEnvironment& environment,
                       OpenDone done) override;

  // The bundle paths listed now, in order.
  [[nodiscard]] QStringList bundlePaths() const;

 private:
  [[nodiscard]] bool inside(const QString& path) const;

  const QString folder_;
  const bool forcedRequestsTakeEffect_;
  LinuxRunningApplications system_;
};

}  // namespace corvane::launcher::test
