// `codex app-server` as a child process, spoken to over its standard input and output: one JSON
// object per line, requests {"id","method","params"} answered by {"id","result"} or
// {"id","error"}, notifications {"method","params"} in between. Every wait is bounded; the child's
// process group is ended when the object goes away, on every path.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "sandbox.h"

namespace corvane::test {

class AppServerClient {
 public:
  using Clock = std::chrono::steady_clock;

  // Starts `codex app-server` in the sandbox's working folder with codex_environment() and
  // completes the handshake (`initialize` with clientInfo, then `initialized`). Every line sent
  // and received goes to "app-server-NAME.log" and Codex's standard error to
  // "app-server-NAME.stderr", both in the sandbox folder (kept when the test fails). Each wait
  // below lasts at most `limit`. Throws std::runtime_error when Codex cannot be started or does
  // not answer.
  AppServerClient(const Sandbox& sandbox, const std::string& name,
                  std::chrono::seconds limit = std::chrono::seconds(60));
  AppServerClient(const AppServerClient&) = delete;
  AppServerClient& operator=(const AppServerClient&) = delete;
  ~AppServerClient();

  // Sends a request and waits for its answer; returns the answer's "result". Throws
  // std::runtime_error with the answer's "error", or when no answer comes in time.
  nlohmann::json call(std::string_view method, const nlohmann::json& params);

  void notify(std::string_view method, const nlohmann::json& params);

  // The "params" of the first notification named `method` that `accept` takes, whether it came
  // before this call or during it; it is consumed. Throws when none comes in time.
  nlohmann::json await_notification(std::string_view method,
                                    const std::function<bool(const nlohmann::json&)>& accept);

  // Closes Codex's input, which ends it; a Codex still running after 5 s gets SIGTERM, then
  // SIGKILL after 5 s more. Whatever is left in its process group is killed and the child is
  // reaped, so its writes to the Codex home are over on return. Called by the destructor too.
  void shut_down();

  const std::filesystem::path& transcript() const { return transcript_path_; }

 private:
  void start(const Sandbox& sandbox);
  void send(const nlohmann::json& message);
  // The next message Codex prints; throws when none comes before `deadline`.
  nlohmann::json next_message(Clock::time_point deadline, std::string_view awaited);
  void record(std::string_view direction, std::string_view line);
  std::string evidence() const;
  bool wait_for_exit(std::chrono::milliseconds limit);

  std::chrono::seconds limit_;
  std::filesystem::path transcript_path_;
  std::filesystem::path stderr_path_;
  std::ofstream transcript_;
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  bool ended_ = false;
  std::string unread_;  // bytes after the last complete line
  std::deque<nlohmann::json> notifications_;
  std::int64_t next_id_ = 1;
};

}  // namespace corvane::test
