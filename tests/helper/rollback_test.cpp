// `rollback-config` through the real binary.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "process.h"
#include "temp_dir.h"

namespace corvane::test {
namespace {

// Compared with the whole of standard error, so the final newline belongs to the expected text.
constexpr const char* kRefused = "Error: 拒绝恢复 Codex Home 之外或名称不合法的配置备份\n";

// The complete standard output of a rollback without a backup, down to key order, indentation and
// final newline. Both paths are pasted in without JSON escaping, so the comparison holds only for
// paths that need none.
std::string quarantine_report(const std::filesystem::path& config, const std::string& quarantine) {
  return "{\n  \"config_path\": \"" + config.string() +
         "\",\n  \"restored_backup\": null,\n  \"quarantined_config\": \"" + quarantine + "\"\n}\n";
}

TEST(RollbackConfig, WithoutBackupMovesConfigAside) {
  TempDir dir;
  const auto home = dir / "home";
  const auto config = home / "config.toml";

  // Nothing has created the home yet. Having nothing to move counts as success: both results are
  // null, and the command must not leave a config behind.
  ProcessResult nothing = run_helper({"rollback-config", "--codex-home", home.string()});
  ASSERT_EQ(nothing.exit_code, 0) << nothing.err;
  EXPECT_EQ(nothing.out,
            "{\n  \"config_path\": \"" + config.string() +
                "\",\n  \"restored_backup\": null,\n  \"quarantined_config\": null\n}\n");
  EXPECT_FALSE(std::filesystem::exists(config));

  // Deliberately not valid TOML: the file has to be moved as it is, so the command cannot depend
  // on parsing it.
  write_file(config, "broken = [\n");
  ProcessResult moved = run_helper({"rollback-config", "--codex-home", home.string()});
  ASSERT_EQ(moved.exit_code, 0) << moved.err;
  EXPECT_FALSE(std::filesystem::exists(config));
  std::vector<std::filesystem::path> aside;
  for (const auto& entry : std::filesystem::directory_iterator(home))
    aside.push_back(entry.path());
  // One entry means the config was renamed rather than copied, and that no lock or temporary file
  // stayed next to it.
  ASSERT_EQ(aside.size(), 1u);
  // The end of the name differs between runs, so the test checks the prefix and takes the full
  // path for the report from the folder itself.
  EXPECT_TRUE(aside[0].filename().string().starts_with("config.toml.corvane-failed-"));
  EXPECT_EQ(read_file(aside[0]), "broken = [\n");
  EXPECT_EQ(moved.out, quarantine_report(config, aside[0].string()));
}

TEST(RollbackConfig, BackupsAreJudgedOnCanonicalPaths) {
  TempDir dir;
  const auto home = dir / "home";
  const auto config = home / "config.toml";
  const auto backup = home / "config.toml.corvane-backup-1765000000000";
  write_file(backup, "restored = true\n");
  write_file(home / "config.toml.bak", "x = 1\n");
  write_file(home / "sub/config.toml.corvane-backup-1", "x = 1\n");
  write_file(dir / "outside/config.toml.corvane-backup-1", "x = 1\n");
  std::filesystem::create_directory_symlink(home, dir / "link-to-home");
  // This name and its location would both pass; only resolving the link shows that the bytes live
  // outside the home.
  std::filesystem::create_symlink(dir / "outside/config.toml.corvane-backup-1",
                                  home / "config.toml.corvane-backup-escape");

  // Location and name are judged separately: `config.toml.bak` is in the right folder with the
  // wrong name, and the copy under `outside` is the reverse. A well-named path in the home that
  // does not exist gives the system's error instead of the refusal.
  const struct {
    std::string_view name;
    std::string backup;
    std::string expected_err;  // empty: success
  } cases[] = {
      {"backup in the home", backup.string(), ""},
      {"relative path", "home/config.toml.corvane-backup-1765000000000", ""},
      {"through a link to the home", (dir / "link-to-home" / backup.filename()).string(), ""},
      {"bare prefix", (home / "config.toml.corvane-backup-").string(), ""},
      {"other name", (home / "config.toml.bak").string(), kRefused},
      {"subdirectory", (home / "sub/config.toml.corvane-backup-1").string(), kRefused},
      {"other directory", (dir / "outside/config.toml.corvane-backup-1").string(), kRefused},
      {"link out of the home", (home / "config.toml.corvane-backup-escape").string(), kRefused},
      {"missing backup", (home / "config.toml.corvane-backup-2").string(),
       "Error: No such file or directory (os error 2)\n"},
  };
  // Gives the bare prefix case a real file, with the same content as the other good backup so that
  // one success check serves both.
  write_file(home / "config.toml.corvane-backup-", "restored = true\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A successful case overwrites the config, so each round starts again from known content;
    // otherwise a later refusal could not be told from a restore.
    write_file(config, "current = 1\n");
    // The child runs in the test folder, which is what makes the relative path `home/...` resolve.
    const ProcessResult result =
        run_helper({"rollback-config", "--codex-home", home.string(), "--backup", c.backup},
                   ProcessOptions{{}, {}, dir.path()});
    if (c.expected_err.empty()) {
      ASSERT_EQ(result.exit_code, 0) << result.err;
      EXPECT_EQ(read_file(config), "restored = true\n");
      // The report names the resolved path, so a backup given through `link-to-home` is still
      // listed under the real home. The closing quote is left out because the file name differs
      // between cases.
      EXPECT_NE(result.out.find("\"restored_backup\": \"" +
                                std::filesystem::canonical(dir / "home").string()),
                std::string::npos);
      EXPECT_NE(result.out.find("\"quarantined_config\": null"), std::string::npos);
    } else {
      EXPECT_EQ(result.exit_code, 1);
      EXPECT_EQ(result.err, c.expected_err);
      EXPECT_EQ(read_file(config), "current = 1\n");
    }
    // Checked after successes and failures alike: neither way out may leave the lock file behind.
    EXPECT_FALSE(std::filesystem::exists(home / ".corvane-config.lock"));
  }
}

TEST(RollbackConfig, RestoreCreatesAMissingConfigAndKeepsAPrivateBackupPrivate) {
  TempDir dir;
  const auto home = dir / "home";
  const auto backup = home / "config.toml.corvane-backup-7";
  write_file(backup, "experimental_bearer_token = \"sk\"\n");
  ::chmod(backup.c_str(), 0600);
  const ProcessResult result =
      run_helper({"rollback-config", "--codex-home", home.string(), "--backup", backup.string()});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  struct stat status {};
  ASSERT_EQ(::stat((home / "config.toml").c_str(), &status), 0);
  // There was no earlier config whose mode could be kept, so the token would be exposed if the new
  // file simply got default permissions.
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  EXPECT_TRUE(std::filesystem::exists(backup));  // the backup stays
}

}  // namespace
}  // namespace corvane::test
