// A gateway round trip through the real binary when files resist: unreadable or linked files,
// modes and umasks, bounded copies, a busy database and a failure late in the run.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "config/backup_retention.h"
#include "config/env_key_line.h"
#include "config/lines.h"
#include "config/managed_blocks.h"
#include "config/set_aside.h"
#include "gateway_round_trip_fixture.h"
#include "history_fixture.h"
#include "home_snapshot.h"
#include "process.h"
#include "state_db.h"
#include "temp_dir.h"
#include "umask_scope.h"

namespace corvane::test {
namespace {

// `.env` that cannot be read: with a key to write, nothing at all changes; with nothing to write
// into it, it is passed over and the switch completes.
TEST(RoundTrip, UnreadableEnvIsAllOrNothing) {
  const struct {
    std::string_view name;
    bool no_permission;  // else a directory
    std::string cause;
  } cases[] = {
      {"a directory", false, "Is a directory (os error 21)"},
      {"no permission", true, "Permission denied (os error 13)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.no_permission && ::geteuid() == 0 && !std::filesystem::exists(kSetpriv)) {
      GTEST_SKIP() << kSetpriv << " is missing: a run as root reads any file";
    }
    Home h;
    write_file(h.config, kEveryday);
    ::chmod(h.config.c_str(), 0644);
    write_file(h.home / "my-models.json", "{}");
    if (c.no_permission) {
      write_file(h.home / ".env", "HTTPS_PROXY=http://proxy.local:3128\n");
      ::chmod((h.home / ".env").c_str(), 0);
      h.hand_to_nobody();
    } else {
      std::filesystem::create_directory(h.home / ".env");
    }
    const Snapshot before = take_snapshot(h.home);

    const ProcessResult keyed = h.configure();
    EXPECT_EQ(keyed.exit_code, 1);
    EXPECT_EQ(keyed.err, "Error: 无法读取 " + (h.home / ".env").string() + "\n\nCaused by:\n    " +
                             c.cause + "\n");
    EXPECT_EQ(take_snapshot(h.home), before);

    const ProcessResult keyless = h.configure("CORVANE_API_KEY", "");
    ASSERT_EQ(keyless.exit_code, 0) << keyless.err;
    const ProcessResult restored = h.native();
    ASSERT_EQ(restored.exit_code, 0) << restored.err;
    EXPECT_EQ(read_file(h.config), kEveryday);
    EXPECT_EQ(mode_of(h.config), 0644u);
    EXPECT_EQ(take_snapshot(h.home).at(".env"), before.at(".env"));
  }
}

// A rewrite keeps each file's own mode whatever the umask: .env is owner-only while it holds the
// key and gets its mode back once the key is gone; a .env made for the key line alone goes again,
// and no empty copy of it stays.
TEST(RoundTrip, ModesComeBackAndNoEnvIsLeftThatWasNotThere) {
  const UmaskScope umask(077);
  const struct {
    mode_t config;
    std::optional<mode_t> env;  // none: no .env before
  } cases[] = {{0644, 0644}, {0640, 0664}, {0600, 0600}, {0644, std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::oct << c.config << " " << c.env.value_or(0));
    Home h;
    write_file(h.home / "my-models.json", "{}");
    write_file(h.config, kEveryday);
    ::chmod(h.config.c_str(), c.config);
    if (c.env) {
      write_file(h.home / ".env", "MY_VAR=1\n");
      ::chmod((h.home / ".env").c_str(), *c.env);
    }
    for (int run = 0; run < 2; ++run) {
      const ProcessResult configured = h.configure();
      ASSERT_EQ(configured.exit_code, 0) << configured.err;
      EXPECT_EQ(mode_of(h.config), c.config);
      EXPECT_EQ(mode_of(h.home / ".env"), 0600u);
    }
    const ProcessResult native = h.native();
    ASSERT_EQ(native.exit_code, 0) << native.err;
    EXPECT_EQ(read_file(h.config), kEveryday);
    EXPECT_EQ(mode_of(h.config), c.config);
    if (c.env) {
      EXPECT_EQ(read_file(h.home / ".env"), "MY_VAR=1\n");
      EXPECT_EQ(mode_of(h.home / ".env"), *c.env);
    } else {
      EXPECT_FALSE(std::filesystem::exists(h.home / ".env"));
      EXPECT_FALSE(std::filesystem::exists(h.home / ".env.corvane-bak"));
    }
    for (const auto& [name, entry] : take_snapshot(h.home))
      EXPECT_EQ(name.find("corvane-aside"), std::string::npos) << name;
  }
}

// A step after config.toml has been written fails (the copy of .env cannot be made): the whole
// home is as it was, file by file, bytes and modes, and no copy made for the run is left.
TEST(RoundTrip, ALaterFailureLeavesTheHomeAsItWas) {
  const struct {
    std::string_view name;
    bool native;
  } cases[] = {{"configure", false}, {"native", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Home h;
    write_file(h.home / "my-models.json", "{}");
    if (c.native) {
      // A gateway home whose .env still holds the key line: native must rewrite it.
      write_file(h.home / ".env", "MY_VAR=1\n");
      ASSERT_EQ(h.configure().exit_code, 0);
      for (const auto& name : h.copies("corvane-backup-"))
        std::filesystem::remove(h.home / name);
      std::filesystem::remove(h.home / ".env.corvane-bak");
    } else {
      write_file(h.config, kEveryday);
      write_file(h.home / ".env", "MY_VAR=1\n");
    }
    ::chmod(h.config.c_str(), 0644);
    std::filesystem::create_directory(h.home / ".env.corvane-bak");
    const Snapshot before = take_snapshot(h.home);

    const ProcessResult result = c.native ? h.native() : h.configure();
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_TRUE(
        result.err.starts_with("Error: 写入失败：" + (h.home / ".env.corvane-bak").string()))
        << result.err;
    EXPECT_EQ(take_snapshot(h.home), before);
  }
}

// Copies the helper makes of a gateway configuration: the newest five of each kind stay. Copies
// of the user's own configuration (no managed block) stay whatever their number and age, each
// version once: of byte-identical copies of a kind the newest stays.
TEST(RoundTrip, EachKindKeepsItsNewestFiveGatewayCopiesAndEveryOwnVersion) {
  ASSERT_EQ(kKeptBackupsPerKind, 5u);
  const std::string gateway = std::string(kManagedMarkers[0].start) + "\nmodel = \"m\"\n" +
                              std::string(kManagedMarkers[0].end) + "\n";
  for (const std::string_view kind :
       {"corvane-backup-", "corvane-native-switch-", "corvane-failed-"}) {
    SCOPED_TRACE(kind);
    TempDir home;
    const auto copy = [&](int stamp) {
      return home / ("config.toml." + std::string(kind) + std::to_string(stamp));
    };
    for (int stamp = 10; stamp <= 80; stamp += 10)
      write_file(copy(stamp), gateway + std::to_string(stamp));
    for (const int stamp : {5, 45, 95})
      write_file(copy(stamp), "model = \"mine\" # " + std::to_string(stamp) + "\n");
    // The same version of the user's config copied again and again: only the newest copy stays.
    const std::string again = "model = \"again\"\n";
    for (const int stamp : {2, 44, 96})
      write_file(copy(stamp), again);
    // Another kind's copies are counted on their own, and its own copies are not compared.
    const std::string other =
        kind == "corvane-backup-" ? "corvane-native-switch-" : "corvane-backup-";
    for (int stamp = 1; stamp <= 3; ++stamp)
      write_file(home / ("config.toml." + other + std::to_string(stamp)), gateway);
    const auto other_own = home / ("config.toml." + other + "3000");
    write_file(other_own, again);

    prune_config_backups(home.path());

    for (int stamp = 10; stamp <= 80; stamp += 10)
      EXPECT_EQ(std::filesystem::exists(copy(stamp)), stamp >= 40) << stamp;
    for (const int stamp : {5, 45, 95})
      EXPECT_TRUE(std::filesystem::exists(copy(stamp))) << stamp;
    for (const int stamp : {2, 44, 96})
      EXPECT_EQ(std::filesystem::exists(copy(stamp)), stamp == 96) << stamp;
    EXPECT_EQ(read_file(copy(96)), again);
    for (int stamp = 1; stamp <= 3; ++stamp)
      EXPECT_TRUE(std::filesystem::exists(home / ("config.toml." + other + std::to_string(stamp))));
    EXPECT_TRUE(std::filesystem::exists(other_own));
  }
}

// Round trips one after another: every configure copies the user's own configuration, and
// every version of it stays, once; native's copies hold the gateway's blocks, and only five stay.
TEST(RoundTrip, RepeatedRoundTripsKeepEveryVersionOfTheUsersOwnConfig) {
  Home h;
  write_file(h.home / "my-models.json", "{}");
  constexpr int kTrips = 7;
  std::set<std::string> versions;
  for (int trip = 0; trip < kTrips; ++trip) {
    // The user edits the config between some of the trips.
    const std::string own = kEveryday + "# edit " + std::to_string(trip / 3) + "\n";
    write_file(h.config, own);
    versions.insert(own);
    ASSERT_EQ(h.configure().exit_code, 0);
    const ProcessResult restored = h.native();
    ASSERT_EQ(restored.exit_code, 0) << restored.err;
    EXPECT_EQ(read_file(h.config), own);
  }
  std::set<std::string> kept;
  for (const auto& name : h.copies("corvane-backup-"))
    EXPECT_TRUE(kept.insert(read_file(h.home / name)).second) << "a second copy: " << name;
  EXPECT_EQ(kept, versions);
  EXPECT_EQ(h.copies("corvane-native-switch-").size(), kKeptBackupsPerKind);
}

// A config.toml holding the user's own secret stays owner-only through a configure that writes
// no key, and through native, whatever the umask.
TEST(RoundTrip, AnOwnerOnlyConfigStaysOwnerOnly) {
  const UmaskScope umask(022);
  Home h;
  const std::string own = kEveryday +
                          "\n[mcp_servers.search]\ncommand = \"search-mcp\"\n"
                          "env = { SEARCH_API_KEY = \"sk-mcp-own-secret\" }\n";
  write_file(h.config, own);
  ::chmod(h.config.c_str(), 0600);
  write_file(h.home / "my-models.json", "{}");

  const ProcessResult configured = h.configure("CORVANE_API_KEY", "");
  ASSERT_EQ(configured.exit_code, 0) << configured.err;
  EXPECT_EQ(read_file(h.config).find("experimental_bearer_token"), std::string::npos);
  EXPECT_EQ(mode_of(h.config), 0600u);
  const ProcessResult restored = h.native(std::nullopt);
  ASSERT_EQ(restored.exit_code, 0) << restored.err;
  EXPECT_EQ(read_file(h.config), own);
  EXPECT_EQ(mode_of(h.config), 0600u);
}

// Dotfiles setups: config.toml and .env are links into another folder. They stay links through
// configure and native, and the files they name end as they began.
TEST(RoundTrip, LinkedConfigAndEnvStayLinks) {
  Home h;
  const auto dotfiles = h.dir / "dotfiles";
  std::filesystem::create_directories(dotfiles);
  write_file(dotfiles / "codex.toml", kEveryday);
  write_file(dotfiles / "codex.env", "MY_VAR=1\n");
  for (const char* name : {"codex.toml", "codex.env"})
    ::chmod((dotfiles / name).c_str(), 0600);
  write_file(h.home / "my-models.json", "{}");
  std::filesystem::create_symlink("../dotfiles/codex.toml", h.config);
  std::filesystem::create_symlink(dotfiles / "codex.env", h.home / ".env");
  const Snapshot before = take_snapshot(dotfiles);
  const auto links_hold = [&] {
    EXPECT_EQ(std::filesystem::read_symlink(h.config), "../dotfiles/codex.toml");
    EXPECT_EQ(std::filesystem::read_symlink(h.home / ".env"), dotfiles / "codex.env");
  };

  const ProcessResult configured = h.configure();
  ASSERT_EQ(configured.exit_code, 0) << configured.err;
  links_hold();
  EXPECT_NE(read_file(dotfiles / "codex.toml").find("# >>> corvane top managed start"),
            std::string::npos);
  EXPECT_NE(read_file(dotfiles / "codex.env").find(kToken), std::string::npos);

  const ProcessResult restored = h.native();
  ASSERT_EQ(restored.exit_code, 0) << restored.err;
  links_hold();
  EXPECT_EQ(take_snapshot(dotfiles), before);
}

// Codex recording a turn holds the database: `native` waits 2 s out; at 7 s it fails with the
// database's error and nothing, config.toml included, has changed.
TEST(RoundTrip, NativeWaitsForABusyDatabaseAndChangesNothingWhenItGivesUp) {
  if (!DatabaseHolder::available()) GTEST_SKIP() << "the sqlite3 shell is not installed";
  for (const int held : {2, 7}) {
    SCOPED_TRACE(held);
    Home h;
    write_file(h.config, kEveryday);
    write_file(h.home / "my-models.json", "{}");
    ASSERT_EQ(h.configure().exit_code, 0);
    const auto database = h.home / "state_5.sqlite";
    create_state_db(database, {{"a", "corvane", "gpt-5.6-terra"}, {"b", "openai", "o3"}});
    write_file(h.home / "auth.json", R"({"corvane_managed":true,"OPENAI_API_KEY":"x"})");
    const Snapshot before = take_snapshot(h.home);

    DatabaseHolder holder(database, held, h.dir);
    const ProcessResult result = h.native();
    EXPECT_EQ(holder.wait(), 0);
    if (held == 2) {
      EXPECT_EQ(result.exit_code, 0) << result.err;
      EXPECT_EQ(read_file(h.config), kEveryday);
      EXPECT_EQ(read_threads(database)[0].provider, "openai");
      continue;
    }
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, "Error: database is locked\n");
    // The database's own files are compared by rows: SQLite may checkpoint its log.
    const auto without_database = [](Snapshot files) {
      std::erase_if(files, [](const auto& file) { return file.first.starts_with("state_5"); });
      return files;
    };
    EXPECT_EQ(without_database(take_snapshot(h.home)), without_database(before));
    EXPECT_EQ(read_threads(database),
              (std::vector<ThreadRow>{{"a", "corvane", "gpt-5.6-terra"}, {"b", "openai", "o3"}}));
  }
}

}  // namespace
}  // namespace corvane::test
