/*
 * Exercises ConfigLock, which guards a Codex home through a lock file inside it, from within this
 * process and against separate holder processes. Tests in one process acquire the lock and inspect
 * the file, its record and what remains after release. Holder processes write enter and leave
 * records to a log, from which the tests read who held the lock and when. Parameterised tables
 * prepare the lock path before acquiring, for failures, leftovers and contention. A test that
 * times or disturbs a single holder first waits for its enter record, since a started process need
 * not hold the lock yet.
 */
#include "config_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <csignal>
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

// The error a waiter gets when its wait runs out with the lock still held; compared as a whole.
constexpr std::string_view kBusy = "另一个 Corvane 配置操作仍在进行，未修改任何配置，请稍后重试";

// Spells the name out instead of asking ConfigLock, so a renamed lock file fails these tests.
// home_too_long_for_lock repeats the name for its length.
fs::path lock_at(const fs::path& home) {
  return home / ".corvane-config.lock";
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The umask can only be read by setting it, so it is cleared for a moment and put back. It belongs
// to the whole process: no other thread may create files meanwhile.
mode_t current_umask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

// lstat reports on the path itself, not on a link's target. The mask keeps the setuid, setgid and
// sticky bits too, so an unexpected one fails a comparison.
mode_t mode_of(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

// Sets the modification time `age` into the past (a negative age: into the future).
void set_age(const fs::path& path, std::chrono::milliseconds age) {
  // Splits the time since the epoch into whole seconds and the rest: 12'500'000'000 ns becomes 12
  // s and 500'000'000 ns.
  const auto when = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        (std::chrono::system_clock::now() - age).time_since_epoch())
                        .count();
  const timespec time{static_cast<time_t>(when / 1'000'000'000), when % 1'000'000'000};
  const timespec times[2] = {time, time};
  // Changes the link itself if the path is one, not its target. Access and modification time get
  // the same value.
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Lists one level only, hidden files included, so a forgotten lock file shows up. The set makes
// comparisons independent of the order in which the folder is read.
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

// One log line of a holder, such as "enter 1234 1700000000000": what happened, the process id and
// the time in milliseconds.
struct Record {
  std::string event;
  long pid = 0;
  std::uint64_t ms = 0;
};

// A log that does not exist yet reads as empty, so a test can poll before the holder has written
// anything.
std::vector<Record> read_log(const fs::path& log) {
  std::vector<Record> records;
  std::istringstream lines(fs::exists(log) ? read_file(log) : "");
  Record record;
  // Stops at the first line without all three fields, so an incomplete entry is not added.
  while (lines >> record.event >> record.pid >> record.ms)
    records.push_back(record);
  return records;
}

// Every holder entered once and left before anyone else entered.
void expect_serialised(const std::vector<Record>& log, std::size_t holders) {
  // Two records per holder are required before the loop reads them in pairs; otherwise log[i + 1]
  // could lie past the end. "enter 10, leave 10, enter 11, leave 11" passes for two holders, while
  // "enter 10, enter 11, …" fails at record 1.
  ASSERT_EQ(log.size(), 2 * holders);
  std::set<long> pids;
  for (std::size_t i = 0; i < log.size(); i += 2) {
    EXPECT_EQ(log[i].event, "enter") << "record " << i;
    EXPECT_EQ(log[i + 1].event, "leave") << "record " << i + 1;
    EXPECT_EQ(log[i].pid, log[i + 1].pid) << "holders overlap at record " << i;
    pids.insert(log[i].pid);
  }
  // A process that entered twice in place of another would still give proper pairs; counting
  // distinct ids finds it.
  EXPECT_EQ(pids.size(), holders);
}

// Optional arguments of lock_holder, in its order.
std::unique_ptr<ChildProcess> start_holder(const fs::path& home, const fs::path& log,
                                           std::chrono::milliseconds hold,
                                           std::vector<std::string> optional = {}) {
  // Order matters: home, log, hold time in milliseconds, then the optional arguments. The turns
  // test passes a common start time there.
  std::vector<std::string> args{home.string(), log.string(), std::to_string(hold.count())};
  args.insert(args.end(), optional.begin(), optional.end());
  return std::make_unique<ChildProcess>(LOCK_HOLDER_BINARY, args);
}

TEST(ConfigLock, CreatesMissingHomeAndRecordsHolderUntilRelease) {
  TempDir dir;
  // Three levels are missing, so acquire has to create the parents as well as the home.
  const fs::path home = dir / "missing" / "parent" / "codex";
  // Taken before acquire, and `after` once it returned, so the recorded acquired_ms must lie
  // between the two.
  const std::uint64_t before = millisecond_stamp();
  {
    auto lock = ConfigLock::acquire(home);
    ASSERT_TRUE(lock) << lock.error().text();
    const std::uint64_t after = millisecond_stamp();
    EXPECT_EQ(lock->path(), lock_at(home));
    // With a umask of 022 the folders get 0755 and the lock file 0644: the user's umask decides,
    // with no tighter mode forced on them.
    EXPECT_EQ(mode_of(dir / "missing"), 0777 & ~current_umask());
    EXPECT_EQ(mode_of(home), 0777 & ~current_umask());
    EXPECT_EQ(mode_of(lock_at(home)), 0666 & ~current_umask());

    const std::string content = read_file(lock_at(home));
    std::smatch parts;
    // regex_match has to cover the entire content, so an extra field or a trailing newline fails.
    ASSERT_TRUE(
        std::regex_match(content, parts, std::regex(R"(\{"pid":(\d+),"acquired_ms":(\d+)\})")))
        << content;
    EXPECT_EQ(std::stol(parts[1]), ::getpid());
    EXPECT_GE(std::stoull(parts[2]), before);
    EXPECT_LE(std::stoull(parts[2]), after);
  }
  // Leaving the block destroyed the lock: its file is gone, while the home created for it stays.
  EXPECT_EQ(names_in(home), std::set<std::string>{});
}

TEST(ConfigLock, MovingHandsOverTheOneRelease) {
  TempDir dir;
  // Lives outside the block so that it outlasts `first`, whose destructor must then release
  // nothing.
  std::optional<ConfigLock> kept;
  {
    auto first = ConfigLock::acquire(dir / "a");
    ASSERT_TRUE(first) << first.error().text();
    kept.emplace(std::move(*first));
    // An empty path marks the moved-from lock, which no longer has a file to remove.
    EXPECT_TRUE(first->path().empty());
  }
  EXPECT_TRUE(fs::exists(lock_at(dir / "a"))) << "the moved-from lock released the file";

  auto second = ConfigLock::acquire(dir / "b");
  ASSERT_TRUE(second) << second.error().text();
  *kept = std::move(*second);
  // Assignment has to release the lock on "a" itself, since the object that owned it now stands
  // for "b" and nobody else would do it.
  EXPECT_FALSE(fs::exists(lock_at(dir / "a"))) << "assignment keeps the old lock";
  EXPECT_TRUE(fs::exists(lock_at(dir / "b")));
  kept.reset();
  EXPECT_FALSE(fs::exists(lock_at(dir / "b")));
}

// A home path short enough to create, too long once the lock's name is added.
fs::path home_too_long_for_lock(const fs::path& base) {
  // With a PATH_MAX of 4096 and a suffix of 21 characters the home gets 4075. The home still fits,
  // but home plus lock name has 4096 characters and leaves no room for the terminating null.
  const std::size_t home_length = PATH_MAX - std::string("/.corvane-config.lock").size();
  fs::path home = base;
  // Each round adds 201 characters, a slash and a 200-character name, which stays below the usual
  // limit of 255 for one name. From a base of 20 characters, 20 rounds leave 35, filled by a slash
  // and 34 times 'e'. The loop ends with 2 to 202 characters to go, so the last name is not empty.
  while (home_length - home.native().size() > 202)
    home /= std::string(200, 'd');
  return home / std::string(home_length - home.native().size() - 1, 'e');
}

// `text` is the complete error, including the "Caused by" part where there is one.
struct FailureCase {
  std::string name;
  // Prepares the test folder and returns the Codex home to lock.
  std::function<fs::path(const fs::path&)> prepare;
  std::string text;
};

// googletest finds this overload by argument type and prints the case's name in messages instead
// of the raw bytes of the struct.
void PrintTo(const FailureCase& the_case, std::ostream* out) {
  *out << the_case.name;
}

class ConfigLockFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(ConfigLockFailure, FailsWithTheTextAndLeavesTheFolderAsItWas) {
  TempDir dir;
  const fs::path home = GetParam().prepare(dir.path());
  // Recorded after `prepare`, so the comparison covers only what acquire did. The home is listed
  // separately because names_in does not descend.
  const auto before = names_in(dir.path());
  const auto home_before = names_in_folder_at(home);

  auto lock = ConfigLock::acquire(home);

  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error().text(), GetParam().text);
  EXPECT_EQ(names_in(dir.path()), before);
  EXPECT_EQ(names_in_folder_at(home), home_before);
}

// Failing to create or enter the home gives the bare system error, while a failure at the lock
// path itself has a line of context above it.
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
        FailureCase{"LockPathIsAFolder",
                    [](const fs::path& dir) {
                      // The folder at the lock path is not empty, so a call that removes just
                      // empty folders could not clear it either. It must survive, as the home's
                      // names are compared afterwards.
                      fs::create_directories(lock_at(dir / "codex") / "inside");
                      return dir / "codex";
                    },
                    "无法清理过期的配置锁\n\nCaused by:\n    Is a directory (os error 21)"}),
    [](const auto& info) { return info.param.name; });

// `leave` also gets the test folder, because some leftovers are links that point outside the home.
struct LeftoverCase {
  std::string name;
  // Prepares what a killed or foreign program left at the lock path of `home`.
  std::function<void(const fs::path& dir, const fs::path& home)> leave;
};

void PrintTo(const LeftoverCase& the_case, std::ostream* out) {
  *out << the_case.name;
}

class ConfigLockLeftover : public testing::TestWithParam<LeftoverCase> {};

// Nobody holds what is at the path: it is taken (a file) or cleared (anything else) at once, and
// nothing outside the home is touched.
TEST_P(ConfigLockLeftover, IsTakenAtOnceAndGoneAfterRelease) {
  TempDir dir;
  const fs::path home = dir / "codex";
  fs::create_directories(home);
  // Target of one of the links, but present and checked in each case: its content must survive
  // both taking and releasing the lock.
  write_file(dir / "user.txt", "the user's own");
  GetParam().leave(dir.path(), home);
  const auto start = std::chrono::steady_clock::now();

  // The optional lets the test release the lock at a chosen point with reset(), before it looks at
  // the folders.
  std::optional<Result<ConfigLock>> lock(ConfigLock::acquire(home));

  EXPECT_LT(seconds_since(start), 0.5);
  ASSERT_TRUE(*lock) << (*lock).error().text();
  // symlink_status does not follow links. A link still at this path would mean that the lock's
  // record went to the link's target.
  EXPECT_FALSE(fs::is_symlink(fs::symlink_status(lock_at(home))));
  EXPECT_EQ(read_file(lock_at(home)).find(R"({"pid":)" + std::to_string(::getpid())), 0u);
  lock.reset();
  EXPECT_EQ(names_in(home), std::set<std::string>{});
  // Finds files created outside the home, such as "gone" if the dangling link had been followed
  // when creating the lock.
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"codex", "user.txt"}));
  EXPECT_EQ(read_file(dir / "user.txt"), "the user's own");
}

// Names a different process than the test's own, so the later check of the pid shows that the
// record was replaced on taking the file.
const std::string kKilledHolderRecord = R"({"pid":4194304,"acquired_ms":1})";

// The three plain files differ only in age: 5 s, 61 s and an hour in the future. All must be taken
// equally fast, so the age of a file nobody holds plays no part.
INSTANTIATE_TEST_SUITE_P(
    Table, ConfigLockLeftover,
    testing::Values(LeftoverCase{"FreshFile",
                                 [](const fs::path&, const fs::path& home) {
                                   write_file(lock_at(home), kKilledHolderRecord);
                                   // Has to follow the write, which sets the modification time to
                                   // now.
                                   set_age(lock_at(home), 5s);
                                 }},
                    LeftoverCase{"MinuteOldFile",
                                 [](const fs::path&, const fs::path& home) {
                                   write_file(lock_at(home), kKilledHolderRecord);
                                   set_age(lock_at(home), 61s);
                                 }},
                    LeftoverCase{"FileFromTheFuture",
                                 [](const fs::path&, const fs::path& home) {
                                   write_file(lock_at(home), kKilledHolderRecord);
                                   set_age(lock_at(home), -3600s);
                                 }},
                    LeftoverCase{"DanglingLink",
                                 [](const fs::path& dir, const fs::path& home) {
                                   fs::create_symlink(dir / "gone", lock_at(home));
                                 }},
                    LeftoverCase{"LinkToAUserFile",
                                 [](const fs::path& dir, const fs::path& home) {
                                   fs::create_symlink(dir / "user.txt", lock_at(home));
                                 }},
                    LeftoverCase{"LinkToAFolder",
                                 [](const fs::path& dir, const fs::path& home) {
                                   // Points at the test folder itself, so clearing the path must
                                   // remove the link and not what lies behind it.
                                   fs::create_directory_symlink(dir, lock_at(home));
                                 }},
                    LeftoverCase{"Pipe",
                                 [](const fs::path&, const fs::path& home) {
                                   // Opening a pipe for one direction normally blocks until the
                                   // other end is opened, so a plain open here would miss the
                                   // half-second limit.
                                   ASSERT_EQ(::mkfifo(lock_at(home).c_str(), 0600), 0);
                                 }}),
    [](const auto& info) { return info.param.name; });

// Waits until the holder logged its entry.
void wait_for_entry(const fs::path& log) {
  const auto started = std::chrono::steady_clock::now();
  while (read_log(log).empty() && seconds_since(started) < 10)
    std::this_thread::sleep_for(5ms);
  // Exactly one record means that the holder has entered and not yet logged its leaving.
  ASSERT_EQ(read_log(log).size(), 1u) << "the holder did not take the lock";
}

// A live holder keeps the lock however old its file looks (slow extension probes can hold it past
// a minute); once it is killed the kernel frees the lock, and the next helper takes it at once.
TEST(ConfigLock, LiveHolderIsNeverBrokenAndItsDeathFreesTheLock) {
  TempDir dir;
  const fs::path home = dir / "codex";
  // Holds far longer than the waiter is expected to wait, so the lock cannot come free by itself
  // during the test.
  auto holder = start_holder(home, dir / "log", 120s);
  wait_for_entry(dir / "log");
  // An ASSERT inside set_age leaves only set_age; this wrapper ends the test as well.
  ASSERT_NO_FATAL_FAILURE(set_age(lock_at(home), 3600s));
  const std::string record = read_file(lock_at(home));
  const auto start = std::chrono::steady_clock::now();

  auto waited = ConfigLock::acquire(home);

  const double took = seconds_since(start);
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error().text(), kBusy);
  // The wait must last about ten seconds: giving up early fails, and so does waiting on for the
  // holder's two minutes.
  EXPECT_GE(took, 9.5);
  EXPECT_LT(took, 20.0);
  // The failed attempt must leave the holder's record as it was.
  EXPECT_EQ(read_file(lock_at(home)), record);
  EXPECT_EQ(record.find(R"({"pid":)" + std::to_string(holder->pid()) + ","), 0u) << record;

  holder->kill(SIGKILL);
  // A child ended by a signal gives -1 here, whereas a holder that finishes normally gives 0.
  EXPECT_EQ(holder->wait(), -1);
  const auto after_kill = std::chrono::steady_clock::now();
  auto taken = ConfigLock::acquire(home);
  ASSERT_TRUE(taken) << taken.error().text();
  EXPECT_LT(seconds_since(after_kill), 0.5);
  // Still just the enter record: the holder was killed before it could log leaving, so its death
  // alone freed the lock.
  EXPECT_EQ(read_log(dir / "log").size(), 1u);
}

TEST(ConfigLock, LockReleasedDuringTheWaitIsTakenPromptly) {
  TempDir dir;
  const fs::path home = dir / "codex";
  auto holder = start_holder(home, dir / "log", 1000ms);
  wait_for_entry(dir / "log");

  const auto start = std::chrono::steady_clock::now();
  auto lock = ConfigLock::acquire(home);
  // Read directly after acquire returns, because the wait for the child below would add to the
  // measured delay.
  const std::uint64_t acquired_ms = millisecond_stamp();

  ASSERT_TRUE(lock) << lock.error().text();
  // The holder stays for one second, part of which may have passed before the clock was started,
  // so half a second is enough to show waiting.
  EXPECT_GE(seconds_since(start), 0.5) << "the lock was not held";
  EXPECT_EQ(holder->wait(), 0);
  const auto log = read_log(dir / "log");
  ASSERT_EQ(log.size(), 2u);
  // The subtraction is unsigned: leaving at 5000 and acquiring at 5050 gives 50, but acquiring at
  // 4999 wraps to a huge number and fails too, since the lock would have been taken too early.
  EXPECT_LT(acquired_ms - log[1].ms, 500u) << "taken long after the holder left";
}

// Release removes only the file it locked: when the path names another file (here the holder's
// was deleted by hand and a second helper took the lock), that file stays, and stays locked.
TEST(ConfigLock, ReleaseLeavesASuccessorsLockAlone) {
  TempDir dir;
  const fs::path home = dir / "codex";
  auto holder = start_holder(home, dir / "log", 1000ms);
  wait_for_entry(dir / "log");
  // Removes only the name. The holder keeps its lock on the file it has open, while the next
  // acquire creates a different file at the path.
  fs::remove(lock_at(home));

  std::optional<Result<ConfigLock>> successor(ConfigLock::acquire(home));
  ASSERT_TRUE(*successor) << (*successor).error().text();
  struct stat taken {};
  ASSERT_EQ(::lstat(lock_at(home).c_str(), &taken), 0);
  // Once the holder has ended its release is over, so the checks below see what it did to the
  // path.
  EXPECT_EQ(holder->wait(), 0);

  struct stat after {};
  ASSERT_EQ(::lstat(lock_at(home).c_str(), &after), 0) << "the holder removed its successor's lock";
  // The same inode shows that the successor's file stayed, rather than being removed and created
  // again.
  EXPECT_EQ(after.st_ino, taken.st_ino);
  EXPECT_EQ(read_file(lock_at(home)).find(R"({"pid":)" + std::to_string(::getpid())), 0u);
  // The file's presence does not prove that it is locked, so a third process tries: it must stay
  // out for 300 ms and get in after the reset.
  auto third = start_holder(home, dir / "third", 0ms);
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(read_log(dir / "third").empty()) << "the successor's lock was not held";
  successor.reset();
  EXPECT_EQ(third->wait(), 0);
  EXPECT_EQ(names_in(home), std::set<std::string>{});
}

// Set only in the waiter's thread. The hook runs for the other acquire in the main thread as well,
// and a shared flag could stop that one.
thread_local bool pause_after_opening = false;

// A waiter opens the lock file, its holder removes it and leaves, and another helper creates and
// takes a new one before the waiter gets its flock: the waiter must see that the file it locked is
// no longer the lock, and wait for the new holder.
TEST(ConfigLock, WaiterThatLockedARemovedFileWaitsForTheNewHolder) {
  TempDir dir;
  const fs::path home = dir / "codex";
  std::optional<Result<ConfigLock>> first(ConfigLock::acquire(home));
  ASSERT_TRUE(*first) << (*first).error().text();
  std::promise<void> opened;
  std::promise<void> may_lock;
  std::shared_future<void> locking_allowed = may_lock.get_future().share();
  lock_testing::after_opening = [&] {
    // Clears the flag while reading it, so only the waiter's first opening pauses. A second pass
    // would call set_value again, which throws.
    if (std::exchange(pause_after_opening, false)) {
      opened.set_value();
      locking_allowed.wait();
    }
  };
  // Atomic because the waiter reads it while the main thread writes it. The two plain flags below
  // are read only after join.
  std::atomic<bool> second_holds{false};
  bool waiter_acquired = false;
  // Starts as true so that the test fails if the waiter does not get as far as setting it.
  bool waiter_acquired_while_second_held = true;
  std::thread waiter([&] {
    pause_after_opening = true;
    auto lock = ConfigLock::acquire(home);
    waiter_acquired_while_second_held = second_holds.load();
    waiter_acquired = lock.has_value();
  });
  // From here on the waiter has the first file open but has not locked it. Only now may `first`
  // go, so that the waiter ends up with a removed file.
  opened.get_future().wait();

  first.reset();
  {
    auto second = ConfigLock::acquire(home);
    ASSERT_TRUE(second) << second.error().text();
    // Set before the waiter may go on; otherwise a waiter that wrongly got in could still read
    // false.
    second_holds = true;
    may_lock.set_value();
    // Gives the waiter time to lock the removed file and, if it took that for the lock, to return
    // while `second` still holds.
    std::this_thread::sleep_for(300ms);
    // Cleared before the block ends and releases the lock, so a waiter that rightly gets in
    // afterwards reads false.
    second_holds = false;
  }
  waiter.join();
  // The hook refers to local variables of this test, so it must be gone before they are.
  lock_testing::after_opening = nullptr;

  EXPECT_TRUE(waiter_acquired);
  EXPECT_FALSE(waiter_acquired_while_second_held);
  EXPECT_EQ(names_in(home), std::set<std::string>{});
}

// Each round starts `holders` processes that keep the lock for `hold` each.
struct TurnsCase {
  std::string name;
  int rounds;
  int holders;
  std::chrono::milliseconds hold;
  // Prepares the lock path of `home` before each round.
  std::function<void(const fs::path& home)> prepare;
};

void PrintTo(const TurnsCase& the_case, std::ostream* out) {
  *out << the_case.name;
}

class ConfigLockTurns : public testing::TestWithParam<TurnsCase> {};

// Holder processes started at one moment enter one at a time, and leave nothing behind.
TEST_P(ConfigLockTurns, HolderProcessesTakeTurns) {
  const TurnsCase& the_case = GetParam();
  TempDir dir;
  const fs::path home = dir / "codex";
  fs::create_directories(home);
  // Stops after the first round that failed, so later rounds do not bury its messages.
  for (int round = 0; round < the_case.rounds && !HasFailure(); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // A log for each round, as expect_serialised counts the records of exactly one set of holders.
    const fs::path log = dir / ("log-" + std::to_string(round));
    the_case.prepare(home);
    // All holders of a round get the same moment, 200 ms ahead: started at 1000, they all begin at
    // 1200. Without it the first process could be finished before the last one runs.
    const std::string start_at = std::to_string(millisecond_stamp() + 200);
    std::vector<std::unique_ptr<ChildProcess>> holders;
    for (int i = 0; i < the_case.holders; ++i)
      holders.push_back(start_holder(home, log, the_case.hold, {start_at}));
    for (auto& holder : holders)
      EXPECT_EQ(holder->wait(), 0);
    expect_serialised(read_log(log), static_cast<std::size_t>(the_case.holders));
    // Also a precondition of the next round: creating the link would fail if something were left
    // at the lock path.
    EXPECT_EQ(names_in(home), std::set<std::string>{}) << "a lock file was left";
  }
}

// The cases that depend on a narrow race run 10 or 20 rounds with short holds, since one round may
// miss the moment. The link's target is relative, so a holder that followed it would leave "gone"
// in the home, which the check for an empty home finds.
INSTANTIATE_TEST_SUITE_P(
    Table, ConfigLockTurns,
    testing::Values(
        TurnsCase{"FreePath", 1, 5, 150ms, [](const fs::path&) {}},
        // Waiters open the file just before its holder removes it.
        TurnsCase{"QuickHoldersOverAFreePath", 20, 4, 0ms, [](const fs::path&) {}},
        TurnsCase{"KilledHoldersFile", 10, 3, 5ms,
                  [](const fs::path& home) { write_file(lock_at(home), kKilledHolderRecord); }},
        // Every holder finds the link at first and clears it together with the others.
        TurnsCase{"DanglingLink", 20, 3, 5ms,
                  [](const fs::path& home) { fs::create_symlink("gone", lock_at(home)); }}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace corvane
