/*
 * Kills a helper process at varying moments, round after round, and lets the callbacks of a Family
 * judge what each kill left behind. run_rounds first times unkilled runs, because DelayPlan scales
 * its delays to that time. A round then goes through prepare, a kill by delay or by rename count,
 * check_killed, describe and follow_up, in that order. Both kill functions start the process
 * through start_helper and reap it themselves. The failure flag of the current gtest test carries
 * a callback's verdict back to the loop and ends it.
 */
#include "kill_rounds.h"

#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <string_view>

#include "process.h"
#include "unique_fd.h"

namespace corvane::faults {
namespace {

using Clock = std::chrono::steady_clock;

// Unset and empty both give the fallback. The whole text must be a number of zero or more: "0" is
// accepted, while "12x" and "-1" throw.
long long number_from_environment(const char* name, long long fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  char* end = nullptr;
  const long long value = std::strtoll(text, &end, 10);
  if (*end != '\0' || value < 0) throw std::invalid_argument(std::string(name) + " is no number");
  return value;
}

void sleep_for(Micros delay) {
  if (delay.count() <= 0) return;
  // The nanosecond part has to stay below one second, hence the split: 1,500,000 us becomes 1 s
  // and 500,000,000 ns.
  timespec left{static_cast<time_t>(delay.count() / 1'000'000),
                static_cast<long>(delay.count() % 1'000'000) * 1000};
  // On a signal nanosleep stores the unslept time in `left`, so the loop goes on with the rest
  // instead of starting the delay over.
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

// The round folder, copied beside the build's other evidence.
std::filesystem::path keep_round(const Family& family, int round) {
  const std::filesystem::path kept = std::filesystem::path(CORVANE_FAULTS_KEEP_DIR) /
                                     (family.name + "-round-" + std::to_string(round));
  std::error_code ignored;
  // The copy below does not overwrite existing files, so what an earlier failure left under the
  // same name has to go first.
  std::filesystem::remove_all(kept, ignored);
  std::filesystem::create_directories(kept.parent_path());
  std::filesystem::copy(
      family.round, kept,
      std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks,
      ignored);
  return kept;
}

// Gives the median of three runs, so one slow start does not stretch the delays: 900, 1000 and
// 5000 us give 1000. Preparing lies outside the timed part.
Micros measure_clean_run(const Family& family) {
  std::vector<Micros> times;
  for (int i = 0; i < 3; ++i) {
    family.prepare();
    const auto start = Clock::now();
    const int code = wait_for(start_helper(family.launch));
    times.push_back(std::chrono::duration_cast<Micros>(Clock::now() - start));
    if (code != 0) throw std::runtime_error(family.name + ": an unkilled run failed");
  }
  std::sort(times.begin(), times.end());
  return times[1];
}

}  // namespace

Budget budget_from_environment() {
  Budget budget;
  budget.rounds = static_cast<int>(number_from_environment("CORVANE_FAULT_ROUNDS", budget.rounds));
  budget.time =
      std::chrono::seconds(number_from_environment("CORVANE_FAULT_SECONDS", budget.time.count()));
  return budget;
}

std::uint64_t seed_from_environment() {
  const char* text = std::getenv("CORVANE_FAULT_SEED");
  if (text != nullptr && *text != '\0') return std::strtoull(text, nullptr, 10);
  // Each draw gives 32 bits; the multiplication moves the first into the upper half, so draws of 1
  // and 2 make 4294967298.
  return std::random_device{}() * 4294967296ull + std::random_device{}();
}

DelayPlan::DelayPlan(std::uint64_t seed, Micros run_time) : random_(seed), run_time_(run_time) {}

// The first draw picks the class of delay, the second the delay within it. For a run of 40,000 us,
// a `kind` of 0.2 gives 0 to 2000 us and 0.5 gives 0 to 40,000 us. The same seed repeats the
// delays only for the same run time, since that sets the limit.
Micros DelayPlan::next() {
  const double kind = std::uniform_real_distribution<double>(0.0, 1.0)(random_);
  if (kind < 0.10) return Micros(0);
  const long long limit = kind < 0.25 ? 2000 : std::max<long long>(run_time_.count(), 1);
  return Micros(std::uniform_int_distribution<long long>(0, limit)(random_));
}

// The caller owns the returned pid and has to reap it.
pid_t start_helper(const Launch& launch) {
  test::ProcessOptions options;
  options.environment = launch.environment;
  return test::spawn_process(CORVANE_HELPER_BINARY, launch.args, options,
                             {test::Stream::null(), test::Stream::null(), test::Stream::null()});
}

int wait_for(pid_t pid) {
  return test::wait_for_exit(pid);
}

namespace {

// A file renamed into place, or a conversation written where it lies (a switch in place writes
// each file once, a few bytes); writes to temporaries, which are not named "*.jsonl", do not count.
bool replaced_or_written_in_place(const inotify_event& event) {
  if ((event.mask & IN_MOVED_TO) != 0) return true;
  // A length of 0 means that no name follows the event, so `name` must not be read then.
  if ((event.mask & IN_MODIFY) == 0 || event.len == 0) return false;
  return std::string_view(event.name).ends_with(".jsonl");
}

}  // namespace

bool run_and_kill_after_renames(const Launch& launch,
                                const std::vector<std::filesystem::path>& watched, int renames) {
  const UniqueFd events(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
  if (!events) throw std::runtime_error("inotify is not available");
  for (const auto& folder : watched)
    if (::inotify_add_watch(events.get(), folder.c_str(), IN_MOVED_TO | IN_MODIFY) < 0)
      throw std::runtime_error("cannot watch " + folder.string());
  // Started only after every watch is in place; a rename made before that would go uncounted.
  const pid_t pid = start_helper(launch);
  // A run that never gets that far is given as long as a stuck one may take before it is killed.
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  alignas(inotify_event) char buffer[64 * 1024];
  for (int seen = 0; seen < renames && Clock::now() < deadline;) {
    pollfd ready{events.get(), POLLIN, 0};
    // The 10 ms timeout lets the loop notice a helper that ended without producing enough events.
    if (::poll(&ready, 1, 10) <= 0) {
      int status = 0;
      // This waitpid reaps the helper, so the function must return without the kill and wait
      // below: the pid may already belong to another process.
      if (::waitpid(pid, &status, WNOHANG) == pid) return false;  // it ended first
      continue;
    }
    // One read can deliver several events, so `seen` may pass `renames` before the kill.
    const ssize_t length = ::read(events.get(), buffer, sizeof buffer);
    for (ssize_t at = 0; at < length;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      seen += replaced_or_written_in_place(*event) ? 1 : 0;
      // Records vary in length: a 16-byte header with a `len` of 32 puts the next one 48 bytes on.
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  ::kill(pid, SIGKILL);
  int signal = 0;
  test::wait_for_exit(pid, &signal);
  return signal == SIGKILL;
}

test::ProcessResult run_unkilled(const Launch& launch) {
  return test::run_helper(launch.args, test::ProcessOptions{launch.environment, {}, {}});
}

Outcome unkilled_outcome(const std::filesystem::path& pristine, const std::filesystem::path& round,
                         const Launch& launch) {
  // Nothing here tells the helper where `round` is; `launch` has to point there already.
  copy_tree(pristine, round);
  if (const auto result = run_unkilled(launch); result.exit_code != 0)
    throw std::runtime_error("the unkilled run failed: " + result.err);
  return {scan(pristine), scan(round)};
}

bool run_and_kill(const Launch& launch, Micros delay) {
  const pid_t pid = start_helper(launch);
  sleep_for(delay);
  ::kill(pid, SIGKILL);
  int signal = 0;
  test::wait_for_exit(pid, &signal);
  return signal == SIGKILL;
}

Tally run_rounds(const Family& family) {
  const Budget budget = budget_from_environment();
  const std::uint64_t seed = seed_from_environment();
  const Micros run_time = measure_clean_run(family);
  std::cout << "[faults] " << family.name << ": seed " << seed
            << " (replay with CORVANE_FAULT_SEED=" << seed << "), unkilled run " << run_time.count()
            << " us, budget " << budget.rounds << " rounds or " << budget.time.count() << " s"
            << std::endl;

  DelayPlan delays(seed, run_time);
  // A generator of its own keeps the rename picks from shifting the sequence of delays.
  std::mt19937_64 pick(seed + 1);
  const auto start = Clock::now();
  int rounds = 0;
  int killed = 0;
  Tally tally;
  // The budget is looked at only between rounds, so a round that has begun is finished even past
  // the time limit.
  while (rounds < budget.rounds && Clock::now() - start < budget.time) {
    ++rounds;
    family.prepare();
    const Micros delay = delays.next();
    std::string kill_point = "kill after " + std::to_string(delay.count()) + " us";
    // Rounds 1, 5, 9 and so on come here. With 8 renames the pick is 1 to 6; with 2 it is always
    // 1.
    if (family.renames > 1 && rounds % 4 == 1) {
      // Past the first rename and well short of the last (a batch's renames follow each other
      // faster than the kill lands): the run is cut among its renames.
      const int renames =
          std::uniform_int_distribution<int>(1, std::max(1, family.renames * 3 / 4))(pick);
      kill_point = "kill after rename " + std::to_string(renames);
      // The folders are asked for after prepare, because a watch needs a folder that exists.
      if (run_and_kill_after_renames(family.launch, family.rename_folders(), renames)) ++killed;
    } else if (run_and_kill(family.launch, delay)) {
      ++killed;
    }
    family.check_killed(rounds);
    if (!::testing::Test::HasFailure()) {
      // The state is classed before follow_up runs, which may change it.
      ++tally[family.describe()];
      family.follow_up(rounds);
    }
    if (::testing::Test::HasFailure()) {
      ADD_FAILURE() << family.name << ": round " << rounds << " failed (" << kill_point << ", seed "
                    << seed << "); its folder is kept in " << keep_round(family, rounds);
      return tally;
    }
  }
  const auto seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::cout << "[faults] " << family.name << ": " << rounds << " rounds in " << seconds << " s, "
            << killed << " killed mid-run, " << rounds - killed << " finished first;";
  for (const auto& [state, count] : tally)
    std::cout << " " << state << ": " << count << ";";
  std::cout << std::endl;
  std::error_code ignored;
  std::filesystem::remove_all(family.round, ignored);
  return tally;
}

}  // namespace corvane::faults
