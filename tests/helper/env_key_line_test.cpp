#include "config/env_key_line.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>

#include "process.h"
#include "temp_dir.h"
#include "umask_scope.h"

namespace corvane {
namespace {

// The marker fills a line of its own, and the key line it claims comes directly below it.
const std::string kOurs = std::string(kEnvKeyMarker) + "\n";

// The 07777 mask drops the file type but keeps setuid, setgid and sticky, so a stray special bit
// would fail a comparison too.
unsigned mode_of(const std::filesystem::path& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

// Directory iteration has no fixed order, so the names are sorted before they are compared with a
// literal list.
std::vector<std::string> entries(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    names.push_back(entry.path().filename().string());
  std::ranges::sort(names);
  return names;
}

TEST(EnvKeyLine, SetWithTokenOwnsExactlyOneLine) {
  const struct {
    std::string_view name;
    std::string text;
    std::string expected;
    bool changed;
  } cases[] = {
      {"empty file", "", kOurs + "K='sk-new'\n", true},
      {"user lines kept, ours appended", "HTTPS_PROXY=http://p\n# note\n",
       "HTTPS_PROXY=http://p\n# note\n" + kOurs + "K='sk-new'\n", true},
      {"stale key replaced", "A=1\n" + kOurs + "K='sk-old'\nB=2",
       "A=1\nB=2\n" + kOurs + "K='sk-new'\n", true},
      {"already current", "A=1\n" + kOurs + "K='sk-new'\n", "A=1\n" + kOurs + "K='sk-new'\n",
       false},
      // An older helper wrote the line unquoted, where dotenv expands `$`.
      {"an unquoted line of ours is quoted", "A=1\n" + kOurs + "K=sk-new\n",
       "A=1\n" + kOurs + "K='sk-new'\n", true},
      {"a user line for the same key gives way", " K = sk-mine\r\nA=1\r\n",
       "A=1\n" + kOurs + "K='sk-new'\n", true},
      {"other keys with the same prefix stay", "KEY=1\nK_2=3\n",
       "KEY=1\nK_2=3\n" + kOurs + "K='sk-new'\n", true},
      {"our line under an earlier env key goes", "A=1\n" + kOurs + "OLD_KEY=sk-old\n",
       "A=1\n" + kOurs + "K='sk-new'\n", true},
      {"a user line of the earlier key name stays", "OLD_KEY=sk-mine\n",
       "OLD_KEY=sk-mine\n" + kOurs + "K='sk-new'\n", true},
  };
  for (const auto& c : cases) {
    const EnvEdit edit = set_env_key_line(c.text, "K", "sk-new");
    EXPECT_EQ(edit.text, c.expected) << c.name;
    EXPECT_EQ(edit.changed, c.changed) << c.name;
  }
}

TEST(EnvKeyLine, WithoutTokenOnlyOurLineGoes) {
  // Lines of the user's stay whatever they hold, the gateway key too: the key is never a pattern.
  const struct {
    std::string_view name;
    std::string text;
    std::string expected;
    bool changed;
  } cases[] = {
      {"our line", "A=1\n" + kOurs + "K=sk-old\n", "A=1\n", true},
      {"user line", "K=sk-mine\n", "K=sk-mine\n", false},
      {"user line holding what may be our key", "K=sk-ours\nA=1\n", "K=sk-ours\nA=1\n", false},
      {"user lines holding a one-character value", "FOO=1\nDEBUG=1\n", "FOO=1\nDEBUG=1\n", false},
      {"our quoted line", "A=1\n" + kOurs + "K='sk-old'\n", "A=1\n", true},
      {"our line under any name", "A=1\n" + kOurs + "OTHER_KEY=sk-old\n", "A=1\n", true},
      {"a marker above a comment takes only itself", kOurs + "# A=1\n", "# A=1\n", true},
      {"nothing", "", "", false},
  };
  for (const auto& c : cases) {
    const EnvEdit edit = remove_env_key_lines(c.text);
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
  std::vector<std::filesystem::path> discard;

  // No .env: written fresh, and the undo removes it again.
  {
    const EnvSnapshot none = read_env_snapshot(home.path());
    ASSERT_TRUE(none.text.has_value());
    UndoLog undo;
    ASSERT_TRUE(write_env(none, "K=1\n", 0600, undo, discard).has_value());
    EXPECT_FALSE(std::filesystem::exists(backup));
    ASSERT_TRUE(undo.undo().has_value());
    EXPECT_FALSE(std::filesystem::exists(env));
  }

  // An older copy is kept aside while the edit runs; the undo renames every copy back: the old
  // .env (bytes, mode) and the older copy, and nothing else is left.
  test::write_file(env, "HTTPS_PROXY=http://p\n");
  ::chmod(env.c_str(), 0644);
  test::write_file(backup, "an older copy\n");
  const EnvSnapshot before = read_env_snapshot(home.path());
  EXPECT_EQ(before.mode, 0644u);
  {
    UndoLog undo;
    ASSERT_TRUE(
        write_env(before, "HTTPS_PROXY=http://p\n" + kOurs + "K=sk-1\n", 0600, undo, discard)
            .has_value());
    EXPECT_EQ(test::read_file(env), "HTTPS_PROXY=http://p\n" + kOurs + "K=sk-1\n");
    EXPECT_EQ(test::read_file(backup), "HTTPS_PROXY=http://p\n");
    EXPECT_EQ(mode_of(env), 0600u);
    EXPECT_EQ(mode_of(backup), 0600u);
    ASSERT_EQ(discard.size(), 1u);
    EXPECT_EQ(test::read_file(discard[0]), "an older copy\n");
    ASSERT_TRUE(undo.undo().has_value());
    EXPECT_EQ(test::read_file(env), "HTTPS_PROXY=http://p\n");
    EXPECT_EQ(mode_of(env), 0644u);
    EXPECT_EQ(test::read_file(backup), "an older copy\n");
    EXPECT_EQ(entries(home.path()), (std::vector<std::string>{".env", ".env.corvane-bak"}));
  }
  // A mode given back once the key is gone may be wider than the file it replaces.
  {
    ::chmod(env.c_str(), 0600);
    UndoLog undo;
    ASSERT_TRUE(write_env(read_env_snapshot(home.path()), "A=1\n", 0644, undo, discard));
    undo.commit();
    EXPECT_EQ(mode_of(env), 0644u);
  }

  // A .env that cannot be read is never written.
  std::filesystem::remove(env);
  std::filesystem::create_directory(env);
  const EnvSnapshot unreadable = read_env_snapshot(home.path());
  ASSERT_FALSE(unreadable.text.has_value());
  UndoLog undo;
  const auto failed = write_env(unreadable, "K=sk-3\n", 0600, undo, discard);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().text(),
            "无法读取 " + env.string() + "\n\nCaused by:\n    Is a directory (os error 21)");
  EXPECT_TRUE(undo.undo().has_value());
  EXPECT_TRUE(std::filesystem::is_directory(env));
}

// The new .env holds a key: owner-only whatever it was, and its copy too: it holds the same
// secrets.
TEST(EnvKeyLine, WriteWithTheKeyIsOwnerOnly) {
  const test::UmaskScope umask(022);
  const std::string old = "HTTPS_PROXY=http://proxy:3128\r\nOPENAI_API_KEY=sk-secret\r\n";
  for (const mode_t old_mode : {0600, 0640, 0400, 0644, 0666, 0755}) {
    SCOPED_TRACE(testing::Message() << std::oct << old_mode);
    const test::TempDir home;
    test::write_file(home / ".env", old);
    ::chmod((home / ".env").c_str(), old_mode);
    const EnvSnapshot before = read_env_snapshot(home.path());
    UndoLog undo;
    std::vector<std::filesystem::path> discard;
    ASSERT_TRUE(write_env(before, "NO_PROXY=gw.example.com\n", 0600, undo, discard).has_value());
    undo.commit();
    EXPECT_EQ(test::read_file(home / ".env"), "NO_PROXY=gw.example.com\n");
    EXPECT_EQ(mode_of(home / ".env"), 0600u);
    EXPECT_EQ(test::read_file(home / ".env.corvane-bak"), old);
    EXPECT_EQ(mode_of(home / ".env.corvane-bak"), 0600u);
    EXPECT_EQ(entries(home.path()), (std::vector<std::string>{".env", ".env.corvane-bak"}));
  }
}

TEST(EnvKeyLine, WriteFailureNamesTheFileAndChangesNothing) {
  const test::TempDir home;
  const std::string old = "HTTPS_PROXY=http://p\n";
  test::write_file(home / ".env", old);
  const EnvSnapshot before = read_env_snapshot(home.path());

  // A zero file size limit makes every write of a byte fail with EFBIG.
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit none = saved;
  none.rlim_cur = 0;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &none), 0);
  UndoLog undo;
  std::vector<std::filesystem::path> discard;
  const auto written = write_env(before, "NO_PROXY=gw.example.com\n", 0600, undo, discard);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, old_handler);

  ASSERT_FALSE(written.has_value());
  // The backup is written first; its failure stops the edit before .env is touched.
  EXPECT_EQ(written.error().text(), "写入失败：" + (home / ".env.corvane-bak").string() + ": " +
                                        Failure::system(EFBIG).text());
  ASSERT_TRUE(undo.undo().has_value());
  EXPECT_EQ(test::read_file(home / ".env"), old);
  EXPECT_EQ(entries(home.path()), std::vector<std::string>{".env"});  // no temporary either
}

}  // namespace
}  // namespace corvane
