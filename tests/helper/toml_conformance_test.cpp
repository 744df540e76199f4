// The public TOML 1.1 conformance cases: every valid document is accepted and every invalid one
// rejected, both by validate_config_text and by verify reading it as config.toml.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "codex_home.h"
#include "config/validation.h"
#include "process.h"
#include "temp_dir.h"
#include "utf8.h"

namespace corvane {
namespace {

// The headline shared by both checks; where and why parsing failed is in the causes, not in this
// text.
constexpr const char* kNotToml = "config.toml 不是合法的 TOML";

const std::filesystem::path kCaseFolder = CORVANE_TOML_TEST_DIR;

// Paths relative to the case folder, as they stand in the list.
struct Listed {
  std::vector<std::string> valid;
  std::vector<std::string> invalid;
};

// The .toml cases named in files-toml-1.1.0; none when the folder is absent.
std::optional<Listed> listed_cases() {
  // Without this check an empty setting would turn into a relative path and be looked up in the
  // working directory.
  if (kCaseFolder.empty()) return std::nullopt;
  std::ifstream list(kCaseFolder / "files-toml-1.1.0");
  if (!list) return std::nullopt;
  Listed cases;
  for (std::string name; std::getline(list, name);) {
    // Entries with other extensions are passed over. Of the rest, whatever does not start with
    // `valid/` is taken as invalid.
    if (!name.ends_with(".toml")) continue;
    (name.starts_with("valid/") ? cases.valid : cases.invalid).push_back(name);
  }
  return cases;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines)
    out += line + "\n";
  return out;
}

// verify's answer to an invalid document: unreadable when it is not UTF-8, else not TOML.
bool rejected_as_expected(const Failure& failure, bool utf8, const std::string& unreadable) {
  // Bytes that are not UTF-8 are reported as a failure to read the file, so the parser's message
  // must not appear for them.
  if (!utf8) {
    return failure.message() == unreadable &&
           failure.causes() == std::vector<std::string>{"stream did not contain valid UTF-8"};
  }
  // A parse failure has exactly one cause, and it must begin with the position.
  return failure.message() == kNotToml && failure.causes().size() == 1 &&
         failure.causes()[0].starts_with("line ");
}

// A macro rather than a function, because GTEST_SKIP returns from the function it stands in;
// inside a helper it would leave only the helper and the test would go on.
#define SKIP_WITHOUT_CASES(cases)                                                   \
  if (!(cases))                                                                     \
  GTEST_SKIP() << "the TOML conformance cases are not at '" << kCaseFolder.string() \
               << "' (configure with -DCORVANE_TOML_TEST_DIR=<toml-test folder> to run them)"

TEST(TomlConformance, EveryValidDocumentIsAccepted) {
  const auto cases = listed_cases();
  SKIP_WITHOUT_CASES(cases);
  // An empty list would let the loop pass without checking anything.
  ASSERT_FALSE(cases->valid.empty());
  // Refusals are collected instead of stopping at the first, so one run names every failing
  // document.
  std::vector<std::string> refused;
  for (const auto& name : cases->valid) {
    const auto result = validate_config_text(test::read_file(kCaseFolder / name), std::nullopt);
    if (!result) refused.push_back(name + ": " + result.error().text());
  }
  EXPECT_TRUE(refused.empty()) << joined(refused);
}

TEST(TomlConformance, EveryInvalidDocumentIsRejected) {
  const auto cases = listed_cases();
  SKIP_WITHOUT_CASES(cases);
  ASSERT_FALSE(cases->invalid.empty());
  // One home serves all cases: each overwrites config.toml before verifying, so the expected path
  // in `unreadable` can be built once.
  const test::TempDir home;
  const std::string unreadable = "无法读取 " + display_path(config_path(home.path()));
  std::vector<std::string> wrong;
  bool saw_non_utf8 = false;
  for (const auto& name : cases->invalid) {
    const std::string text = test::read_file(kCaseFolder / name);
    const auto checked = validate_config_text(text, std::nullopt);
    // Given the text directly, the validator must answer "not TOML" even for invalid UTF-8; only
    // verify, which reads the file, tells the two apart.
    if (checked || checked.error().message() != kNotToml) {
      wrong.push_back(name + ": validate_config_text gave " +
                      (checked ? "success" : checked.error().text()));
    }
    test::write_file(config_path(home.path()), text);
    const auto verified = verify_codex_config(home.path(), std::nullopt);
    const bool utf8 = is_valid_utf8(text);
    // Remembers whether any document took the UTF-8 branch; without one, that expectation would go
    // untested unnoticed.
    saw_non_utf8 = saw_non_utf8 || !utf8;
    if (verified)
      wrong.push_back(name + ": verify succeeded");
    else if (!rejected_as_expected(verified.error(), utf8, unreadable))
      wrong.push_back(name + ": verify gave " + verified.error().text());
  }
  EXPECT_TRUE(wrong.empty()) << joined(wrong);
  EXPECT_TRUE(saw_non_utf8) << "no case exercised the UTF-8 check";
}

}  // namespace
}  // namespace corvane
