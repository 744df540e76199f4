#include "args.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

Arguments command_line(std::vector<std::string> rest) {
  rest.insert(rest.begin(), {"corvane-helper", "migrate"});
  return Arguments(std::move(rest));
}

TEST(Arguments, RequiredValueLookup) {
  struct Case {
    std::vector<std::string> args;
    std::string expected;  // the value, or the failure text
    bool ok;
  };
  const Case cases[] = {
      {{"--codex-home", "A"}, "A", true},
      {{"--codex-home", "A", "--codex-home", "B"}, "A", true},  // later repetitions ignored
      {{"--codex-home", "--dry-run"}, "--dry-run", true},       // a value may look like an option
      {{"--x", "--codex-home", ""}, "", true},                  // an empty value is a value
      {{}, "缺少参数 --codex-home", false},
      {{"--codex-home"}, "参数 --codex-home 缺少值", false},
      {{"--codex-home=A"}, "缺少参数 --codex-home", false},  // no joined form
      {{"--Codex-Home", "A"}, "缺少参数 --codex-home", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const auto value = command_line(c.args).value("--codex-home");
    ASSERT_EQ(value.has_value(), c.ok);
    EXPECT_EQ(c.ok ? *value : value.error().text(), c.expected);
  }
}

TEST(Arguments, LookupsScanFromPositionZero) {
  // The command word itself can be found as an option name.
  const Arguments args({"corvane-helper", "--dry-run", "x"});
  EXPECT_EQ(args.value("--dry-run").value(), "x");
  EXPECT_TRUE(args.flag("corvane-helper"));
}

TEST(Arguments, OptionalValueAndFlag) {
  const auto args = command_line({"--default-model", "--skip-sessions", "--x"});
  EXPECT_EQ(args.optional_value("--default-model"), "--skip-sessions");
  EXPECT_EQ(args.optional_value("--x"), std::nullopt);  // last argument
  EXPECT_EQ(args.optional_value("--absent"), std::nullopt);
  // A flag counts wherever it stands, even as another option's value.
  EXPECT_TRUE(args.flag("--skip-sessions"));
  EXPECT_TRUE(args.flag("--x"));
  EXPECT_FALSE(args.flag("--dry-run"));
  EXPECT_FALSE(args.flag("--skip"));
}

TEST(Arguments, ListOption) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {{"--sources", "a, ,b ,a"}, {"a", "b", "a"}},
      {{"--sources", ",,,"}, {}},
      {{"--sources", "  openai\t,\u3000corvane\u00a0"}, {"openai", "corvane"}},
      {{"--sources", "a,,b", "--sources", "c"}, {"a", "b"}},
      {{"--sources"}, {}},
      {{}, {}},
      {{"--sources", "x y"}, {"x y"}},  // inner white space stays
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    EXPECT_EQ(command_line(c.args).list("--sources"), c.expected);
  }
}

TEST(Arguments, RefuseUnknownNamesTheFirstArgumentNoOptionAccounts) {
  const OptionName known[] = {{"--codex-home", OptionKind::kRequired},
                              {"--default-model", OptionKind::kOptional},
                              {"--dry-run", OptionKind::kFlag},
                              {"--sources", OptionKind::kList}};
  struct Case {
    std::vector<std::string> args;
    std::string refused;  // empty: all accounted for
  };
  const Case cases[] = {
      {{}, ""},
      {{"--codex-home", "A", "--dry-run", "--sources", "a,b", "--default-model", "m"}, ""},
      {{"--codex-home", "--dryrun"}, ""},                // a value, whatever it looks like
      {{"--codex-home", "A", "--codex-home", "B"}, ""},  // repetitions take their values too
      {{"--default-model"}, ""},                         // a missing value is the lookup's concern
      {{"--dry-run", "--dry-run"}, ""},
      {{"--codex-home", "A", "--dryrun"}, "--dryrun"},
      {{"--dry-run", "x"}, "x"},  // a flag takes no value
      {{"stray", "--codex-home", "A"}, "stray"},
      {{"--codex-home=A"}, "--codex-home=A"},
      {{"--Dry-Run"}, "--Dry-Run"},
      {{"--sources", "--dry-run", "--x"}, "--x"},
      {{"--skip-sessions", "--bogus"}, "--skip-sessions"},  // the first one is named
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const Status status = command_line(c.args).refuse_unknown(known);
    ASSERT_EQ(status.has_value(), c.refused.empty());
    if (!status) {
      EXPECT_EQ(status.error().text(), "未知参数 " + c.refused);
    }
  }
  // The program and the command word are not options.
  EXPECT_TRUE(Arguments({"corvane-helper", "migrate"}).refuse_unknown(known).has_value());
}

}  // namespace
}  // namespace corvane
