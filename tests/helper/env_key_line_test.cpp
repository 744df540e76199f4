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
      {"stray marker", kOurs + "A=1\n", std::nullopt, "A=1\n", true},
      {"nothing", "", std::nullopt, "", false},
  };
  for (const auto& c : cases) {
    const EnvEdit edit = remove_env_key_line(c.text, "K", c.key);
    EXPECT_EQ(edit.text, c.expected) << c.name;
    EXPECT_EQ(edit.changed, c.changed) << c.name;
  }
  // A blank token means the same as none.
  EXPECT_EQ(set_env_key_line("A=1\n" + kOurs + "K=x\n", "K", "  ").text, "A=1\n");
}

TEST(EnvKeyLine, FileIsWrittenOwnerOnlyAfterABackup) {
  const test::TempDir home;
  const auto env = home / ".env";
  const auto backup = home / ".env.corvane-bak";

  // No .env and nothing to remove: nothing is created.
  ASSERT_EQ(update_env_file(home.path(), set_env_key_line, "K", std::nullopt, false), false);
  EXPECT_FALSE(std::filesystem::exists(env));

  test::write_file(env, "HTTPS_PROXY=http://p\n");
  ::chmod(env.c_str(), 0644);
  ASSERT_EQ(update_env_file(home.path(), set_env_key_line, "K", "sk-1", false), true);
  EXPECT_EQ(test::read_file(env), "HTTPS_PROXY=http://p\n" + kOurs + "K=sk-1\n");
  EXPECT_EQ(test::read_file(backup), "HTTPS_PROXY=http://p\n");
  for (const auto& path : {env, backup}) {
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u) << path;
  }

  // A backup already taken in this run is not replaced.
  ASSERT_EQ(update_env_file(home.path(), set_env_key_line, "K", "sk-2", true), true);
  EXPECT_EQ(test::read_file(backup), "HTTPS_PROXY=http://p\n");

  std::filesystem::remove(env);
  std::filesystem::create_directory(env);
  const auto failed = update_env_file(home.path(), set_env_key_line, "K", "sk-3", false);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().text(),
            "无法读取 " + env.string() + "\n\nCaused by:\n    Is a directory (os error 21)");
}

}  // namespace
}  // namespace corvane
