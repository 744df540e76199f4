// The command frame as a caller sees it: arguments in, exact bytes and exit status out.
#include <gtest/gtest.h>

#include "process.h"

namespace corvane::test {
namespace {

constexpr const char* kUnknown =
    "，可用命令：inspect、migrate、restore、configure、verify、native、rollback-config、model-"
    "catalog（migrate/restore 仅用于人工修复，不会由客户端自动调用）";

TEST(CommandFrame, ArgumentFailuresBeforeAnyOperation) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<std::string> all_configure = {"configure",
                                                  "--codex-home",
                                                  "/nonexistent/h",
                                                  "--gateway",
                                                  "g",
                                                  "--env-key",
                                                  "K",
                                                  "--target",
                                                  "t",
                                                  "--model",
                                                  "m"};
  const Case cases[] = {
      {{}, "缺少命令"},
      {{"Verify"}, std::string("未知命令 Verify") + kUnknown},
      {{"config", "--codex-home", "x"}, std::string("未知命令 config") + kUnknown},
      {{""}, std::string("未知命令 ") + kUnknown},
      {{"inspect"}, "缺少参数 --codex-home"},
      {{"inspect", "--codex-home"}, "参数 --codex-home 缺少值"},
      {{"configure"}, "缺少参数 --codex-home"},
      {all_configure, "缺少参数 --catalog"},
      {{"configure", "--catalog", "c", "--model", "m", "--codex-home", "h"}, "缺少参数 --gateway"},
      {{"migrate", "--codex-home", "h", "--target", "t"}, "缺少参数 --backup-root"},
      {{"migrate", "--codex-home", "h", "--backup-root", "b", "--target"}, "参数 --target 缺少值"},
      {{"restore", "--codex-home", "h"}, "缺少参数 --manifest"},
      {{"verify", "--target", "corvane"}, "缺少参数 --codex-home"},
      {{"native", "--our-auth-key", "k"}, "缺少参数 --codex-home"},
      {{"rollback-config", "--backup", "b", "--codex-home"}, "参数 --codex-home 缺少值"},
      {{"model-catalog", "--output", "o"}, "缺少参数 --cache"},
      {{"model-catalog", "--cache", "c", "--output"}, "参数 --output 缺少值"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const ProcessResult result = run_helper(c.args);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "Error: " + c.message + "\n");
  }
}

TEST(CommandFrame, UnknownOptionsAndStrayWordsAreIgnored) {
  // The first --codex-home wins; unknown options, stray words and other commands' options do not
  // matter. Both runs look at the same missing folder and fail the same way.
  const ProcessResult plain = run_helper({"verify", "--codex-home", "/nonexistent-corvane-home"});
  const ProcessResult noisy =
      run_helper({"verify", "--bogus", "1", "stray", "--codex-home", "/nonexistent-corvane-home",
                  "--codex-home", "/elsewhere", "--dry-run", "--backup-root", "x"});
  EXPECT_EQ(plain.exit_code, 1);
  EXPECT_EQ(noisy.err, plain.err);
  EXPECT_NE(plain.err.find("/nonexistent-corvane-home/config.toml"), std::string::npos);
}

}  // namespace
}  // namespace corvane::test
