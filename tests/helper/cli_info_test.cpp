// --help and --version against the real binary: what they print, that the help names exactly the
// commands and options the program accepts, and that they change no other command line.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "corvane_version.h"
#include "process.h"
#include "temp_dir.h"

namespace corvane::test {
namespace {

TEST(CommandInfo, VersionAndHelpAloneAnswerOtherwiseTheyAreRefusedAsBefore) {
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string out_prefix;
    std::string err;
  };
  const Case cases[] = {
      {{"--version"}, 0, "corvane-helper " CORVANE_VERSION "\n", ""},
      {{"--help"}, 0, "corvane-helper " CORVANE_VERSION "：", ""},
      {{"-h"}, 1, "", "Error: 未知命令 -h，"},
      {{"--version", "--help"}, 1, "", "Error: 未知命令 --version，"},
      {{"--help", "verify"}, 1, "", "Error: 未知命令 --help，"},
      {{"verify", "--help"}, 1, "", "Error: 缺少参数 --codex-home\n"},
      {{"verify", "--codex-home", "/nonexistent", "--version"},
       1,
       "",
       "Error: 未知参数 --version\n"},
      {{"inspect", "--codex-home", "/nonexistent", "--help"}, 1, "", "Error: 未知参数 --help\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const ProcessResult result = run_helper(c.args);
    EXPECT_EQ(result.exit_code, c.exit_code);
    EXPECT_TRUE(result.out.starts_with(c.out_prefix)) << result.out;
    if (c.out_prefix.empty()) {
      EXPECT_EQ(result.out, "");
    }
    EXPECT_TRUE(result.err.starts_with(c.err)) << result.err;
    if (c.err.empty()) {
      EXPECT_EQ(result.err, "");
    }
  }
}

// Command word → its options (with "value" when the option takes one), as the help lists them.
std::map<std::string, std::vector<std::pair<std::string, bool>>> listed_commands() {
  const ProcessResult help = run_helper({"--help"});
  EXPECT_EQ(help.exit_code, 0);
  std::map<std::string, std::vector<std::pair<std::string, bool>>> commands;
  std::istringstream lines(help.out);
  std::string line;
  bool in_commands = false;
  std::string current;
  while (std::getline(lines, line)) {
    if (line == "命令：") {
      in_commands = true;
    } else if (in_commands && line.starts_with("      --")) {
      const std::string option = line.substr(6, line.find_first_of(" （", 6) - 6);
      commands[current].emplace_back(option, line.find(" <") != std::string::npos);
    } else if (in_commands && line.starts_with("  ") && line[2] != ' ') {
      current = line.substr(2, line.find(' ', 2) - 2);
      commands[current];
    } else if (in_commands && line.empty()) {
      break;
    }
  }
  return commands;
}

TEST(CommandInfo, HelpListsEveryCommandWithTheOptionsItAccepts) {
  const auto commands = listed_commands();
  std::vector<std::string> words;
  for (const auto& [word, options] : commands)
    words.push_back(word);
  EXPECT_EQ(words, (std::vector<std::string>{"configure", "inspect", "migrate", "model-catalog",
                                             "native", "restore", "rollback-config", "verify"}));

  // Every listed option together on one line is accepted: whatever the run makes of the missing
  // paths (all inside a temporary folder), it never names an unknown argument. One more option
  // than listed is refused.
  TempDir dir;
  for (const auto& [word, options] : commands) {
    SCOPED_TRACE(word);
    ASSERT_FALSE(options.empty());
    std::vector<std::string> line = {word};
    for (const auto& [option, takes_value] : options) {
      line.push_back(option);
      if (takes_value) line.push_back((dir.path() / "missing").string());
    }
    const ProcessResult all = run_helper(line);
    EXPECT_EQ(all.err.find("未知参数"), std::string::npos) << all.err;
    line.push_back("--not-listed");
    EXPECT_EQ(run_helper(line).err, "Error: 未知参数 --not-listed\n");
  }
}

}  // namespace
}  // namespace corvane::test
