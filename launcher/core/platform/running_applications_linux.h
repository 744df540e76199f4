// Running applications on Linux, where application bundles are plain folders with the macOS
// layout (Name.app/Contents/{Info.plist, MacOS/...}).
//
// A process belongs to the application whose bundle's Contents/MacOS folder holds its
// executable, its first argument (argv[0]) or, for a script started through its "#!" line, its
// second one (argv[1], where the kernel puts the script). Other processes inside a bundle, such as
// Contents/Resources/codex, are not applications, as on macOS. When bundles are nested
// (Codex.app/Contents/Frameworks/Helper.app/Contents/MacOS/Helper) the innermost one is the
// application, so its path still contains the outer "/Codex.app/Contents/".
//
// Only the processes of the launcher's own user and login session count (login_session_linux.h):
// an application another user or another login started is not listed, so it is never signalled.
//
// All processes of one bundle make one record; its requests signal every one of them (SIGTERM to
// ask, SIGKILL to force), each only while it is still the process that was listed (same id and
// start time) and still runs from the bundle in that session. A request is accepted when one signal
// was delivered. Records come in launch order (the earliest start of their processes), then by
// process id.
#pragma once

#include "plist_reader_libplist.h"
#include "running_applications.h"

namespace corvane::launcher {

// The bundle whose Contents/MacOS folder holds `executable` (an absolute path): the innermost
// "<name>.app" folder; absent when there is none.
[[nodiscard]] std::optional<QString> bundleOfExecutable(const QString& executable);

class LinuxRunningApplications final : public RunningApplications {
 public:
  // Reads /proc; the name and identifier come from the bundle's Contents/Info.plist
  // ("CFBundleName", "CFBundleIdentifier"), the name else from the bundle's folder name.
  [[nodiscard]] std::vector<RunningApplication> applications() const override;

  // Starts Contents/MacOS/<CFBundleExecutable, else the folder name without ".app"> detached with
  // the environment; the answer comes before this returns.
  void openApplication(const QString& bundlePath, const QProcessEnvironment& environment,
                       OpenDone done) override;

 private:
  LibplistPropertyListReader propertyLists_;
};

}  // namespace corvane::launcher
