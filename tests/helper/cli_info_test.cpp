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

// The text of one command in --help: its summary line and option lines.
std::string help_of(const std::string& word) {
  const std::string help = run_helper({"--help"}).out;
  const std::size_t start = help.find("\n  " + word + " ");
  EXPECT_NE(start, std::string::npos) << help;
  const std::size_t end = help.find("\n  ", help.find('\n', start + 1));
  return help.substr(start, end - start);
}

// The paragraph of one command in the manual page, up to the next paragraph mark.
std::string manual_of(const std::string& word) {
  const std::string page = read_file(CORVANE_MANUAL_PAGE);
  const std::size_t start = page.find(".BI \"" + word);
  EXPECT_NE(start, std::string::npos) << word;
  return page.substr(start, page.find("\n.TP", start) - start);
}

// What the texts say rollback-config does without --backup is what it does: config.toml is moved
// aside and no backup comes back, however many there are. migrate and restore are run by the
// launcher on every switch, and no text says otherwise.
TEST(CommandInfo, TextsSayWhatRollbackAndTheHistoryCommandsDo) {
  TempDir dir;
  const std::filesystem::path home = dir / "codex";
  std::filesystem::create_directories(home);
  write_file(home / "config.toml", "model = \"current\"\n");
  write_file(home / "config.toml.corvane-backup-100", "model = \"older\"\n");
  const ProcessResult rolled = run_helper({"rollback-config", "--codex-home", home.string()});
  ASSERT_EQ(rolled.exit_code, 0) << rolled.err;
  EXPECT_FALSE(std::filesystem::exists(home / "config.toml"));
  EXPECT_NE(rolled.out.find("config.toml.corvane-failed-"), std::string::npos) << rolled.out;
  EXPECT_EQ(read_file(home / "config.toml.corvane-backup-100"), "model = \"older\"\n");

  for (const std::string& text : {help_of("rollback-config"), manual_of("rollback\\-config")}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(text.find("newest"), std::string::npos);
    EXPECT_EQ(text.find("最新"), std::string::npos);
    EXPECT_TRUE(text.find("config.toml.corvane-failed-") != std::string::npos ||
                text.find("config.toml.corvane\\-failed\\-") != std::string::npos);
  }
  const ProcessResult unknown = run_helper({"frobnicate"});
  EXPECT_EQ(unknown.err.find("不会由客户端"), std::string::npos) << unknown.err;
  for (const std::string word : {"migrate", "restore"}) {
    EXPECT_EQ(help_of(word).find("仅用于人工修复"), std::string::npos) << help_of(word);
    EXPECT_EQ(manual_of(word).find("manual repair"), std::string::npos) << manual_of(word);
  }
}

}  // namespace
}  // namespace corvane::test
