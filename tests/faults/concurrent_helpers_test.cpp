// Several helpers started at once on one home: the configuration lock serialises the commands
// that edit the configuration, so each run succeeds or fails cleanly with the busy failure, and the
// home ends as exactly one run's complete output; migrate takes no lock and runs beside them.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <set>

#include "config/backup_retention.h"
#include "config/validation.h"
#include "fault_homes.h"
#include "home_tree.h"
#include "kill_rounds.h"
#include "process.h"

namespace corvane::faults {
namespace {

// The whole of stderr is compared with this text, final newline included, so one extra line of
// helper output counts as another failure.
constexpr const char* kBusy =
    "Error: 另一个 Corvane 配置操作仍在进行，未修改任何配置，请稍后重试\n";
constexpr int kRuns = 8;
constexpr int kRepeats = 4;

// Runs every launch at the same moment and gives their results in order.
std::vector<test::ProcessResult> run_at_once(const std::vector<Launch>& launches) {
  std::vector<std::future<test::ProcessResult>> running;
  // The async policy gives each launch its own thread; the default one could defer them all to
  // get() and run them one after another. The threads hold references into launches, which stay
  // valid because all results are collected before this function returns.
  for (const auto& launch : launches)
    running.push_back(std::async(std::launch::async, [&launch] { return run_unkilled(launch); }));
  std::vector<test::ProcessResult> results;
  for (auto& run : running)
    results.push_back(run.get());
  return results;
}

std::string token(int run) {
  return "sk-concurrent-" + std::to_string(run);
}

// Run `run`'s configure with a model of its own, so that its config.toml (which holds no key) is
// told apart from every other run's as its .env is.
Launch own_configure_launch(const std::filesystem::path& home, int run) {
  Launch launch = configure_launch(home, token(run));
  const auto model = std::find(launch.args.begin(), launch.args.end(), "--model");
  *(model + 1) = "gpt-5.6-terra-" + std::to_string(run);
  return launch;
}

TEST(ConcurrentHelpers, ConfigureRunsSerialiseAndOneOutputWins) {
  const WorkFolder work("concurrent-configure");
  const auto pristine = work / "pristine";
  write_config_home(pristine);
  // What each run leaves when it runs alone.
  std::vector<std::string> configs;
  std::vector<std::string> envs;
  for (int run = 0; run < kRuns; ++run) {
    const auto alone = work / ("alone-" + std::to_string(run));
    copy_tree(pristine, alone);
    ASSERT_EQ(run_unkilled(own_configure_launch(alone, run)).exit_code, 0);
    configs.push_back(test::read_file(alone / "config.toml"));
    envs.push_back(test::read_file(alone / ".env"));
  }
  const std::string old_config = test::read_file(pristine / "config.toml");

  const auto home = work / "shared";
  for (int repeat = 0; repeat < kRepeats; ++repeat) {
    copy_tree(pristine, home);
    std::vector<Launch> launches;
    for (int run = 0; run < kRuns; ++run)
      launches.push_back(own_configure_launch(home, run));
    const auto results = run_at_once(launches);

    std::set<int> succeeded;
    for (int run = 0; run < kRuns; ++run) {
      const auto& result = results[static_cast<std::size_t>(run)];
      if (result.exit_code == 0) {
        succeeded.insert(run);
      } else {
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.err, kBusy) << "run " << run << " failed otherwise";
      }
    }
    ASSERT_FALSE(succeeded.empty());
    const std::string config = test::read_file(home / "config.toml");
    int winner = -1;
    for (const int run : succeeded)
      if (configs[static_cast<std::size_t>(run)] == config) winner = run;
    ASSERT_NE(winner, -1) << "config.toml is no successful run's output:\n" << config;
    EXPECT_EQ(test::read_file(home / ".env"), envs[static_cast<std::size_t>(winner)])
        << ".env does not belong to the run whose config.toml won";
    EXPECT_TRUE(validate_config_text(config, std::nullopt));

    // Every successful run backed up what the one before it wrote; the newest five copies stay,
    // and the user's own configuration from before the gateway always; nothing else is left.
    const Tree tree = scan(home);
    EXPECT_FALSE(tree.lock_present);
    EXPECT_TRUE(tree.leftovers.empty()) << tree.leftovers.front();
    EXPECT_EQ(tree.files.count("auth.json"), 0u);
    const auto& copies = tree.files.at("config.toml.corvane-backup-#");
    const bool users_own = old_config.find("# >>> corvane") == std::string::npos;
    EXPECT_EQ(copies.size(), std::min(succeeded.size(), kKeptBackupsPerKind) +
                                 (users_own && succeeded.size() > kKeptBackupsPerKind ? 1 : 0));
    if (users_own) {
      EXPECT_TRUE(std::find(copies.begin(), copies.end(), old_config) != copies.end())
          << "the user's own configuration is gone";
    }
    for (const auto& copy : copies)
      EXPECT_TRUE(copy == old_config ||
                  std::find(configs.begin(), configs.end(), copy) != configs.end())
          << "a backup holds a text no run wrote";
    if (::testing::Test::HasFailure()) {
      std::cerr << "kept " << home << '\n';
      return;
    }
    std::cout << "[faults] concurrent configure " << repeat << ": " << succeeded.size() << " of "
              << kRuns << " succeeded, " << kRuns - static_cast<int>(succeeded.size())
              << " found the lock busy" << std::endl;
  }
}

TEST(ConcurrentHelpers, MigrateRunsBesideConfigure) {
  const WorkFolder work("concurrent-migrate");
  const auto pristine = work / "pristine";
  write_config_home(pristine / "codex");
  write_history_home(pristine / "codex", 160);

  // Each command alone on its own copy.
  const auto alone = work / "alone";
  copy_tree(pristine, alone);
  ASSERT_EQ(run_unkilled(configure_launch(alone / "codex", token(0))).exit_code, 0);
  ASSERT_EQ(run_unkilled(migrate_launch(alone / "codex", alone / "backups")).exit_code, 0);
  const Tree expected = scan(alone);
  const auto expected_rows = checked_threads(alone / "codex" / "state_5.sqlite");

  const auto round = work / "round";
  for (int repeat = 0; repeat < kRepeats; ++repeat) {
    copy_tree(pristine, round);
    // Both configure runs use the same token, so the expected files are the same whichever of them
    // writes last.
    const auto results = run_at_once({configure_launch(round / "codex", token(0)),
                                      migrate_launch(round / "codex", round / "backups"),
                                      configure_launch(round / "codex", token(0))});
    // Unlike the test above, a busy failure is not accepted here: both configure runs must get the
    // lock in turn.
    for (const auto& result : results)
      EXPECT_EQ(result.exit_code, 0) << result.err;
    const Tree tree = scan(round);
    EXPECT_FALSE(tree.lock_present);
    EXPECT_TRUE(tree.leftovers.empty());
    // Only the final files are compared. Two configure runs may leave more backups than the single
    // one behind the expected tree, so backups are left out, and the database is compared by its
    // rows below because scan keeps no bytes of it.
    expect_same(
        tree, expected,
        [](const std::string& key) {
          return key == "codex/config.toml" || key == "codex/.env" ||
                 key.starts_with("codex/sessions/") || key.starts_with("codex/archived_sessions/");
        },
        "migrate beside configure");
    EXPECT_EQ(checked_threads(round / "codex" / "state_5.sqlite"), expected_rows);
    if (::testing::Test::HasFailure()) {
      std::cerr << "kept " << round << '\n';
      return;
    }
  }
}

}  // namespace
}  // namespace corvane::faults
