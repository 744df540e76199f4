#include "config_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <ostream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "process.h"
#include "stamp.h"
#include "temp_dir.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ChildProcess;
using test::read_file;
using test::TempDir;
using test::write_file;

constexpr std::string_view kBusy = "另一个 Corvane 配置操作仍在进行，未修改任何配置，请稍后重试";

fs::path lock_at(const fs::path& home) {
  return home / ".corvane-config.lock";
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

mode_t current_umask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

mode_t mode_of(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

// Sets the modification time `age` into the past (a negative age: into the future).
void set_age(const fs::path& path, std::chrono::milliseconds age) {
  const auto when = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        (std::chrono::system_clock::now() - age).time_since_epoch())
                        .count();
  const timespec time{static_cast<time_t>(when / 1'000'000'000), when % 1'000'000'000};
  const timespec times[2] = {time, time};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return names;
}

// Nothing when `path` is not a folder.
std::set<std::string> names_in_folder_at(const fs::path& path) {
  return fs::is_directory(path) ? names_in(path) : std::set<std::string>{};
}

struct Record {
  std::string event;
  long pid = 0;
  std::uint64_t ms = 0;
};

std::vector<Record> read_log(const fs::path& log) {
  std::vector<Record> records;
  std::istringstream lines(fs::exists(log) ? read_file(log) : "");
  Record record;
  while (lines >> record.event >> record.pid >> record.ms)
    records.push_back(record);
  return records;
}

// Every holder entered once and left before anyone else entered.
void expect_serialised(const std::vector<Record>& log, std::size_t holders) {
  ASSERT_EQ(log.size(), 2 * holders);
  std::set<long> pids;
  for (std::size_t i = 0; i < log.size(); i += 2) {
    EXPECT_EQ(log[i].event, "enter") << "record " << i;
    EXPECT_EQ(log[i + 1].event, "leave") << "record " << i + 1;
    EXPECT_EQ(log[i].pid, log[i + 1].pid) << "holders overlap at record " << i;
    pids.insert(log[i].pid);
  }
  EXPECT_EQ(pids.size(), holders);
}

// Optional arguments of lock_holder, in its order.
std::unique_ptr<ChildProcess> start_holder(const fs::path& home, const fs::path& log,
                                           std::chrono::milliseconds hold,
                                           std::vector<std::string> optional = {}) {
  std::vector<std::string> args{home.string(), log.string(), std::to_string(hold.count())};
  args.insert(args.end(), optional.begin(), optional.end());
  return std::make_unique<ChildProcess>(LOCK_HOLDER_BINARY, args);
}

TEST(ConfigLock, CreatesMissingHomeAndRecordsHolderUntilRelease) {
  TempDir dir;
  const fs::path home = dir / "missing" / "parent" / "codex";
  const std::uint64_t before = millisecond_stamp();
  {
    auto lock = ConfigLock::acquire(home);
    ASSERT_TRUE(lock) << lock.error().text();
    const std::uint64_t after = millisecond_stamp();
    EXPECT_EQ(lock->path(), lock_at(home));
    EXPECT_EQ(mode_of(dir / "missing"), 0777 & ~current_umask());
    EXPECT_EQ(mode_of(home), 0777 & ~current_umask());
    EXPECT_EQ(mode_of(lock_at(home)), 0666 & ~current_umask());

    const std::string content = read_file(lock_at(home));
    std::smatch parts;
    ASSERT_TRUE(
        std::regex_match(content, parts, std::regex(R"(\{"pid":(\d+),"acquired_ms":(\d+)\})")))
        << content;
    EXPECT_EQ(std::stol(parts[1]), ::getpid());
    EXPECT_GE(std::stoull(parts[2]), before);
    EXPECT_LE(std::stoull(parts[2]), after);
  }
  EXPECT_EQ(names_in(home), std::set<std::string>{});
}

TEST(ConfigLock, MovingHandsOverTheOneRelease) {
  TempDir dir;
  std::optional<ConfigLock> kept;
  {
    auto first = ConfigLock::acquire(dir / "a");
    ASSERT_TRUE(first) << first.error().text();
    kept.emplace(std::move(*first));
    EXPECT_TRUE(first->path().empty());
  }
  EXPECT_TRUE(fs::exists(lock_at(dir / "a"))) << "the moved-from lock released the file";

  auto second = ConfigLock::acquire(dir / "b");
  ASSERT_TRUE(second) << second.error().text();
  *kept = std::move(*second);
  EXPECT_FALSE(fs::exists(lock_at(dir / "a"))) << "assignment keeps the old lock";
  EXPECT_TRUE(fs::exists(lock_at(dir / "b")));
  kept.reset();
  EXPECT_FALSE(fs::exists(lock_at(dir / "b")));
}

// A home path short enough to create, too long once the lock's name is added.
fs::path home_too_long_for_lock(const fs::path& base) {
  const std::size_t home_length = PATH_MAX - std::string("/.corvane-config.lock").size();
  fs::path home = base;
  while (home_length - home.native().size() > 202)
    home /= std::string(200, 'd');
  return home / std::string(home_length - home.native().size() - 1, 'e');
}

struct FailureCase {
  std::string name;
  // Prepares the test folder and returns the Codex home to lock.
  std::function<fs::path(const fs::path&)> prepare;
  std::string text;
};

void PrintTo(const FailureCase& the_case, std::ostream* out) {
  *out << the_case.name;
}

class ConfigLockFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(ConfigLockFailure, FailsWithTheTextAndLeavesTheFolderAsItWas) {
  TempDir dir;
  const fs::path home = GetParam().prepare(dir.path());
  const auto before = names_in(dir.path());
  const auto home_before = names_in_folder_at(home);

  auto lock = ConfigLock::acquire(home);

  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error().text(), GetParam().text);
  EXPECT_EQ(names_in(dir.path()), before);
  EXPECT_EQ(names_in_folder_at(home), home_before);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ConfigLockFailure,
    testing::Values(
        FailureCase{"HomeIsAFile",
                    [](const fs::path& dir) {
                      write_file(dir / "codex", "not a folder");
                      return dir / "codex";
                    },
                    "Not a directory (os error 20)"},
        FailureCase{"ParentOfHomeIsAFile",
                    [](const fs::path& dir) {
                      write_file(dir / "file", "not a folder");
                      return dir / "file" / "codex";
                    },
                    "Not a directory (os error 20)"},
        FailureCase{"LockPathTooLong",
                    [](const fs::path& dir) {
                      const fs::path home = home_too_long_for_lock(dir);
                      fs::create_directories(home);
                      return home;
                    },
                    "无法创建配置锁\n\nCaused by:\n    File name too long (os error 36)"},
        FailureCase{"StaleLockIsAFolder",
                    [](const fs::path& dir) {
                      fs::create_directories(lock_at(dir / "codex") / "inside");
                      set_age(lock_at(dir / "codex"), 61s);
                      return dir / "codex";
                    },
                    "无法清理过期的配置锁\n\nCaused by:\n    Is a directory (os error 21)"}),
    [](const auto& info) { return info.param.name; });

struct WaitCase {
  std::string name;
  std::chrono::milliseconds lock_age;
  bool acquired;
  double at_least_seconds;
  double less_than_seconds;
};

void PrintTo(const WaitCase& the_case, std::ostream* out) {
  *out << the_case.name;
}

class ConfigLockWait : public testing::TestWithParam<WaitCase> {};

// The existing lock file stands for a holder that keeps the lock and never touches it again.
TEST_P(ConfigLockWait, ExistingLockByAge) {
  const WaitCase& the_case = GetParam();
  TempDir dir;
  const fs::path home = dir / "codex";
  const std::string holder_record = R"({"pid":1,"acquired_ms":0})";
  write_file(lock_at(home), holder_record);
  const auto start = std::chrono::steady_clock::now();
  set_age(lock_at(home), the_case.lock_age);

  std::optional<Result<ConfigLock>> lock(ConfigLock::acquire(home));
  const double took = seconds_since(start);

  EXPECT_GE(took, the_case.at_least_seconds);
  EXPECT_LT(took, the_case.less_than_seconds);
  if (the_case.acquired) {
    ASSERT_TRUE(*lock) << (*lock).error().text();
    EXPECT_NE(read_file(lock_at(home)), holder_record);
    lock.reset();
    EXPECT_EQ(names_in(home), std::set<std::string>{});
  } else {
    ASSERT_FALSE(*lock);
    EXPECT_EQ((*lock).error().text(), kBusy);
    EXPECT_EQ(read_file(lock_at(home)), holder_record);
    EXPECT_EQ(names_in(home), std::set<std::string>{".corvane-config.lock"});
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ConfigLockWait,
    testing::Values(WaitCase{"StaleIsBrokenAtOnce", 61s, true, 0.0, 0.8},
                    WaitCase{"TurnsStaleAfterAboutASecond", 59s, true, 0.9, 5.0},
                    WaitCase{"FreshHeldLockEndsTheWait", 5s, false, 9.5, 20.0},
                    WaitCase{"FutureTimeIsNotStale", -3600s, false, 9.5, 20.0}),
    [](const auto& info) { return info.param.name; });

TEST(ConfigLock, LockReleasedDuringTheWaitIsTakenPromptly) {
  TempDir dir;
  const fs::path home = dir / "codex";
  auto holder = start_holder(home, dir / "log", 1000ms);
  const auto started = std::chrono::steady_clock::now();
  while (read_log(dir / "log").empty() && seconds_since(started) < 10)
    std::this_thread::sleep_for(5ms);
  ASSERT_EQ(read_log(dir / "log").size(), 1u) << "the holder did not take the lock";

  const auto start = std::chrono::steady_clock::now();
  auto lock = ConfigLock::acquire(home);
  const std::uint64_t acquired_ms = millisecond_stamp();

  ASSERT_TRUE(lock) << lock.error().text();
  EXPECT_GE(seconds_since(start), 0.5) << "the lock was not held";
  EXPECT_EQ(holder->wait(), 0);
  const auto log = read_log(dir / "log");
  ASSERT_EQ(log.size(), 2u);
  EXPECT_LT(acquired_ms - log[1].ms, 500u) << "taken long after the holder left";
}

TEST(ConfigLock, HolderProcessesTakeTurns) {
  TempDir dir;
  const fs::path home = dir / "codex";
  const std::string start_at = std::to_string(millisecond_stamp() + 300);
  std::vector<std::unique_ptr<ChildProcess>> holders;
  for (int i = 0; i < 5; ++i)
    holders.push_back(start_holder(home, dir / "log", 150ms, {start_at}));
  for (auto& holder : holders)
    EXPECT_EQ(holder->wait(), 0);

  expect_serialised(read_log(dir / "log"), holders.size());
  EXPECT_EQ(names_in(home), std::set<std::string>{});
}

// Two holders find one stale lock at the same moment and pause up to 5 ms before breaking it, so
// in many rounds one breaks it after the other has already replaced it with a fresh lock. (With
// more racers the residual race of the lock can show on a loaded machine.)
TEST(ConfigLock, HoldersBreakingOneStaleLockTogetherTakeTurns) {
  TempDir dir;
  const fs::path home = dir / "codex";
  constexpr int kRounds = 30;
  constexpr int kHolders = 2;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const fs::path log = dir / ("log-" + std::to_string(round));
    write_file(lock_at(home), R"({"pid":1,"acquired_ms":0})");
    set_age(lock_at(home), 61s);
    const std::string start_at = std::to_string(millisecond_stamp() + 200);
    std::vector<std::unique_ptr<ChildProcess>> holders;
    for (int i = 0; i < kHolders; ++i)
      holders.push_back(start_holder(home, log, 50ms, {start_at, "5"}));
    for (auto& holder : holders)
      EXPECT_EQ(holder->wait(), 0);
    expect_serialised(read_log(log), kHolders);
    ASSERT_EQ(names_in(home), std::set<std::string>{}) << "a lock or a set-aside file was left";
    if (testing::Test::HasFailure()) return;
  }
}

thread_local bool pause_before_breaking = false;

// One helper judges the lock stale and stalls; another breaks it and takes the lock; the first
// then finds a fresh lock in place of the stale one and must wait instead of breaking it.
TEST(ConfigLock, LateBreakerOfAStaleLockLeavesTheNewHolderAlone) {
  TempDir dir;
  const fs::path home = dir / "codex";
  write_file(lock_at(home), R"({"pid":1,"acquired_ms":0})");
  set_age(lock_at(home), 61s);
  std::promise<void> judged;
  std::promise<void> may_break;
  std::shared_future<void> breaking_allowed = may_break.get_future().share();
  lock_testing::before_breaking_stale = [&] {
    if (std::exchange(pause_before_breaking, false)) {
      judged.set_value();
      breaking_allowed.wait();
    }
  };
  std::atomic<bool> first_holds{false};
  bool late_acquired = false;
  bool late_acquired_while_first_held = true;
  std::thread late([&] {
    pause_before_breaking = true;
    auto lock = ConfigLock::acquire(home);
    late_acquired_while_first_held = first_holds.load();
    late_acquired = lock.has_value();
  });
  judged.get_future().wait();

  struct stat fresh {};
  struct stat after_late_breaker {};
  {
    auto first = ConfigLock::acquire(home);
    EXPECT_TRUE(first) << first.error().text();
    ::stat(lock_at(home).c_str(), &fresh);
    first_holds = true;
    may_break.set_value();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(::stat(lock_at(home).c_str(), &after_late_breaker), 0)
        << "the fresh lock was deleted";
    first_holds = false;
  }
  late.join();
  lock_testing::before_breaking_stale = nullptr;

  EXPECT_EQ(after_late_breaker.st_ino, fresh.st_ino) << "the fresh lock was replaced";
  EXPECT_TRUE(late_acquired);
  EXPECT_FALSE(late_acquired_while_first_held);
  EXPECT_EQ(names_in(home), std::set<std::string>{});
}

TEST(ConfigLock, DanglingLinkAtTheLockPathEndsTheWaitWithoutSpinning) {
  TempDir dir;
  const fs::path home = dir / "codex";
  fs::create_directories(home);
  fs::create_symlink(home / "gone", lock_at(home));
  timespec cpu_before{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu_before);
  const auto start = std::chrono::steady_clock::now();

  auto lock = ConfigLock::acquire(home);

  const double took = seconds_since(start);
  timespec cpu_after{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu_after);
  const double cpu = static_cast<double>(cpu_after.tv_sec - cpu_before.tv_sec) +
                     static_cast<double>(cpu_after.tv_nsec - cpu_before.tv_nsec) / 1e9;
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error().text(), kBusy);
  EXPECT_GE(took, 9.5);
  EXPECT_LT(took, 20.0);
  EXPECT_LT(cpu, 2.0) << "retried without pausing";
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(lock_at(home))));
}

}  // namespace
}  // namespace corvane
