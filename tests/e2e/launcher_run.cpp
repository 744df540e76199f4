#include "launcher_run.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "process.h"

namespace corvane::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Within single quotes the shell takes everything literally but the quote itself, so each one
// closes the string, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
std::string shell_quoted(const fs::path& path) {
  std::string text = "'";
  for (const char c : path.string())
    text += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return text + "'";
}

// Escapes character by character in one pass, so the ampersand of an inserted entity is not
// escaped again: a&b<c becomes a&amp;b&lt;c.
std::string plist_string(const std::string& text) {
  std::string escaped;
  for (const char c : text) {
    if (c == '&')
      escaped += "&amp;";
    else if (c == '<')
      escaped += "&lt;";
    else
      escaped += c;
  }
  return "<string>" + escaped + "</string>";
}

// A file that does not exist yet reads as empty, so polling can begin before anything is written.
// Trailing line feeds go because await_record compares whole strings.
std::string trimmed_record(const fs::path& result) {
  std::error_code error;
  if (!fs::exists(result, error)) return {};
  std::string text = read_file(result);
  while (!text.empty() && text.back() == '\n')
    text.pop_back();
  return text;
}

}  // namespace

fs::path make_desktop_stand_in(const fs::path& folder, const fs::path& record) {
  const fs::path bundle = folder / "Codex.app";
  fs::create_directories(bundle / "Contents/MacOS");
  fs::create_directories(bundle / "Contents/Resources");
  write_file(bundle / "Contents/Info.plist",
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
             "<key>CFBundleIdentifier</key><string>com.openai.codex</string>"
             "<key>CFBundleName</key><string>Codex</string>"
             "<key>CFBundleExecutable</key><string>Codex</string>"
             "<key>CFBundleShortVersionString</key><string>26.1.0</string>"
             "</dict></plist>\n");
  fs::create_symlink(CORVANE_CODEX_NATIVE_CLI, bundle / "Contents/Resources/codex");
  const fs::path input = bundle / "Contents/Resources/app-server.stdin";
  if (::mkfifo(input.c_str(), 0600) != 0)
    throw std::runtime_error("mkfifo " + input.string() + ": " + std::strerror(errno));
  // Opened for reading and writing, the FIFO never reaches its end: the app-server waits on its
  // input as it does under the desktop app.
  const fs::path program = bundle / "Contents/MacOS/Codex";
  // The app-server goes to the background first, then the environment is written under a .part
  // name and moved into place, so a reader finds the record either absent or whole. NUL separators
  // keep values with line feeds intact. The endless loop keeps the script's own process visible
  // after that.
  write_file(program, "#!/bin/sh\n" + shell_quoted(bundle / "Contents/Resources/codex") +
                          " app-server <>" + shell_quoted(input) + " >/dev/null 2>&1 &\n" +
                          "env -0 > " + shell_quoted(record.string() + ".part") + " && mv " +
                          shell_quoted(record.string() + ".part") + " " + shell_quoted(record) +
                          "\n" + "while :; do sleep 1; done\n");
  fs::permissions(program, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  return bundle;
}

std::map<std::string, std::string> recorded_environment(const fs::path& record) {
  std::map<std::string, std::string> environment;
  std::error_code error;
  if (!fs::exists(record, error)) return environment;
  const std::string bytes = read_file(record);
  std::string::size_type start = 0;
  while (start < bytes.size()) {
    auto end = bytes.find('\0', start);
    // A last entry without its NUL runs to the end of the file.
    if (end == std::string::npos) end = bytes.size();
    const std::string entry = bytes.substr(start, end - start);
    // Splits at the first equals sign, so A=b=c gives A the value b=c; an entry without one is
    // skipped.
    if (const auto equals = entry.find('='); equals != std::string::npos)
      environment[entry.substr(0, equals)] = entry.substr(equals + 1);
    start = end + 1;
  }
  return environment;
}

fs::path make_verification_bundle(const fs::path& folder, const VerificationBuild& build) {
  const fs::path bundle = folder / "Corvane.app";
  fs::create_directories(folder);
  // With no overwrite option the copy throws when a file is already there, so each build needs a
  // folder of its own.
  fs::copy(CORVANE_BUNDLE_DIR, bundle, fs::copy_options::recursive);
  write_file(bundle / "Contents/Info.plist",
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
             "<key>CFBundleIdentifier</key><string>com.corvane.launcher</string>"
             "<key>CorvaneServerURL</key>" +
                 plist_string(build.server_url) +
                 "<key>CorvaneIsolatedVerification</key><true/>"
                 "<key>CorvaneVerificationScenario</key>" +
                 plist_string(build.scenario) + "<key>CorvaneCodexHome</key>" +
                 plist_string(build.codex_home.string()) + "<key>CorvaneDesktopAppPath</key>" +
                 plist_string(build.desktop.string()) + "</dict></plist>\n");
  return bundle;
}

LauncherRun::LauncherRun(const fs::path& bundle, const std::vector<std::string>& environment,
                         const fs::path& log) {
  ProcessOptions options;
  options.exact_environment = environment;
  // stop() signals the negative pid, which reaches the launcher and its group only if the child
  // leads one.
  options.own_group = true;
  pid_ = spawn_process((bundle / "Contents/MacOS/Corvane").string(), {}, options,
                       {Stream::null(), Stream::to_file(log, true), Stream::from(1)});
}

LauncherRun::~LauncherRun() {
  stop();
}

std::string LauncherRun::await_record(const fs::path& result,
                                      const std::vector<std::string>& finals,
                                      std::chrono::seconds limit) {
  for (const auto deadline = Clock::now() + limit;;) {
    const std::string record = trimmed_record(result);
    for (const std::string& final : finals) {
      if (record == final) return record;
    }
    // Tested after the read, so even a limit of zero looks at the file once.
    if (Clock::now() > deadline) return record;
    int status = 0;
    // Once reaped, the pid is no longer this object's to wait for; a later call just polls the
    // file until its limit.
    if (!reaped_ && ::waitpid(pid_, &status, WNOHANG) == pid_) {
      reaped_ = true;
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      // Read again, because the launcher may have written its last record between the read above
      // and its exit.
      return trimmed_record(result);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// Safe to repeat: after the first reaping, here or in await_record, it only returns the stored
// status, which is why the destructor can call it unconditionally.
int LauncherRun::stop() {
  if (reaped_) return status_;
  ::kill(-pid_, SIGTERM);
  int status = 0;
  // waitpid has no timeout of its own, so the ten seconds of grace are spent polling without
  // blocking. After SIGKILL a blocking wait is used, since that signal cannot be ignored.
  for (const auto deadline = Clock::now() + std::chrono::seconds(10);;) {
    if (::waitpid(pid_, &status, WNOHANG) == pid_) break;
    if (Clock::now() > deadline) {
      ::kill(-pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  reaped_ = true;
  status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return status_;
}

}  // namespace corvane::test
