// `corvane-helper verify` end to end: the exact bytes on both streams and the exit status.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "process.h"
#include "temp_dir.h"

namespace corvane::test {
namespace {

const std::filesystem::path kFixtures = CORVANE_FIXTURES_DIR;
// Both options are needed to set an expectation; the success cases show that either one alone
// leaves the provider unchecked.
const std::vector<std::string> kExpectCorvane = {"--target", "corvane", "--env-key",
                                                 "CORVANE_API_KEY"};

// `extra` goes after the home option, so a case adds just the options it is about.
std::vector<std::string> verify_args(const std::filesystem::path& home,
                                     const std::vector<std::string>& extra = {}) {
  std::vector<std::string> args = {"verify", "--codex-home", home.string()};
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

// Nothing is escaped here, so the path must not contain quotes or backslashes. `provider_json` has
// to be finished JSON: a name with its quotes, or a bare null.
std::string success_output(const std::string& config_path, const std::string& provider_json) {
  return "{\n  \"config_path\": \"" + config_path + "\",\n  \"model_provider\": " + provider_json +
         "\n}\n";
}

std::string repeated(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i)
    out += piece;
  return out;
}

std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  // Directory iteration has no guaranteed order, so the names are sorted to make comparisons
  // stable.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(VerifyCommand, SuccessPrintsTheReportAndChangesNothing) {
  const TempDir temp;
  const std::string fixture = read_file(kFixtures / "codex/config_corvane.toml");
  // `provider_json` is kept as JSON text so that one field can hold both a quoted name and null.
  const struct {
    std::string name;
    std::filesystem::path home;
    std::string config;
    std::vector<std::string> extra;
    std::string provider_json;
  } cases[] = {
      {"expectation met", temp / "home", fixture, kExpectCorvane, "\"corvane\""},
      {"no expectation", temp / "home", fixture, {}, "\"corvane\""},
      {"no model_provider", temp / "home", "model = \"gpt-5\"\n", {}, "null"},
      {"--target alone sets no expectation",
       temp / "home",
       "model_provider = \"openai\"\n[model_providers.openai]\nbase_url = \"u\"\n",
       {"--target", "corvane"},
       "\"openai\""},
      {"--env-key alone sets no expectation",
       temp / "home",
       fixture,
       {"--env-key", "OTHER"},
       "\"corvane\""},
      {"Chinese path", temp / "配置 目录", fixture, kExpectCorvane, "\"corvane\""},
  };
  // Most cases share the folder "home", so each one writes its own config.toml over that of the
  // case before it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::create_directories(c.home);
    write_file(c.home / "config.toml", c.config);
    // Taken after the write and before the helper starts, so a later difference can come only from
    // the run itself.
    const auto written = std::filesystem::last_write_time(c.home / "config.toml");

    const ProcessResult result = run_helper(verify_args(c.home, c.extra));
    EXPECT_EQ(result.out, success_output((c.home / "config.toml").string(), c.provider_json));
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exit_code, 0);
    // Catches a backup, lock or temporary file left beside the configuration.
    EXPECT_EQ(names_in(c.home), std::vector<std::string>{"config.toml"});
    EXPECT_EQ(read_file(c.home / "config.toml"), c.config);
    // The content check alone would miss a helper that rewrites the file with identical bytes; the
    // modification time reveals it.
    EXPECT_EQ(std::filesystem::last_write_time(c.home / "config.toml"), written);
  }
}

TEST(VerifyCommand, RelativeCodexHomeIsShownAsGiven) {
  const TempDir temp;
  std::filesystem::create_directories(temp / "h");
  write_file(temp / "h/config.toml", "");
  ProcessOptions options;
  // The relative "h" is resolved by the helper against this directory, so the file is found while
  // the report still says h/config.toml and not an absolute path.
  options.working_directory = temp.path();
  const ProcessResult result = run_helper(verify_args("h"), options);
  EXPECT_EQ(result.out,
            "{\n  \"config_path\": \"h/config.toml\",\n  \"model_provider\": null\n}\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exit_code, 0);
}

TEST(VerifyCommand, FailuresPrintTheErrorTextAndExitOne) {
  const TempDir temp;
  // What a case puts at the config.toml path: a file with its text, a directory of that name, or
  // nothing.
  enum class Place { kFile, kDirectory, kNothing };
  // Causes are printed after a blank line and a "Caused by:" line, indented by four spaces.
  const std::string not_toml = "config.toml 不是合法的 TOML\n\nCaused by:\n    ";
  const std::string too_deep = not_toml +
                               "line 1, column 1: keys and array indices nest more than "
                               "1000 levels deep";
  // The path is known only once the temporary folder exists, so the table holds {} and the loop
  // fills it in. Invalid UTF-8 is refused here while reading the file, so it comes out as a read
  // error instead of the positioned TOML failure that validate_config_text gives for such text.
  // The 10 MB text is 10 << 20 = 10485760 bytes.
  const struct {
    std::string name;
    Place place;
    std::string config;
    std::vector<std::string> extra;
    std::string error;  // after "Error: "; {} stands for the config.toml path
  } cases[] = {
      {"missing file",
       Place::kNothing,
       "",
       {},
       "无法读取 {}\n\nCaused by:\n    No such file or directory (os error 2)"},
      {"a directory instead of the file",
       Place::kDirectory,
       "",
       {},
       "无法读取 {}\n\nCaused by:\n    Is a directory (os error 21)"},
      {"invalid UTF-8",
       Place::kFile,
       "model = \"\xC3\x28\"\n",
       {},
       "无法读取 {}\n\nCaused by:\n    stream did not contain valid UTF-8"},
      {"10 MB",
       Place::kFile,
       std::string(10 << 20, '#'),
       {},
       not_toml + "the text is 10485760 bytes long; at most 4194304 bytes (4 MiB) are accepted"},
      {"NUL bytes",
       Place::kFile,
       std::string("a = 1\n\0\0", 8),
       {},
       not_toml + "line 2, column 1: Error while parsing root table: expected keys, tables, "
                  "whitespace or comments, saw '\\u0000'"},
      {"150000 dotted key parts", Place::kFile, repeated("a.", 150000) + "a = 1\n", {}, too_deep},
      {"deeply nested arrays",
       Place::kFile,
       "x = " + repeated("[", 100000),
       {},
       not_toml + "line 1, column 1005: keys and array indices nest more than 1000 levels deep"},
      {"nested inline tables",
       Place::kFile,
       "x = " + repeated("{a=", 300) + "1" + repeated("}", 300),
       {},
       not_toml + "line 1, column 773: Error while parsing value: exceeded maximum nested value "
                  "depth of 256 (TOML_MAX_NESTED_VALUES)"},
      {"duplicate key",
       Place::kFile,
       "model = \"a\"\nmodel = \"b\"\n",
       {},
       not_toml + "line 2, column 9: Error while parsing key-value pair: cannot redefine existing "
                  "string 'model'"},
      {"selected provider missing",
       Place::kFile,
       "model_provider = \"mycorp\"\n",
       {},
       "配置指向 model_provider = \"mycorp\"，但缺少 [model_providers.mycorp]"},
      {"other provider expected",
       Place::kFile,
       read_file(kFixtures / "codex/config_corvane.toml"),
       {"--target", "openai", "--env-key", "OPENAI_API_KEY"},
       "配置的 model_provider 是 \"corvane\"，期望 \"openai\""},
      {"wire_api in debug form", Place::kFile,
       "model_provider = \"corvane\"\n[model_providers.corvane]\nbase_url = \"u\"\nwire_api = "
       "\"chat\\n\"\n",
       kExpectCorvane, "[model_providers.corvane] 的 wire_api 是 \"chat\\n\"，期望 \"responses\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path home = temp / "家";
    // Starting from an empty folder is required: the directory case leaves a directory named
    // config.toml, and the next case has to write a file at that same path.
    std::filesystem::remove_all(home);
    std::filesystem::create_directories(home);
    if (c.place == Place::kFile) write_file(home / "config.toml", c.config);
    if (c.place == Place::kDirectory) std::filesystem::create_directory(home / "config.toml");

    const ProcessResult result = run_helper(verify_args(home, c.extra));
    std::string error = c.error;
    // Provider and TOML messages have no placeholder and pass through unchanged; otherwise the two
    // characters of {} are replaced by the full path.
    if (const auto place = error.find("{}"); place != std::string::npos)
      error.replace(place, 2, (home / "config.toml").string());
    EXPECT_EQ(result.err, "Error: " + error + "\n");
    // A failure must leave standard output empty, so a caller that reads the report from there
    // never gets half of one.
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.exit_code, 1);
  }
}

TEST(VerifyCommand, MissingCodexHomeIsNotCreated) {
  const TempDir temp;
  const ProcessResult result = run_helper(verify_args(temp / "absent"));
  EXPECT_EQ(result.err, "Error: 无法读取 " + (temp / "absent/config.toml").string() +
                            "\n\nCaused by:\n    No such file or directory (os error 2)\n");
  EXPECT_EQ(result.exit_code, 1);
  // Looking for the configuration must not create the home folder as a side effect, even though
  // the run fails.
  EXPECT_FALSE(std::filesystem::exists(temp / "absent"));
}

}  // namespace
}  // namespace corvane::test
