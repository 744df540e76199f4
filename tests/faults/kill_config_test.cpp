// `configure` and `native` SIGKILLed at random moments of real runs. After every kill each file of
// the home is whole and either as it was or as an unkilled run leaves it, config.toml passes the
// helper's own validation, and the next run, started at once, succeeds and ends exactly where an
// unkilled run ends: the killed helper's lock file is left, but its lock died with it. Every other
// round the killed run itself starts on such a left lock file.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "config/proxy_bypass.h"
#include "config/validation.h"
#include "fault_homes.h"
#include "home_tree.h"
#include "kill_rounds.h"
#include "process.h"

namespace corvane::faults {
namespace {

constexpr const char* kToken = "sk-fault-7f3a9c";

void expect_valid_config(const std::filesystem::path& home) {
  const std::filesystem::path config = home / "config.toml";
  if (!std::filesystem::exists(config)) {
    ADD_FAILURE() << "config.toml is gone";
    return;
  }
  const auto valid = validate_config_text(test::read_file(config), std::nullopt);
  EXPECT_TRUE(valid) << "config.toml fails validation: " << valid.error().text();
}

std::string config_state(const Tree& now, const Tree& old_tree) {
  const auto found = now.files.find("codex/config.toml");
  const bool old =
      found != now.files.end() && found->second == old_tree.files.at("codex/config.toml");
  return std::string(old ? "config old" : "config new") + (now.lock_present ? ", lock left" : "") +
         (now.leftovers.empty() ? "" : ", temporaries left");
}

// Every other round starts with the lock file of an earlier killed helper, so that kills also land
// while a run takes over such a file.
std::function<void()> prepare_with_stale_lock(const std::filesystem::path& pristine,
                                              const std::filesystem::path& round) {
  return [pristine, round, count = 0]() mutable {
    copy_tree(pristine, round);
    if (++count % 2 == 0) return;
    test::write_file(round / "codex" / ".corvane-config.lock",
                     "{\"pid\":4194304,\"acquired_ms\":1}");
  };
}

bool picks(const std::string& key, std::initializer_list<const char*> names) {
  for (const char* name : names)
    if (key == std::string("codex/") + name) return true;
  return false;
}

TEST(KillConfigure, EveryFileStaysWholeAndTheNextRunFinishes) {
  const WorkFolder work("configure");
  const auto pristine = work / "pristine";
  const auto round = work / "round";
  const auto home = round / "codex";
  write_config_home(pristine / "codex");
  const Launch launch = configure_launch(home, kToken);

  const Outcome outcome = unkilled_outcome(pristine, round, launch);
  const Tree& old_tree = outcome.old_tree;
  const Tree& new_tree = outcome.new_tree;
  ASSERT_NE(old_tree.files.at("codex/config.toml"), new_tree.files.at("codex/config.toml"));
  // Between the proxy bypass and the key line, .env holds the bypass alone.
  const std::string bypassed =
      add_bypass(old_tree.files.at("codex/.env").front(), kGatewayHost).text;

  Tree now;
  Family family;
  family.name = "configure";
  family.round = round;
  family.prepare = prepare_with_stale_lock(pristine, round);
  family.launch = launch;
  family.check_killed = [&](int) {
    now = scan(round);
    expect_old_or_new(now, old_tree, new_tree, {{"codex/.env", {{bypassed}}}});
    expect_valid_config(home);
  };
  family.describe = [&] { return config_state(now, old_tree); };
  family.follow_up = [&](int) {
    const auto result = run_unkilled(launch);
    ASSERT_EQ(result.exit_code, 0) << result.err;
    const Tree after = scan(round);
    EXPECT_FALSE(after.lock_present);
    expect_same(
        after, new_tree,
        [](const std::string& key) {
          return picks(key, {"config.toml", ".env", "auth.json"});
        },
        "configure after a killed configure");
    expect_valid_config(home);
  };
  run_rounds(family);
}

TEST(KillNative, EveryFileStaysWholeAndTheNextRunFinishes) {
  const WorkFolder work("native");
  const auto pristine = work / "pristine";
  const auto round = work / "round";
  const auto home = round / "codex";
  write_gateway_home(pristine / "codex", kToken);
  const Launch launch{{"native", "--codex-home", home.string()},
                      {{"CORVANE_OUR_AUTH_KEY", kToken}}};

  const Outcome outcome = unkilled_outcome(pristine, round, launch);
  const Tree& old_tree = outcome.old_tree;
  const Tree& new_tree = outcome.new_tree;
  const auto old_rows = checked_threads(pristine / "codex" / "state_5.sqlite");
  const auto new_rows = checked_threads(home / "state_5.sqlite");
  ASSERT_NE(old_rows, new_rows);
  const std::string auth = old_tree.files.at("codex/auth.json").front();
  ASSERT_EQ(new_tree.files.count("codex/auth.json"), 0u);

  // The login holding the gateway's key is never doubled: in place, set aside while the switch
  // runs, and gone with every copy once a run has finished.
  const auto auth_copies = [&](const Tree& tree) {
    std::vector<std::string> copies;
    for (const char* key : {"codex/auth.json", "codex/auth.json.corvane-removed-#"})
      if (const auto found = tree.files.find(key); found != tree.files.end())
        copies.insert(copies.end(), found->second.begin(), found->second.end());
    return copies;
  };
  const auto expect_auth_at_most_once = [&](const Tree& tree) {
    const auto copies = auth_copies(tree);
    EXPECT_LE(copies.size(), 1u) << "auth.json doubled";
    for (const auto& copy : copies)
      EXPECT_EQ(copy, auth);
  };

  Tree now;
  Family family;
  family.name = "native";
  family.round = round;
  family.prepare = prepare_with_stale_lock(pristine, round);
  family.launch = launch;
  // Killed after the switch and before its clean-up, the copies of the gateway configuration and
  // of .env still hold the key, and the login holding it may still be set aside; the next run
  // takes them out.
  const std::map<std::string, std::vector<std::vector<std::string>>> unredacted = {
      {"codex/config.toml.corvane-native-switch-#", {old_tree.files.at("codex/config.toml")}},
      {"codex/.env.corvane-bak", {old_tree.files.at("codex/.env")}},
      {"codex/auth.json.corvane-removed-#", {{auth}}}};
  family.check_killed = [&](int) {
    now = scan(round);
    expect_old_or_new(now, old_tree, new_tree, unredacted);
    expect_valid_config(home);
    expect_auth_at_most_once(now);
    expect_old_or_new_rows(home / "state_5.sqlite", old_rows, new_rows);
  };
  family.describe = [&] { return config_state(now, old_tree); };
  family.follow_up = [&](int) {
    const auto result = run_unkilled(launch);
    ASSERT_EQ(result.exit_code, 0) << result.err;
    const Tree after = scan(round);
    EXPECT_FALSE(after.lock_present);
    expect_same(
        after, new_tree,
        [](const std::string& key) {
          return picks(key, {"config.toml", ".env", "auth.json", "corvane.key", "corvane-token",
                             "corvane-model-catalog.json"});
        },
        "native after a killed native");
    expect_valid_config(home);
    EXPECT_EQ(auth_copies(after), std::vector<std::string>{}) << "a copy of the key is left";
    EXPECT_EQ(checked_threads(home / "state_5.sqlite"), new_rows);
  };
  run_rounds(family);
}

}  // namespace
}  // namespace corvane::faults
