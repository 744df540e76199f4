// `configure` through the real binary on real-looking Codex homes.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "config/config_write.h"
#include "config/env_key_line.h"
#include "process.h"
#include "temp_dir.h"

namespace corvane::test {
namespace {

// Runs configure on throwaway homes and compares config.toml, .env, auth.json, the backups and the
// output with expected text. Home builds the directory and a complete argument list, and its
// configure method also checks after each run that the lock file is gone; tests that need another
// line call run_helper themselves. Runs of verify and native on the same home show that the
// written file is accepted and can be turned back. One test calls back_up_config and
// write_checked_config directly, because it needs a check that fails on demand.
const std::filesystem::path kFixtures = CORVANE_FIXTURES_DIR;
// Tests search the output and config.toml for this text, so no configuration fixture may contain
// it.
constexpr const char* kToken = "sk-gw-secret-4f1c";

struct Home {
  // Declared first because home is built from it, and config and catalog from home in turn.
  TempDir dir;
  std::filesystem::path home = dir / "codex";
  std::filesystem::path config = home / "config.toml";
  std::filesystem::path catalog = home / "corvane-model-catalog.json";

  // Creates the home before the copy, since copy_file does not make directories. No config.toml is
  // written: a test that wants one adds it before it calls configure.
  Home() {
    std::filesystem::create_directories(home);
    std::filesystem::copy_file(kFixtures / "codex/model_catalog_minimal.json", catalog);
  }

  // The defaults hold each option configure requires, and extra goes after them. To change a
  // default, a test edits the returned list instead.
  std::vector<std::string> args(std::vector<std::string> extra = {}) const {
    std::vector<std::string> out = {
        "configure",     "--codex-home",    home.string(),   "--gateway", "http://127.0.0.1:9/v1",
        "--env-key",     "CORVANE_API_KEY", "--target",      "corvane",   "--model",
        "gpt-5.6-terra", "--catalog",       catalog.string()};
    out.insert(out.end(), extra.begin(), extra.end());
    return out;
  }

  ProcessResult configure(std::vector<std::string> extra = {}, ProcessOptions options = {}) const {
    ProcessResult result = run_helper(args(std::move(extra)), options);
    // Checked after failed runs as well as successful ones, because a lock left behind would
    // outlive the process.
    EXPECT_FALSE(std::filesystem::exists(home / ".corvane-config.lock"));
    return result;
  }

  // Directory order is unspecified, so front() of the result means something only when there is
  // exactly one backup. The home must exist, or the iterator throws.
  std::vector<std::filesystem::path> backups() const {
    std::vector<std::filesystem::path> out;
    for (const auto& entry : std::filesystem::directory_iterator(home)) {
      if (entry.path().filename().string().starts_with("config.toml.corvane-backup-")) {
        out.push_back(entry.path());
      }
    }
    return out;
  }
};

// Steps past each replacement, so a replacement that contains the searched text is not matched
// again. The searched text must not be empty: it would match at each position and the loop would
// not end.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
  return text;
}

unsigned mode_of(const std::filesystem::path& path) {
  struct stat status {};
  // A failed stat marks the test as failed but does not stop it; the zeroed struct then yields
  // mode 0.
  EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
  return status.st_mode & 0777;
}

TEST(Configure, EmptyHomeGetsExactlyTheTwoBlocks) {
  Home h;
  // Removes the home the constructor made, so configure has to create it. The catalog goes
  // elsewhere because the one inside the home is deleted here too.
  std::filesystem::remove_all(h.home);
  std::filesystem::create_directories(h.dir / "elsewhere");
  const auto catalog = h.dir / "elsewhere/empty-catalog.json";
  // With no models in it the catalog is not applied: config.toml gets no catalog line and the
  // output says false, though it still reports the path.
  write_file(catalog, R"({"models":[]})");
  ProcessResult result =
      run_helper({"configure", "--codex-home", h.home.string(), "--gateway",
                  "http://127.0.0.1:9/v1", "--env-key", "CORVANE_API_KEY", "--target", "corvane",
                  "--model", "m", "--catalog", catalog.string()});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.err, "");
  // The root keys have a block of their own ahead of the provider table, because in TOML a key
  // after a table header belongs to that table.
  EXPECT_EQ(read_file(h.config),
            "# >>> corvane top managed start\nmodel_provider = \"corvane\"\nmodel = \"m\"\n"
            "# <<< corvane top managed end\n\n# >>> corvane provider managed start\n"
            "[model_providers.corvane]\nname = \"Corvane\"\nbase_url = \"http://127.0.0.1:9/v1\"\n"
            "env_key = \"CORVANE_API_KEY\"\nwire_api = \"responses\"\nsupports_websockets = false\n"
            "http_headers = { \"x-openai-actor-authorization\" = \"local-image-extension\" }\n"
            "# <<< corvane provider managed end\n");
  // backup_path is null because there was no config.toml to copy.
  EXPECT_EQ(result.out, "{\n  \"config_path\": \"" + h.config.string() +
                            "\",\n  \"model_provider\": \"corvane\",\n  \"model\": \"m\",\n"
                            "  \"model_catalog_path\": \"" +
                            catalog.string() +
                            "\",\n  \"model_catalog_applied\": false,\n  \"backup_path\": null,\n"
                            "  \"skipped_extensions\": [],\n  \"proxy_bypass_added\": false\n}\n");
  EXPECT_FALSE(std::filesystem::exists(h.home / ".env"));  // no token, nothing to keep there
}

// Real user configurations: everything outside the blocks survives (LF endings, trimmed), a
// second run gives the identical file, and the result verifies.
TEST(Configure, RealConfigurationsKeepTheirOwnText) {
  // Each name stands for two fixtures, name.toml as the user has it and name.expected.toml as
  // configure must leave it.
  for (const char* name :
       {"everyday", "crlf", "old_blocks", "stray_marker", "inline_tables", "extensions"}) {
    SCOPED_TRACE(name);
    Home h;
    const std::string original = read_file(kFixtures / "configs" / (std::string(name) + ".toml"));
    write_file(h.config, original);
    const unsigned own_mode = mode_of(h.config);
    const ProcessOptions with_token{{{"CORVANE_BEARER_TOKEN", kToken}}, {}, {}};

    const ProcessResult first = h.configure({}, with_token);
    ASSERT_EQ(first.exit_code, 0) << first.err;
    EXPECT_EQ(first.out.find(kToken), std::string::npos);
    const std::string written = read_file(h.config);
    const std::string expected =
        read_file(kFixtures / "configs" / (std::string(name) + ".expected.toml"));
    // The catalog path holds the temporary directory, which differs on each run, so it is turned
    // into the {HOME} placeholder the fixture uses.
    EXPECT_EQ(replace_all(written, h.home.string(), "{HOME}"), expected);
    // The key lives in .env only: config.toml keeps no copy and the mode the user gave it.
    EXPECT_EQ(written.find(kToken), std::string::npos);
    EXPECT_EQ(mode_of(h.config), own_mode);
    ASSERT_EQ(h.backups().size(), 1u);
    EXPECT_EQ(read_file(h.backups().front()), original);

    const ProcessResult second = h.configure({}, with_token);
    ASSERT_EQ(second.exit_code, 0) << second.err;
    EXPECT_EQ(read_file(h.config), written);
    // A run that ends in identical text still makes its own backup, so the names of two quick runs
    // must differ.
    EXPECT_EQ(h.backups().size(), 2u);

    const ProcessResult verified =
        run_helper({"verify", "--codex-home", h.home.string(), "--target", "corvane", "--env-key",
                    "CORVANE_API_KEY"});
    EXPECT_EQ(verified.exit_code, 0) << verified.err;
  }
}

TEST(Configure, FailuresLeaveConfigUntouched) {
  // Stops at the indentation before the cause, which leaves the TOML parser's wording out of the
  // comparison.
  const std::string validation =
      "Error: 生成的配置未通过校验，config.toml 未被修改\n\nCaused by:\n    ";
  // The blank values cover a space with a tab, an empty string and U+3000, so trimming only ASCII
  // spaces would not do. The user's own [model_providers.corvane] fails at validation because TOML
  // forbids defining a table twice.
  const struct {
    std::string_view name;
    std::vector<std::string> replace;  // option, value
    std::string user_config;
    std::string expected_prefix;
  } cases[] = {
      {"blank target", {"--target", " \t"}, "", "Error: target provider 不能为空\n"},
      {"blank gateway", {"--gateway", ""}, "", "Error: gateway base URL 不能为空\n"},
      {"blank env key", {"--env-key", "\u3000"}, "", "Error: API key 环境变量名不能为空\n"},
      // Every plain spelling of the root key is set aside; one spelled with an escape is left to
      // the TOML parse, which finds it a second `model`.
      {"root key spelled with an escape", {}, "\"mod\\u0065l\" = \"x\"\n", validation},
      {"user table for the target",
       {},
       "[model_providers.corvane]\nbase_url = \"x\"\n",
       validation},
      {"model with a line break", {"--model", "a\nb"}, "", validation},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Home h;
    if (!c.user_config.empty()) write_file(h.config, c.user_config);
    std::vector<std::string> args = h.args();
    // Takes the list in pairs: {"--model", "a\nb"} gives one round at i = 0 and stops at i = 2.
    // Writing i + 1 < size keeps an empty list from wrapping around, as size - 1 would.
    for (std::size_t i = 0; i + 1 < c.replace.size(); i += 2) {
      // The option has to be among the defaults of Home::args, since the element after it is
      // overwritten in place.
      const auto at = std::ranges::find(args, c.replace[i]);
      *std::next(at) = c.replace[i + 1];
    }
    const ProcessResult result = run_helper(args);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(result.err.starts_with(c.expected_prefix)) << result.err;
    // An empty user_config means no file was written beforehand, so none may exist after the
    // failure.
    if (c.user_config.empty()) {
      EXPECT_FALSE(std::filesystem::exists(h.config));
    } else {
      EXPECT_EQ(read_file(h.config), c.user_config);
    }
    EXPECT_TRUE(h.backups().empty());
    EXPECT_FALSE(std::filesystem::exists(h.home / ".corvane-config.lock"));
  }

  Home h;
  const ProcessResult missing =
      run_helper({"configure", "--codex-home", h.home.string(), "--gateway", "g", "--env-key", "K",
                  "--target", "t", "--model", "m", "--catalog", (h.dir / "none.json").string()});
  EXPECT_EQ(missing.err, "Error: 模型目录不存在：" + (h.dir / "none.json").string() + "\n");
}

// A byte order mark stays first, before the blocks, and comes back with the user's text; a file
// in another encoding is refused before anything is written, where it used to count as empty.
TEST(Configure, ByteOrderMarkStaysFirstAndOtherEncodingsAreRefused) {
  {
    Home h;
    const std::string user = "\xEF\xBB\xBFmodel = \"o3\"\n\n[tui]\nanimations = false\n";
    write_file(h.config, user);
    const ProcessResult configured = h.configure();
    ASSERT_EQ(configured.exit_code, 0) << configured.err;
    const std::string written = read_file(h.config);
    // The user's own model line is turned into a comment above the block; left active, it would
    // define the key twice.
    EXPECT_TRUE(
        written.starts_with("\xEF\xBB\xBF# corvane 已暂存（副本）：model = \"o3\"\n"
                            "# >>> corvane top managed start\n"))
        << written;
    // Starts at 1 to skip the mark at the front; a second one would sit as a stray character
    // inside the text.
    EXPECT_EQ(written.find("\xEF\xBB\xBF", 1), std::string::npos);
    EXPECT_EQ(run_helper({"verify", "--codex-home", h.home.string(), "--target", "corvane",
                          "--env-key", "CORVANE_API_KEY"})
                  .exit_code,
              0);
    const ProcessResult native = run_helper({"native", "--codex-home", h.home.string()});
    ASSERT_EQ(native.exit_code, 0) << native.err;
    // native removes the blocks and makes the line set aside active again, so the bytes equal the
    // original, mark included.
    EXPECT_EQ(read_file(h.config), user);
  }
  const struct {
    std::string_view name;
    // The UTF-16 case passes an explicit length because its text contains NUL bytes; without it
    // the string would end after three bytes. In the Latin-1 case 0xE9 opens a three-byte UTF-8
    // sequence, and the line break after it cannot continue one.
    std::string bytes;
  } others[] = {
      {"UTF-16 with its mark", std::string("\xFF\xFEm\0o\0d\0e\0l\0 \0=\0 \0\"\0x\0\"\0\n\0", 24)},
      {"Latin-1", "# caf\xE9\nmodel = \"o3\"\n"},
  };
  for (const auto& c : others) {
    SCOPED_TRACE(c.name);
    Home h;
    write_file(h.config, c.bytes);
    write_file(h.home / ".env", "A=1\n");
    // A token is passed so that there is a key to write; .env staying as it was shows that the
    // encoding is checked before that edit.
    const ProcessResult result = h.configure({}, {{{"CORVANE_BEARER_TOKEN", kToken}}, {}, {}});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, "Error: " + h.config.string() +
                              " 不是 UTF-8 文本，Codex 无法按原样读取；config.toml 未被修改\n");
    EXPECT_EQ(read_file(h.config), c.bytes);
    EXPECT_EQ(read_file(h.home / ".env"), "A=1\n");
    EXPECT_TRUE(h.backups().empty());
    EXPECT_FALSE(std::filesystem::exists(h.home / ".env.corvane-bak"));
  }
}

// A syntax error of the user's own file is reported at its line there, as verify reports it, not
// at the line of the composed text.
TEST(Configure, ErrorsPointAtTheUsersOwnLine) {
  Home h;
  const std::string user = "approval_policy = \"on-request\"\nsandbox_mode = \"oops\n";
  write_file(h.config, user);
  const ProcessResult configured = h.configure();
  EXPECT_EQ(configured.exit_code, 1);
  EXPECT_TRUE(
      configured.err.starts_with("Error: 生成的配置未通过校验，config.toml 未被修改\n\n"
                                 "Caused by:\n    0: config.toml 不是合法的 TOML\n"
                                 "    1: line 2, column "))
      << configured.err;
  const ProcessResult verified = run_helper({"verify", "--codex-home", h.home.string()});
  const std::size_t at = verified.err.find("line ");
  ASSERT_NE(at, std::string::npos) << verified.err;
  // Cuts verify's position from "line " up to the next colon, column included, and expects the
  // same words in configure's error.
  EXPECT_NE(configured.err.find(verified.err.substr(at, verified.err.find(':', at) - at)),
            std::string::npos)
      << configured.err << verified.err;
  EXPECT_EQ(read_file(h.config), user);
}

TEST(Configure, TheKeyNeverShowsInAFailure) {
  Home h;
  // A line break cannot stand in a single key line, so the token is refused and there is an error
  // message to search.
  const std::string token = "sk-line\nbreak";
  const ProcessResult result =
      h.configure({}, ProcessOptions{{{"CORVANE_BEARER_TOKEN", token}}, {}, {}});
  EXPECT_EQ(result.exit_code, 1);
  // Looks for the part before the break alone, which also catches a message that prints only the
  // token's first line.
  EXPECT_EQ(result.err.find("sk-line"), std::string::npos) << result.err;
  EXPECT_FALSE(std::filesystem::exists(h.config));
}

TEST(Configure, KeyLineInEnvFollowsTheToken) {
  Home h;
  write_file(h.home / ".env", "HTTPS_PROXY=http://proxy.local:8080\nno_proxy=localhost\n");
  // The mode of a new file depends on the umask, so it is read here and not assumed.
  const unsigned env_mode = mode_of(h.home / ".env");
  // The option wins over the environment.
  const ProcessResult first = h.configure(
      {"--bearer-token", kToken}, ProcessOptions{{{"CORVANE_BEARER_TOKEN", "other"}}, {}, {}});
  ASSERT_EQ(first.exit_code, 0) << first.err;
  EXPECT_NE(first.out.find("\"proxy_bypass_added\": true"), std::string::npos);
  const std::string marker(kEnvKeyMarker);
  const std::string bypass =
      "HTTPS_PROXY=http://proxy.local:8080\n"
      "# corvane: proxy bypass (managed) for 127.0.0.1; the line was: no_proxy=localhost\n"
      "no_proxy=localhost,127.0.0.1\n# corvane: proxy bypass (managed) for 127.0.0.1\n"
      "NO_PROXY=127.0.0.1\n";
  // The mode .env had before it held the key is recorded above the key line.
  EXPECT_EQ(read_file(h.home / ".env"),
            bypass + "# corvane: mode of this file without the key line: " + mode_text(env_mode) +
                "\n" + marker + "\nCORVANE_API_KEY='" + kToken + "'\n");
  // The copy holds the text from before both edits, the bypass and the key line.
  EXPECT_EQ(read_file(h.home / ".env.corvane-bak"),
            "HTTPS_PROXY=http://proxy.local:8080\nno_proxy=localhost\n");
  EXPECT_EQ(mode_of(h.home / ".env"), 0600u);

  // A fresh token replaces the line; a run without one removes it and keeps the user's lines.
  ASSERT_EQ(h.configure({"--bearer-token", "sk-fresh"}).exit_code, 0);
  EXPECT_NE(read_file(h.home / ".env").find("\nCORVANE_API_KEY='sk-fresh'\n"), std::string::npos);
  ASSERT_EQ(h.configure({}, ProcessOptions{{}, {"CORVANE_BEARER_TOKEN"}, {}}).exit_code, 0);
  // The recorded mode goes together with the key line, while the bypass stays, as the gateway is
  // still the same.
  EXPECT_EQ(read_file(h.home / ".env"), bypass);
  EXPECT_EQ(read_file(h.config).find("experimental_bearer_token"), std::string::npos);
}

// Only a JSON boolean true under corvane_managed lets configure delete the file. The string
// "true", a file without the member and text that does not parse all leave it in place.
TEST(Configure, ManagedAuthFileIsRemovedOthersStay) {
  const struct {
    std::string_view content;
    bool removed;
  } cases[] = {
      {R"({"corvane_managed": true, "OPENAI_API_KEY": "sk-gw"})", true},
      {R"({"corvane_managed": "true", "OPENAI_API_KEY": "sk-gw"})", false},
      {R"({"auth_mode": "apikey", "OPENAI_API_KEY": "sk-mine"})", false},
      {R"({"corvane_managed": true)", false},  // not JSON
  };
  for (const auto& c : cases) {
    Home h;
    write_file(h.home / "auth.json", c.content);
    ASSERT_EQ(h.configure().exit_code, 0);
    EXPECT_EQ(!std::filesystem::exists(h.home / "auth.json"), c.removed) << c.content;
  }
}

TEST(ConfigWrite, FailedCheckPutsTheOldStateBack) {
  TempDir dir;
  const auto config = dir / "config.toml";
  // Stands in for the check of the written file and fails regardless of its content, which forces
  // the undo.
  const ConfigCheck failing = [] { return Status(std::unexpected(Failure("bad"))); };
  const UndoMessages messages{"restored", "undo failed"};

  // The old bytes and mode come back, and the copy made for the edit goes.
  write_file(config, "old = 1\n");
  ::chmod(config.c_str(), 0644);
  const auto backup = back_up_config(config, "corvane-backup-");
  // Both levels are tested, the call's success and the presence of a copy; error() may be read
  // only when the call failed.
  ASSERT_TRUE(backup && backup->copy) << (backup ? "no copy" : backup.error().text());
  // The copy is owner-only although the original is 0644.
  EXPECT_EQ(mode_of(*backup->copy), 0600u);
  // Writes with 0600, so finding 0644 afterwards shows that the mode comes back from the backup
  // and not from the new file.
  auto restored = write_checked_config(config, "new = 1\n", 0600, *backup, failing, messages);
  ASSERT_FALSE(restored);
  EXPECT_EQ(restored.error().text(), "restored\n\nCaused by:\n    bad");
  EXPECT_EQ(read_file(config), "old = 1\n");
  EXPECT_EQ(mode_of(config), 0644u);
  EXPECT_FALSE(std::filesystem::exists(*backup->copy));

  std::filesystem::remove(config);
  // An empty ConfigBackup says there was no file before, so the undo deletes the new one.
  auto removed =
      write_checked_config(config, "new = 1\n", std::nullopt, ConfigBackup{}, failing, messages);
  ASSERT_FALSE(removed);
  EXPECT_FALSE(std::filesystem::exists(config));

  // The backup names a copy that does not exist, so the undo itself fails. Its error is then
  // reported under the second message, in place of the check's "bad".
  auto undo_failed = write_checked_config(config, "new = 1\n", std::nullopt,
                                          ConfigBackup{dir / "gone", 0644}, failing, messages);
  ASSERT_FALSE(undo_failed);
  EXPECT_EQ(undo_failed.error().text(),
            "undo failed\n\nCaused by:\n    No such file or directory (os error 2)");

  const ConfigCheck passing = [] { return Status(); };
  ASSERT_TRUE(write_checked_config(config, "new = 2\n", 0600, ConfigBackup{}, passing, messages));
  EXPECT_EQ(read_file(config), "new = 2\n");
  EXPECT_EQ(mode_of(config), 0600u);
}

// Without a key to write and nothing to bypass, `.env` is not rewritten and not copied.
TEST(Configure, EnvWithNothingToChangeIsLeftAlone) {
  const struct {
    std::string_view label;
    // Tells a missing file from one with content, because a run must not create .env either. One
    // text ends without a line break and one is not UTF-8; both have to come back byte for byte,
    // and the run still succeeds.
    std::optional<std::string_view> env;  // nothing: no .env at all
  } cases[] = {
      {"missing", std::nullopt},
      {"no proxy", "NO_PROXY=a\n"},
      {"already bypassed", "HTTPS_PROXY=http://p\nNO_PROXY=127.0.0.1\nno_proxy=127.0.0.1"},
      {"not UTF-8", "HTTPS_PROXY=http://p\xff\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Home h;
    if (c.env) write_file(h.home / ".env", *c.env);
    const ProcessResult result = h.configure({}, ProcessOptions{{}, {"CORVANE_BEARER_TOKEN"}, {}});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_NE(result.out.find("\"proxy_bypass_added\": false"), std::string::npos);
    EXPECT_EQ(std::filesystem::exists(h.home / ".env"), c.env.has_value());
    if (c.env) {
      EXPECT_EQ(read_file(h.home / ".env"), *c.env);
    }
    EXPECT_FALSE(std::filesystem::exists(h.home / ".env.corvane-bak"));
  }
}

}  // namespace
}  // namespace corvane::test
