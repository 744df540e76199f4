// The gateway key check, alone and as `configure` applies it before changing anything.
#include "config/gateway_key.h"

#include <gtest/gtest.h>

#include "home_snapshot.h"
#include "process.h"
#include "temp_dir.h"

namespace corvane {
namespace {

// Compared in full below, so a change of wording in check_gateway_key has to be made here too.
// Both messages open with the same "API key 无效：", which is all the configure test looks for.
constexpr std::string_view kBadCharacter = "API key 无效：只能含 ASCII 字母、数字和 -._~+/=";
constexpr std::string_view kBadLength = "API key 无效：长度必须是 8-512 个字符";

// Pads the six-character prefix with 'a' up to the length: 8 would give "sk-gw-aa". A length under
// 6 would cut the prefix itself.
std::string key_of_length(std::size_t length) {
  std::string key = "sk-gw-";
  key.resize(length, 'a');
  return key;
}

TEST(GatewayKey, AcceptsTheShapesOfRealKeys) {
  for (const std::string& key : {
           std::string("sk-cv-0123456789abcdef0123456789abcdef0123456789abcdef"),
           std::string("sk-proj-Ab3_xY-9z.QrSt~uv+wX/yz=="),
           std::string("sk-gw-12"),  // the shortest
           key_of_length(kMaxGatewayKeyLength),
           std::string("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~+/="),
       }) {
    EXPECT_TRUE(is_gateway_key(key)) << key;
    const Status checked = check_gateway_key(key);
    // The streamed text is evaluated only when the expectation fails, so error() is not called on
    // a status that holds a value.
    EXPECT_TRUE(checked.has_value()) << key << ": " << checked.error().text();
  }
}

TEST(GatewayKey, RefusesWhatAReaderCouldGiveAMeaning) {
  // Each key breaks one rule only, so the expected message does not depend on which check runs
  // first: "sk-gw-1" has 7 characters, one too few, but all of them allowed.
  const struct {
    // An owning string, so that a key can carry a NUL byte in its middle.
    std::string key;
    std::string_view message;
  } cases[] = {
      {"sk-gw-${OPENAI_API_KEY}", kBadCharacter},
      {"sk-gw-$OPENAI_API_KEY", kBadCharacter},
      {"sk-gw-'quoted'", kBadCharacter},
      {"sk-gw-\"quoted\"", kBadCharacter},
      {"sk-gw-abc#comment", kBadCharacter},
      {"sk-gw-abc\\def", kBadCharacter},
      {"sk-gw-abc def", kBadCharacter},
      {" sk-gw-abcdef", kBadCharacter},
      {"sk-gw-abc\ndef", kBadCharacter},
      {"sk-gw-abc\r\nX-Injected: 1", kBadCharacter},
      {"sk-gw-abc\tdef", kBadCharacter},
      {std::string("sk-gw-abc") + '\0' + "def", kBadCharacter},
      {"sk-gw-abc\x7f", kBadCharacter},
      {"sk-gw-ключ-01", kBadCharacter},
      {"sk-gw-abc\xff", kBadCharacter},
      {"sk-gw-a,b;c", kBadCharacter},
      {"sk-gw-1", kBadLength},
      {"", kBadLength},
      {key_of_length(kMaxGatewayKeyLength + 1), kBadLength},
      {key_of_length(200 * 1024), kBadLength},
  };
  for (const auto& c : cases) {
    // Cut to 40 characters to keep the 200 KiB key out of the trace; PrintToString escapes control
    // characters.
    SCOPED_TRACE(testing::PrintToString(c.key.substr(0, 40)));
    EXPECT_FALSE(is_gateway_key(c.key));
    const Status checked = check_gateway_key(c.key);
    // Fatal, because the next line reads the error.
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error().text(), c.message);
  }
}

// `configure` refuses such a key before it changes anything in a configured home: not .env, whose
// key line would take it, not config.toml, not the backups. The message never shows the key.
TEST(GatewayKey, ConfigureRefusesBeforeChangingAnything) {
  const test::TempDir dir;
  const auto home = dir / "codex";
  test::write_file(home / "config.toml", "# mine\nmodel = \"o3\"\n");
  test::write_file(home / ".env", "HTTPS_PROXY=http://127.0.0.1:3128\nOTHER=1\n");
  const auto catalog = dir / "catalog.json";
  std::filesystem::copy_file(
      std::filesystem::path(CORVANE_FIXTURES_DIR) / "codex/model_catalog_minimal.json", catalog);
  // Shared by every run below; only the key and the way it is passed differ.
  const std::vector<std::string> args = {
      "configure",     "--codex-home",    home.string(),   "--gateway", "http://127.0.0.1:9/v1",
      "--env-key",     "CORVANE_API_KEY", "--target",      "corvane",   "--model",
      "gpt-5.6-terra", "--catalog",       catalog.string()};
  // Puts a valid key in place first, so the refusals meet a configured home and the last check has
  // a key line to see removed.
  const test::ProcessResult earlier =
      test::run_helper(args, {{{"CORVANE_BEARER_TOKEN", "sk-gw-earlier-0001"}}, {}, {}});
  ASSERT_EQ(earlier.exit_code, 0) << earlier.err;

  for (const std::string key :
       {"sk-gw-${OPENAI_API_KEY}", "sk-gw-abc\nCORVANE_API_KEY=sk-gw-planted", "sk-gw-x y",
        "sk-gw-'x'", "sk-gw-1"}) {
    SCOPED_TRACE(testing::PrintToString(key));
    // Covers the catalog beside the home as well, and serves both passes of the inner loop.
    const test::Snapshot before = test::take_snapshot(dir.path());
    // Through the environment, as the launcher passes it, and on the command line.
    for (const bool on_command_line : {false, true}) {
      std::vector<std::string> with_key = args;
      // Fresh for each pass, so the test hands the key over by one route at a time.
      test::ProcessOptions options;
      if (on_command_line) {
        with_key.insert(with_key.end(), {"--bearer-token", key});
      } else {
        options.environment["CORVANE_BEARER_TOKEN"] = key;
      }
      const test::ProcessResult result = test::run_helper(with_key, options);
      EXPECT_EQ(result.exit_code, 1);
      EXPECT_TRUE(result.err.starts_with("Error: API key 无效：")) << result.err;
      // The first line break must be the last byte, so an echoed key with a line break in it would
      // fail here. Empty output would give npos on both sides; the prefix check above catches
      // that.
      EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;  // one line
      EXPECT_EQ(test::take_snapshot(dir.path()), before);
    }
  }
  // A key of white space only is no key: the run goes on and takes the key line out.
  const test::ProcessResult blank =
      test::run_helper(args, {{{"CORVANE_BEARER_TOKEN", "  "}}, {}, {}});
  ASSERT_EQ(blank.exit_code, 0) << blank.err;
  // Looks for the key's value, not the variable's name, so the old key left under any name fails.
  EXPECT_EQ(test::read_file(home / ".env").find("sk-gw-earlier-0001"), std::string::npos);
}

}  // namespace
}  // namespace corvane
