// The launcher as its users get it, a bundle with its own Info.plist, started as a program in a
// verification build; and the stand-in desktop application it quits and starts.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace corvane::test {

// <folder>/Codex.app: Contents/MacOS/Codex starts Contents/Resources/codex app-server (the
// native Codex binary) in the background, writes its environment to `record` and waits, as the
// desktop app does. Throws when it cannot be made.
std::filesystem::path make_desktop_stand_in(const std::filesystem::path& folder,
                                            const std::filesystem::path& record);

// The environment a stand-in wrote to its record ("NAME" → value); empty before it started.
std::map<std::string, std::string> recorded_environment(const std::filesystem::path& record);

struct VerificationBuild {
  std::string server_url;
  std::string scenario;
  std::filesystem::path codex_home;
  std::filesystem::path desktop;
};

// A copy of the built bundle in `folder` whose Info.plist makes it `build`. Throws on failure.
std::filesystem::path make_verification_bundle(const std::filesystem::path& folder,
                                               const VerificationBuild& build);

// A running launcher with exactly `environment`, leading its own process group, its output in
// `log`. Stopped (SIGTERM, SIGKILL after 10 s) when the object goes away.
class LauncherRun {
 public:
  LauncherRun(const std::filesystem::path& bundle, const std::vector<std::string>& environment,
              const std::filesystem::path& log);
  LauncherRun(const LauncherRun&) = delete;
  LauncherRun& operator=(const LauncherRun&) = delete;
  ~LauncherRun();

  // Waits until `result` holds one of `finals` and returns it; what it holds when `limit`
  // passes first, or when the launcher exits.
  std::string await_record(const std::filesystem::path& result,
                           const std::vector<std::string>& finals, std::chrono::seconds limit);

  // Ends it as the user's session would and returns its exit status (-1 after a signal).
  int stop();

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  int status_ = -1;
};

}  // namespace corvane::test
