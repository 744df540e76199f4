// Killing the real helper at random moments of a run, round after round, within a budget.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "home_tree.h"
#include "process.h"

namespace corvane::faults {

using Micros = std::chrono::microseconds;

// Per command family: stop after `rounds` rounds or `time`, whichever comes first. Set from
// CORVANE_FAULT_ROUNDS and CORVANE_FAULT_SECONDS; the time bound keeps slow (sanitizer) builds in
// their budget.
struct Budget {
  int rounds = 400;
  std::chrono::seconds time{45};
};
Budget budget_from_environment();

// CORVANE_FAULT_SEED, or a fresh seed; printed either way so a failing run can be replayed.
std::uint64_t seed_from_environment();

// Kill delays: one in ten at once, three in twenty within the first 2 ms (process start, lock),
// the rest uniform over the measured length of an unkilled run.
class DelayPlan {
 public:
  DelayPlan(std::uint64_t seed, Micros run_time);
  Micros next();

 private:
  std::mt19937_64 random_;
  Micros run_time_;
};

struct Launch {
  std::vector<std::string> args;
  std::map<std::string, std::string> environment;  // added to the test's own
};

// Starts the helper (standard streams on /dev/null), SIGKILLs it after `delay` unless it ended
// already, and reaps it. True when the kill ended it.
bool run_and_kill(const Launch& launch, Micros delay);

// Starts the helper, SIGKILLs it as soon as `renames` files have been renamed into the `watched`
// folders or written in place there (or when it ends first), and reaps it. True when the kill
// ended it.
bool run_and_kill_after_renames(const Launch& launch,
                                const std::vector<std::filesystem::path>& watched, int renames);

// Runs the helper to its end.
test::ProcessResult run_unkilled(const Launch& launch);

// What a command does when nothing stops it: the untouched home, and the round folder after an
// unkilled run there (the copy of `pristine` it starts from).
struct Outcome {
  Tree old_tree;
  Tree new_tree;
};
// Throws std::runtime_error when that run fails.
Outcome unkilled_outcome(const std::filesystem::path& pristine, const std::filesystem::path& round,
                         const Launch& launch);

// Starts the helper without waiting for it.
pid_t start_helper(const Launch& launch);

// Exit code of a started helper, -1 when a signal ended it.
int wait_for(pid_t pid);

// A command family under fault injection. The round folder lies at a fixed path so that texts
// holding paths (manifests) stay valid from one round to the next.
struct Family {
  std::string name;
  std::filesystem::path round;                  // rebuilt for every round
  std::function<void()> prepare;                // puts the untouched home in `round`
  Launch launch;                                // the command under test
  std::function<void(int round)> check_killed;  // the state a kill left (gtest checks)
  std::function<void(int round)> follow_up;     // what a user does next, and its result
  std::function<std::string()> describe = [] {
    return std::string();
  };  // state class, for the tally
  // Where the files a run replaces lie (the folders, listed once the round is prepared) and how
  // many an unkilled run renames or writes in place there. When set, the first round and every
  // fourth after it are killed right after one of the first three quarters of those renames, chosen
  // at random, instead of after a delay: runs spend most of their time before their first rename,
  // and these rounds land among the renames and between the batches.
  std::function<std::vector<std::filesystem::path>()> rename_folders;
  int renames = 0;
};

// Rounds by the state class `describe` gave for them.
using Tally = std::map<std::string, int>;

// Measures an unkilled run, then runs rounds until the budget is spent or a round fails; a failed
// round's folder is kept under the build tree and named. Prints the seed and the tally, and gives
// the tally.
Tally run_rounds(const Family& family);

}  // namespace corvane::faults
