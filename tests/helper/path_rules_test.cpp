/*
 * Checks when lies_within counts a path as a directory or something below it, judged by where
 * links and dot-dot steps lead and not by how the path is spelled. The first test builds a real
 * tree with symbolic links in a temporary folder and runs a table of paths over it. The second
 * moves the process into such a folder to try relative paths on either side.
 */
#include "path_rules.h"

#include <gtest/gtest.h>

#include "process.h"
#include "temp_dir.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

TEST(LiesWithin, FollowsLinksAndRefusesWhatLeadsOut) {
  const test::TempDir dir;
  fs::create_directories(dir / "root/inner");
  fs::create_directories(dir / "outside");
  fs::create_symlink(dir / "outside", dir / "root/out-link");    // leads out
  fs::create_symlink(dir / "root/inner", dir / "root/in-link");  // stays in
  fs::create_symlink(dir / "root", dir / "root-link");           // the root by another name
  // A relative link target is read from the folder that holds the link, so this one means
  // root/missing-target. Creating the link does not need the target to exist.
  fs::create_symlink("missing-target", dir / "root/dangling");   // resolves below the root
  test::write_file(dir / "root/inner/file", "x");

  const struct {
    fs::path path;
    fs::path directory;
    bool within;
  } cases[] = {
      {dir / "root/inner/file", dir / "root", true},
      {dir / "root/inner", dir / "root", true},
      {dir / "root", dir / "root", true},  // the folder itself counts
      {dir / "root/not/yet/made", dir / "root", true},
      {dir / "root/../root/inner", dir / "root", true},
      {dir / "root/in-link/file", dir / "root", true},
      {dir / "root/dangling", dir / "root", true},
      {dir / "root-link/inner/file", dir / "root", true},
      {dir / "root/inner/file", dir / "root-link", true},
      {dir / "root/inner/file", dir / "root/", true},
      {dir / "root/new/", dir / "root/new", true},
      {dir / "root/new/x", dir / "root/new/", true},  // a folder not made yet, written with "/"
      {dir / "root/out-link", dir / "root", false},
      {dir / "root/out-link/x", dir / "root", false},
      {dir / "root/../outside", dir / "root", false},
      {dir / "root/inner/../../outside", dir / "root", false},
      {dir / "root-other", dir / "root", false},  // a shared prefix is no parent
      {dir / "root", dir / "root/inner", false},
      {dir.path(), dir / "root", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(lies_within(c.path, c.directory), c.within) << c.path << " in " << c.directory;
}

TEST(LiesWithin, ReadsRelativePathsFromTheWorkingFolder) {
  const test::TempDir dir;
  fs::create_directories(dir / "root/inner");
  // The working folder belongs to the whole process, so it is saved here and put back before the
  // results are checked.
  const fs::path before = fs::current_path();
  fs::current_path(dir.path());
  const bool inside = lies_within("root/inner/x", dir / "root");
  const bool relative_root = lies_within(dir / "root/inner", "root");
  // Starts with the root's name but steps back out: root/../x is x beside root.
  const bool escaped = lies_within("root/../x", "root");
  fs::current_path(before);
  EXPECT_TRUE(inside);
  EXPECT_TRUE(relative_root);
  EXPECT_FALSE(escaped);
}

}  // namespace
}  // namespace corvane
