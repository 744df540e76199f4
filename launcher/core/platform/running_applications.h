// The workspace's running applications, and opening an application bundle with an environment.
//
// Every operation may be called from any thread; the records and their requests too.
#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

#include "base/launcher_error.h"

namespace corvane::launcher {

// One running application as the workspace describes it.
struct RunningApplication {
  std::optional<QString> bundlePath;  // the application bundle's folder
  std::optional<QString> localizedName;
  std::optional<QString> bundleIdentifier;
  // Asks the application to quit; false when the request could not be passed on.
  std::function<bool()> terminate;
  // Ends the application without asking.
  std::function<void()> forceTerminate;
  // Brings the application to the front; empty where the platform cannot.
  std::function<bool()> activate;
};

class RunningApplications {
 public:
  // Why the application did not open (its message the system's description), or none on success.
  using OpenDone = std::function<void(std::optional<LauncherError> error)>;

  virtual ~RunningApplications() = default;

  // The applications running now, in the workspace's order.
  [[nodiscard]] virtual std::vector<RunningApplication> applications() const = 0;

  // Opens the application bundle at `bundlePath` with exactly `environment` and brings it to the
  // front. `done` runs once, on any thread, when the workspace has answered.
  virtual void openApplication(const QString& bundlePath, const QProcessEnvironment& environment,
                               OpenDone done) = 0;
};

}  // namespace corvane::launcher
