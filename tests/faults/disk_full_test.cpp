// `configure` and `native` on a file system that is nearly full: a small tmpfs with a given number
// of free bytes (in steps of a page, from none to more than a run needs) or of free inodes. Every
// run ends "unchanged" (each file, row and mode as before, no temporary or copy left) or "fully
// done" (exactly what a run with room leaves); never in between. The tmpfs lives in a mount
// namespace of the test's own, so nothing outlives the test.
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "fault_homes.h"
#include "home_tree.h"
#include "kill_rounds.h"
#include "process.h"
#include "small_mount.h"

namespace corvane::faults {
namespace {

constexpr const char* kToken = "sk-fault-7f3a9c";
constexpr std::uintmax_t kPage = 4096;

// A tmpfs at `dir` while the object lives.
struct statvfs room_of(const std::filesystem::path& dir) {
  struct statvfs status {};
  EXPECT_EQ(::statvfs(dir.c_str(), &status), 0);
  return status;
}

// Takes free room away until exactly `bytes` (whole pages) are left.
void leave_bytes(const std::filesystem::path& dir, std::uintmax_t bytes) {
  const std::uintmax_t free = room_of(dir).f_bavail * kPage;
  ASSERT_GE(free, bytes);
  if (free == bytes) return;
  const int fd = ::open((dir / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::posix_fallocate(fd, 0, static_cast<off_t>(free - bytes)), 0);
  ::close(fd);
  ASSERT_EQ(room_of(dir).f_bavail * kPage, bytes);
}

// Takes free inodes away until exactly `files` are left.
void leave_files(const std::filesystem::path& dir, std::uintmax_t files) {
  std::filesystem::create_directories(dir / "fillers");
  for (int i = 0; room_of(dir).f_favail > files; ++i)
    test::write_file(dir / "fillers" / std::to_string(i), "");
  ASSERT_EQ(room_of(dir).f_favail, files);
}

struct Family {
  std::string name;
  std::function<void(const std::filesystem::path& home)> make_home;
  std::function<Launch(const std::filesystem::path& home)> launch;
  bool database = false;
};

// Runs the family at every step of free bytes and free inodes and checks each outcome.
void sweep(const Family& family) {
  if (const std::string why = SmallMount::enter_own_namespace(); !why.empty()) GTEST_SKIP() << why;

  const WorkFolder work("disk-full-" + family.name);
  const auto pristine = work / "pristine";
  family.make_home(pristine / "codex");
  const auto mount_point = work / "mnt";
  const auto round = mount_point / "round";
  const auto home = round / "codex";
  const Launch launch = family.launch(home);
  const Tree old_tree = scan(pristine);
  const auto rows_of = [&](const std::filesystem::path& root) {
    return family.database ? checked_threads(root / "codex" / "state_5.sqlite")
                           : std::vector<test::ThreadRow>{};
  };
  const auto old_rows = rows_of(pristine);

  Tree new_tree;
  std::vector<test::ThreadRow> new_rows;
  {
    const SmallMount ample(mount_point, "size=16m,nr_inodes=4096");
    copy_tree(pristine, round);
    const auto result = run_unkilled(launch);
    ASSERT_EQ(result.exit_code, 0) << result.err;
    new_tree = scan(round);
    new_rows = rows_of(round);
  }
  ASSERT_NE(new_tree.files, old_tree.files);

  int unchanged = 0;
  int done = 0;
  const auto run_step = [&](const std::string& step, const std::function<void()>& limit) {
    SCOPED_TRACE(family.name + ", " + step);
    const SmallMount small(mount_point, "size=16m,nr_inodes=4096");
    copy_tree(pristine, round);
    limit();
    const auto result = run_unkilled(launch);
    std::filesystem::remove(mount_point / "filler");
    std::filesystem::remove_all(mount_point / "fillers");
    const Tree now = scan(round);
    EXPECT_TRUE(now.leftovers.empty()) << now.leftovers.front();
    EXPECT_FALSE(now.lock_present);
    const auto rows = rows_of(round);
    if (now.files == old_tree.files && rows == old_rows) {
      EXPECT_EQ(result.exit_code, 1);
      ++unchanged;
    } else if (now.files == new_tree.files && rows == new_rows) {
      EXPECT_EQ(result.exit_code, 0) << result.err;
      ++done;
    } else {
      ADD_FAILURE() << "neither unchanged nor fully done (exit " << result.exit_code << ": "
                    << result.err << ")";
      expect_old_or_new(now, old_tree, new_tree);
    }
  };
  for (std::uintmax_t bytes = 0; bytes <= 96 * kPage; bytes += kPage) {
    run_step(std::to_string(bytes / 1024) + " KiB free", [&] { leave_bytes(mount_point, bytes); });
    if (::testing::Test::HasFailure()) return;
  }
  for (std::uintmax_t files = 0; files <= 16; ++files) {
    run_step(std::to_string(files) + " inodes free", [&] { leave_files(mount_point, files); });
    if (::testing::Test::HasFailure()) return;
  }
  // Both ends of each sweep were reached: too little room, and enough.
  EXPECT_GT(unchanged, 0);
  EXPECT_GT(done, 0);
  std::cerr << "[disk full] " << family.name << ": " << unchanged << " unchanged, " << done
            << " fully done\n";
}

TEST(DiskFull, ConfigureIsUnchangedOrFullyDone) {
  sweep({"configure", write_config_home,
         [](const std::filesystem::path& home) { return configure_launch(home, kToken); }, false});
}

TEST(DiskFull, NativeIsUnchangedOrFullyDone) {
  sweep({"native", [](const std::filesystem::path& home) { write_gateway_home(home, kToken); },
         [](const std::filesystem::path& home) {
           return Launch{{"native", "--codex-home", home.string()},
                         {{"CORVANE_OUR_AUTH_KEY", kToken}}};
         },
         true});
}

}  // namespace
}  // namespace corvane::faults
