#include "config/env_key_line.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "process.h"
#include "temp_dir.h"

namespace corvane {
namespace {

const std::string kOurs = std::string(kEnvKeyMarker) + "\n";

TEST(EnvKeyLine, SetWithTokenOwnsExactlyOneLine) {
  const struct {
    std::string_view name;
    std::string text;
    std::string expected;
    bool changed;
  } cases[] = {
      {"empty file", "", kOurs + "K=sk-new\n", true},
      {"user lines kept, ours appended", "HTTPS_PROXY=http://p\n# note\n",
       "HTTPS_PROXY=http://p\n# note\n" + kOurs + "K=sk-new\n", true},
      {"stale key replaced", "A=1\n" + kOurs + "K=sk-old\nB=2", "A=1\nB=2\n" + kOurs + "K=sk-new\n",
       true},
      {"already current", "A=1\n" + kOurs + "K=sk-new\n", "A=1\n" + kOurs + "K=sk-new\n", false},
      {"a user line for the same key gives way", " K = sk-mine\r\nA=1\r\n",
       "A=1\n" + kOurs + "K=sk-new\n", true},
      {"other keys with the same prefix stay", "KEY=1\nK_2=3\n",
       "KEY=1\nK_2=3\n" + kOurs + "K=sk-new\n", true},
      {"our line under an earlier env key goes", "A=1\n" + kOurs + "OLD_KEY=sk-old\n",
       "A=1\n" + kOurs + "K=sk-new\n", true},
      {"a user line of the earlier key name stays", "OLD_KEY=sk-mine\n",
       "OLD_KEY=sk-mine\n" + kOurs + "K=sk-new\n", true},
  };
  for (const auto& c : cases) {
    const EnvEdit edit = set_env_key_line(c.text, "K", "sk-new");
    EXPECT_EQ(edit.text, c.expected) << c.name;
    EXPECT_EQ(edit.changed, c.changed) << c.name;
  }
}

TEST(EnvKeyLine, WithoutTokenOnlyOurLineGoes) {
  const struct {
    std::string_view name;
    std::string text;
    std::optional<std::string> key;  // the key the line must hold to go when unmarked
    std::string expected;
    bool changed;
  } cases[] = {
      {"our line", "A=1\n" + kOurs + "K=sk-old\n", std::nullopt, "A=1\n", true},
      {"user line without key", "K=sk-mine\n", std::nullopt, "K=sk-mine\n", false},
      {"user line with another value", "K=sk-mine\n", "sk-ours", "K=sk-mine\n", false},
      {"user line holding our key", "K=sk-ours\nA=1\n", "sk-ours", "A=1\n", true},
      {"our line under any name", "A=1\n" + kOurs + "OTHER_KEY=sk-old\n", std::nullopt, "A=1\n",
       true},
      {"a user line of another name holding our key", "OPENAI_API_KEY=sk-ours\n", "sk-ours", "",
       true},
      {"a marker above a comment takes only itself", kOurs + "# A=1\n", std::nullopt, "# A=1\n",
       true},
      {"nothing", "", std::nullopt, "", false},
  };
  for (const auto& c : cases) {
    const EnvEdit edit = remove_env_key_lines(c.text, c.key);
    EXPECT_EQ(edit.text, c.expected) << c.name;
    EXPECT_EQ(edit.changed, c.changed) << c.name;
  }
  // A blank token means the same as none.
  EXPECT_EQ(set_env_key_line("A=1\n" + kOurs + "K=x\n", "K", "  ").text, "A=1\n");
}

TEST(EnvKeyLine, SnapshotWriteAndUndo) {
  const test::TempDir home;
  const auto env = home / ".env";
  const auto backup = home / ".env.corvane-bak";

  // No .env: written fresh, and the undo removes it again.
  EnvSnapshot none = read_env_snapshot(home.path());
  ASSERT_TRUE(none.text.has_value());
  ASSERT_TRUE(write_env(none, "K=1\n").has_value());
  EXPECT_FALSE(std::filesystem::exists(backup));
  ASSERT_TRUE(restore_env(none).has_value());
  EXPECT_FALSE(std::filesystem::exists(env));

  test::write_file(env, "HTTPS_PROXY=http://p\n");
  ::chmod(env.c_str(), 0644);
  const EnvSnapshot before = read_env_snapshot(home.path());
  ASSERT_TRUE(write_env(before, "HTTPS_PROXY=http://p\n" + kOurs + "K=sk-1\n").has_value());
  EXPECT_EQ(test::read_file(env), "HTTPS_PROXY=http://p\n" + kOurs + "K=sk-1\n");
  EXPECT_EQ(test::read_file(backup), "HTTPS_PROXY=http://p\n");
  for (const auto& path : {env, backup}) {
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u) << path;
  }
  ASSERT_TRUE(restore_env(before).has_value());
  EXPECT_EQ(test::read_file(env), "HTTPS_PROXY=http://p\n");

  // A .env that cannot be read is never written.
  std::filesystem::remove(env);
  std::filesystem::create_directory(env);
  const EnvSnapshot unreadable = read_env_snapshot(home.path());
  ASSERT_FALSE(unreadable.text.has_value());
  const auto failed = write_env(unreadable, "K=sk-3\n");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().text(),
            "无法读取 " + env.string() + "\n\nCaused by:\n    Is a directory (os error 21)");
  EXPECT_TRUE(std::filesystem::is_directory(env));
  EXPECT_TRUE(restore_env(unreadable).has_value());
  EXPECT_TRUE(std::filesystem::is_directory(env));
}

}  // namespace
}  // namespace corvane
