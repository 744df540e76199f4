#include "leftovers.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "config_lock.h"
#include "process.h"
#include "stamp.h"
#include "temp_dir.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::TempDir;
using test::write_file;

enum class Kind { kFile, kFolder, kLink };

struct Entry {
  std::string name;          // "{OLD}" and "{YOUNG}" stand for a stamp an hour old and a minute old
  std::chrono::seconds age;  // of the modification time
  bool removed;
  Kind kind = Kind::kFile;
};

std::string named(std::string name) {
  const std::uint64_t now = millisecond_stamp();
  for (const auto& [place, age] : {std::pair{"{OLD}", 3'601'000u}, {"{YOUNG}", 60'000u}})
    if (const auto at = name.find(place); at != std::string::npos)
      name.replace(at, std::string(place).size(), std::to_string(now - age));
  return name;
}

void set_age(const fs::path& path, std::chrono::seconds age) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const timespec then{now.tv_sec - age.count(), now.tv_nsec};
  const timespec times[2] = {then, then};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Creates the entries in `home`; returns the names that must stay.
std::set<std::string> create(const fs::path& home, const std::vector<Entry>& entries) {
  std::set<std::string> staying;
  for (const auto& entry : entries) {
    const std::string name = named(entry.name);
    const fs::path path = home / name;
    if (entry.kind == Kind::kFolder)
      fs::create_directories(path);
    else if (entry.kind == Kind::kLink)
      fs::create_symlink("config.toml", path);
    else
      write_file(path, "x");
    set_age(path, entry.age);
    if (!entry.removed) staying.insert(fs::path(name).begin()->string());
  }
  return staying;
}

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return names;
}

const std::vector<Entry> kEntries = {
    // Temporaries of the files the helper writes in the home, an hour old by name and by time.
    {"config.tmp-4242-{OLD}", 3601s, true},
    {"config.toml.tmp-4242-{OLD}", 3601s, true},  // of a stamped copy of config.toml
    {".env.tmp-7-{OLD}", 7200s, true},
    {"auth.tmp-7-{OLD}", 7200s, true},
    {"corvane.tmp-7-{OLD}", 7200s, true},
    {"corvane-token.tmp-7-{OLD}", 7200s, true},
    {"corvane-model-catalog.tmp-7-{OLD}", 7200s, true},
    {".corvane-config.lock.stale-7-{OLD}-0", 7200s, true},
    {".corvane-config.lock.stale-7-{OLD}", 7200s, true},
    // Young by name or by time: a writer may still be at work.
    {"config.tmp-4242-{YOUNG}", 7200s, false},
    {"config.tmp-4242-{OLD}0", 7200s, false},  // a stamp in the future
    {".env.tmp-7-{OLD}", 60s, false},
    {".corvane-config.lock.stale-7-{YOUNG}-0", 7200s, false},
    // Look-alikes that are not ours.
    {"notes.tmp-1-{OLD}", 7200s, false},
    {"xconfig.tmp-1-{OLD}", 7200s, false},
    {"config.TMP-1-{OLD}", 7200s, false},
    {"config.tmp-{OLD}", 7200s, false},
    {"config.tmp--{OLD}", 7200s, false},
    {"config.tmp-1-{OLD}-2", 7200s, false},
    {"config.tmp-1-{OLD}.bak", 7200s, false},
    {"config.tmp-a-{OLD}", 7200s, false},
    {"config.tmp-+1-{OLD}", 7200s, false},
    {"config.tmp-1-", 7200s, false},
    {".corvane-config.lock.stale-7-{OLD}-0-1", 7200s, false},
    {".corvane-config.lock.stale", 7200s, false},
    {".corvane-config.lock", 7200s, false},
    {"config.toml", 7200s, false},
    {"config.toml.corvane-backup-{OLD}", 7200s, false},
    {".env.corvane-bak", 7200s, false},
    // Only regular files in the home folder itself.
    {"auth.tmp-8-{OLD}", 7200s, false, Kind::kFolder},
    {"auth.tmp-9-{OLD}", 7200s, false, Kind::kLink},
    {"sessions/config.tmp-1-{OLD}", 7200s, false},
};

TEST(RemoveLeftovers, RemovesOnlyOldTemporariesAndSetAsideLocks) {
  TempDir dir;
  const std::set<std::string> staying = create(dir.path(), kEntries);

  remove_leftovers(dir.path());

  EXPECT_EQ(names_in(dir.path()), staying);
  EXPECT_EQ(names_in(dir / "sessions").size(), 1u);
}

TEST(RemoveLeftovers, AMissingHomeIsNothingToDo) {
  TempDir dir;
  remove_leftovers(dir / "missing");
  EXPECT_FALSE(fs::exists(dir / "missing"));
}

// Every command that takes the configuration lock sweeps the home.
TEST(RemoveLeftovers, TakingTheConfigurationLockSweeps) {
  TempDir dir;
  const std::set<std::string> staying =
      create(dir.path(),
             {{"config.tmp-4242-{OLD}", 3601s, true}, {"config.tmp-4242-{YOUNG}", 60s, false}});

  auto lock = ConfigLock::acquire(dir.path());

  ASSERT_TRUE(lock) << lock.error().text();
  std::set<std::string> expected = staying;
  expected.insert(".corvane-config.lock");
  EXPECT_EQ(names_in(dir.path()), expected);
}

}  // namespace
}  // namespace corvane
