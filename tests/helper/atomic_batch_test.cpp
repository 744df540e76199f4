// Replacements made durable together: every file entirely old or entirely new, in order, and a
// failure part way leaves the files not yet renamed untouched, with no temporary behind.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "atomic_file.h"
#include "process.h"
#include "temp_dir.h"

namespace corvane {
namespace {

std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
    names.push_back(std::filesystem::relative(entry.path(), folder).string());
  std::ranges::sort(names);
  return names;
}

TEST(AtomicBatch, PutsEveryFileInPlaceInOrder) {
  test::TempDir dir;
  test::write_file(dir / "a/one.jsonl", "old one");
  ::chmod((dir / "a/one.jsonl").c_str(), 0600);
  AtomicBatch batch;
  for (const char* name : {"a/one.jsonl", "a/two.jsonl", "b/three.jsonl"}) {
    auto stream = AtomicStream::create(dir / name);
    ASSERT_TRUE(stream.has_value()) << stream.error().text();
    ASSERT_TRUE(stream->write(std::string("new ") + name));
    batch.add(std::move(*stream));
  }
  // Nothing is in place before the commit.
  EXPECT_EQ(test::read_file(dir / "a/one.jsonl"), "old one");
  EXPECT_FALSE(std::filesystem::exists(dir / "a/two.jsonl"));

  ASSERT_TRUE(batch.commit());
  EXPECT_EQ(batch.renamed(), 3u);
  EXPECT_EQ(batch.size(), 0u);
  for (const char* name : {"a/one.jsonl", "a/two.jsonl", "b/three.jsonl"})
    EXPECT_EQ(test::read_file(dir / name), std::string("new ") + name);
  struct stat status {};
  ASSERT_EQ(::stat((dir / "a/one.jsonl").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);  // never wider than the file it replaced
  EXPECT_EQ(names_in(dir.path()),
            (std::vector<std::string>{"a", "a/one.jsonl", "a/two.jsonl", "b", "b/three.jsonl"}));
  EXPECT_TRUE(AtomicBatch().commit());  // an empty batch has nothing to do
}

TEST(AtomicBatch, AFailedRenameLeavesTheRestAsItWas) {
  test::TempDir dir;
  test::write_file(dir / "one.jsonl", "old one");
  test::write_file(dir / "three.jsonl", "old three");
  AtomicBatch batch;
  for (const char* name : {"one.jsonl", "two.jsonl", "three.jsonl"}) {
    auto stream = AtomicStream::create(dir / name);
    ASSERT_TRUE(stream.has_value()) << stream.error().text();
    ASSERT_TRUE(stream->write("new"));
    batch.add(std::move(*stream));
  }
  // A folder appears where the second file goes: its rename fails.
  std::filesystem::create_directory(dir / "two.jsonl");
  test::write_file(dir / "two.jsonl/inside", "x");

  const Status committed = batch.commit();
  ASSERT_FALSE(committed.has_value());
  EXPECT_EQ(committed.error().message().rfind("写入失败：" + (dir / "two.jsonl").string(), 0), 0u)
      << committed.error().text();
  EXPECT_EQ(batch.renamed(), 1u);
  EXPECT_EQ(test::read_file(dir / "one.jsonl"), "new");
  EXPECT_EQ(test::read_file(dir / "three.jsonl"), "old three");
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"one.jsonl", "three.jsonl", "two.jsonl",
                                                            "two.jsonl/inside"}));
}

// Failures of a disk that no test can cause on cue, through the test seam: the failure names the
// file or folder, renamed() counts the files that are new, and every other file is old.
TEST(AtomicBatch, FailingStepNamesItsFileOrFolder) {
  struct Case {
    const char* name;
    BatchStep step;
    const char* failing;  // below the test folder
    std::size_t renamed;
  };
  const Case cases[] = {
      {"second rename", BatchStep::kRename, "a/two.jsonl", 1},
      {"first folder sync, after every rename", BatchStep::kFolderSync, "a", 3},
      {"last folder sync, after every rename", BatchStep::kFolderSync, "b", 3},
  };
  const char* names[] = {"a/one.jsonl", "a/two.jsonl", "b/three.jsonl"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    AtomicBatch batch;
    for (const char* name : names) {
      test::write_file(dir / name, std::string("old ") + name);
      auto stream = AtomicStream::create(dir / name);
      ASSERT_TRUE(stream.has_value()) << stream.error().text();
      ASSERT_TRUE(stream->write(std::string("new ") + name));
      batch.add(std::move(*stream));
    }
    set_batch_step_hook_for_tests([&](BatchStep step, const std::filesystem::path& path) -> Status {
      if (step == c.step && path == dir / c.failing) return fail_system(EIO);
      return {};
    });
    const Status committed = batch.commit();
    set_batch_step_hook_for_tests({});
    ASSERT_FALSE(committed.has_value());
    EXPECT_EQ(committed.error().text(),
              "写入失败：" + (dir / c.failing).string() + ": Input/output error (os error 5)");
    EXPECT_EQ(batch.renamed(), c.renamed);
    EXPECT_EQ(batch.size(), 0u);
    for (std::size_t i = 0; i < std::size(names); ++i)
      EXPECT_EQ(test::read_file(dir / names[i]),
                (i < c.renamed ? "new " : "old ") + std::string(names[i]));
    EXPECT_EQ(names_in(dir.path()),
              (std::vector<std::string>{"a", "a/one.jsonl", "a/two.jsonl", "b", "b/three.jsonl"}));
  }
}

}  // namespace
}  // namespace corvane
