/*
 * Checks, against exact strings, how the helper's marked blocks are cut out of a Codex
 * configuration, how only its own lines are taken from them, how root keys are dropped and how new
 * blocks are written around the user's text. These tests are text in, text out, so they share no
 * state and can run in any order. Only the catalog test uses the disk, with a temporary folder of
 * its own and one fixture. Where a table of named cases drives a test, a failure prints the case
 * name and the remaining cases still run.
 */
#include "config/managed_blocks.h"

#include <gtest/gtest.h>

#include "process.h"
#include "temp_dir.h"

namespace corvane {
namespace {

// A complete block goes with everything between its markers, whoever wrote it. What is left reads
// as lines joined by LF without a final one: in the two-block case the lines "", "x = 1" and ""
// remain, which gives "\nx = 1\n".
TEST(StripManagedBlocks, RemovesEveryKindOfBlockAndStrayMarkers) {
  // Two results are easy to misread. With markers inside lines, the text before the start joins
  // the text after the end, so "x = 1 " and " tail" give two spaces. With CRLF, the break after
  // the end marker is not swallowed as a bare LF is, so an empty line stays between a and b.
  const struct {
    std::string_view name;
    std::string_view text;
    std::string_view expected;
  } cases[] = {
      {"nothing to strip", "a = 1\n[t]\nb = 2\n", "a = 1\n[t]\nb = 2"},
      {"our two blocks",
       "# >>> corvane top managed start\nmodel = \"m\"\n# <<< corvane top managed end\n\nx = 1\n\n"
       "# >>> corvane provider managed start\n[model_providers.c]\n"
       "# <<< corvane provider managed end\n",
       "\nx = 1\n"},
      {"old single block and the other tool's blocks",
       "# >>> corvane managed start\nold\n# <<< corvane managed end\nkeep\n"
       "# >>> nimbrel-relay codex-router top start\nr\n# <<< nimbrel-relay codex-router top end\n"
       "# >>> nimbrel-relay managed start\ns\n# <<< nimbrel-relay managed end",
       "keep"},
      {"the same block twice",
       "# >>> corvane managed start\n1\n# <<< corvane managed end\nmid\n"
       "# >>> corvane managed start\n2\n# <<< corvane managed end\n",
       "mid"},
      {"markers found inside a line",
       "x = 1 # >>> corvane managed start\ny\n# <<< corvane managed end tail\nz", "x = 1  tail\nz"},
      {"start marker without end: only its line goes",
       "a\n  # >>> corvane top managed start\nb\n[t]\nc\n", "a\nb\n[t]\nc"},
      {"end marker before its start",
       "# <<< corvane managed end\nx\n# >>> corvane managed start\ny", "x\ny"},
      {"CRLF endings become LF",
       "a\r\n# >>> corvane managed start\r\nq\r\n# <<< corvane managed end\r\nb\r\n", "a\n\nb"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(strip_managed_blocks(c.text), c.expected) << c.name;
  }
}

// Unlike strip_managed_blocks, this keeps foreign lines found between the markers. An unknown root
// key in the top block stays, but the provider table goes whole, even an unknown key such as
// extra, up to the next real header.
TEST(RemoveManagedLines, TakesOutOursAndKeepsWhatOthersWroteAmongThem) {
  // The end marker is kept apart so that cases can put foreign lines before it or leave it out.
  // Without it, the order of these three keys matters: once they have matched, a second
  // model_catalog_json line is already the user's.
  constexpr std::string_view kTop =
      "# >>> corvane top managed start\nmodel_provider = \"corvane\"\nmodel = \"m\"\n"
      "model_catalog_json = \"c.json\"\n";
  constexpr std::string_view kTopEnd = "# <<< corvane top managed end\n";
  // The table need not look like what compose_config writes: this one has
  // experimental_bearer_token and lacks supports_websockets, yet all of it must go.
  constexpr std::string_view kProvider =
      "# >>> corvane provider managed start\n[model_providers.corvane]\nname = \"Corvane\"\n"
      "base_url = \"https://gw.example/v1\"\nenv_key = \"K\"\nwire_api = \"responses\"\n"
      "http_headers = { \"x\" = \"y\" }\nexperimental_bearer_token = \"sk-old\"\n";
  constexpr std::string_view kProviderEnd = "# <<< corvane provider managed end\n";
  const auto cat = [](std::initializer_list<std::string_view> parts) {
    std::string text;
    for (const std::string_view part : parts)
      text += part;
    return text;
  };
  const struct {
    std::string_view name;
    // Owned strings, since cat returns temporaries that a string_view here would outlive; the name
    // can be a view because it points at a literal.
    std::string text;
    std::string expected;
  } cases[] = {
      {"only ours", cat({kTop, kTopEnd, "\nx = 1\n\n", kProvider, kProviderEnd}), "\nx = 1\n"},
      {"tables Codex appended inside the provider block",
       cat({kTop, kTopEnd, "\nx = 1\n\n", kProvider,
            "\n[mcp_servers.newtool]\ncommand = \"/usr/bin/true\"\n\n[projects.\"/w\"]\n"
            "trust_level = \"trusted\"\n",
            kProviderEnd}),
       "\nx = 1\n\n[mcp_servers.newtool]\ncommand = \"/usr/bin/true\"\n\n[projects.\"/w\"]\n"
       "trust_level = \"trusted\""},
      {"a root key added inside the top block",
       cat({kTop, "model_reasoning_effort = \"high\"\n", kTopEnd, "[t]\na = 1\n"}),
       "model_reasoning_effort = \"high\"\n[t]\na = 1"},
      {"an array of tables and a comment inside the provider block",
       cat({kProvider, "# mine\n[[skills]]\nname = \"s\"\n", kProviderEnd}),
       "# mine\n[[skills]]\nname = \"s\""},
      {"an array value starting a line is no header",
       cat({kProvider, "extra = [\n[1, 2],\n]\n[tui]\nx = 1\n", kProviderEnd}), "[tui]\nx = 1"},
      {"the old single block and the other tool's",
       "# >>> corvane managed start\nmodel = \"m\"\n[model_providers.c]\nbase_url = \"u\"\n"
       "# <<< corvane managed end\nkeep = 1\n# >>> nimbrel-relay managed start\n"
       "[model_providers.n]\nbase_url = \"u\"\n[features]\nmemories = true\n"
       "# <<< nimbrel-relay managed end\n",
       "keep = 1\n[features]\nmemories = true"},
      {"a start marker without its end takes only its line",
       "# >>> corvane provider managed start\n[model_providers.mine]\nbase_url = \"u\"\n",
       "[model_providers.mine]\nbase_url = \"u\""},
      {"user keys named like ours outside the blocks stay",
       "model = \"mine\"\n[model_providers.mine]\nbase_url = \"u\"",
       "model = \"mine\"\n[model_providers.mine]\nbase_url = \"u\""},
      {"CRLF endings become LF", cat({"a = 1\r\n", kProvider, kProviderEnd}), "a = 1"},
      // Codex drops the top end marker with the table that follows it (tests/fixtures/codex/
      // rewrites): the lines configure wrote right after the start, in its order and spelling,
      // are ours; whatever follows them, or is spelled another way, is not.
      {"a top block without its end", cat({kTop, "\n[mcp_servers.docs]\ncommand = \"c\"\n"}),
       "\n[mcp_servers.docs]\ncommand = \"c\""},
      {"without its end and without a catalog line",
       "# >>> corvane top managed start\nmodel_provider = \"corvane\"\nmodel = \"m\"\n"
       "model_reasoning_effort = \"high\"\n[t]",
       "model_reasoning_effort = \"high\"\n[t]"},
      {"without its end, a key Codex added after ours stays",
       cat({kTop, "model_catalog_json = \"mine.json\"\nmodel = \"again\"\n"}),
       "model_catalog_json = \"mine.json\"\nmodel = \"again\""},
      {"without its end, quotes escaped as configure escapes them",
       "# >>> corvane top managed start\nmodel_provider = \"c\\\"x\"\nmodel = \"a\\\\\"\nx = 1",
       "x = 1"},
      {"without its end, lines spelled another way are no one's but the user's",
       "# >>> corvane top managed start\nmodel_provider=\"corvane\"\nmodel = \"m\"\n",
       "model_provider=\"corvane\"\nmodel = \"m\""},
      {"without its end, a comment after the value is not ours",
       "# >>> corvane top managed start\nmodel_provider = \"corvane\"\nmodel = \"m\" # mine\n",
       "model_provider = \"corvane\"\nmodel = \"m\" # mine"},
      {"without its end, our keys in another order are not ours",
       "# >>> corvane top managed start\nmodel = \"m\"\nmodel_provider = \"corvane\"\n",
       "model = \"m\"\nmodel_provider = \"corvane\""},
  };
  // A trace for keys in another order: the first line after the start marker is model where
  // model_provider is expected, so the match ends at once and only the marker line goes. A
  // provider block without its end loses just its marker line too, whatever table follows.
  for (const auto& c : cases) {
    EXPECT_EQ(remove_managed_lines(c.text), c.expected) << c.name;
  }
}

// Keys are matched by name, so indentation, spacing around the equals sign and either quote style
// make no difference. model.sub is a different, dotted key and stays; the first table header ends
// the root, so model under [profiles.p] stays as well.
TEST(StripRootKeysNamed, RootLinesOfTheKeysInEverySpelling) {
  const std::vector<std::string_view> keys(kTopBlockKeys.begin(), kTopBlockKeys.end());
  EXPECT_EQ(strip_root_keys_named("model = \"a\"\n"
                                  "  model_provider = \"x\"\n"
                                  "model_provider=\"y\"\n"
                                  "model  = \"z\"\n"
                                  "\"model\" = \"quoted\"\n"
                                  "'model_catalog_json'=\"literal\"\n"
                                  "model_reasoning_effort = \"high\"\n"
                                  "model.sub = 1\n"
                                  "# model = \"comment\"\n"
                                  "model_catalog_json = \"c\"\n"
                                  "[profiles.p]\n"
                                  "model = \"kept\"\n",
                                  keys),
            "model_reasoning_effort = \"high\"\nmodel.sub = 1\n# model = \"comment\"\n"
            "[profiles.p]\nmodel = \"kept\"");
  // An array-of-tables header starts tables too.
  EXPECT_EQ(strip_root_keys_named("[[a]]\nmodel = 1", keys), "[[a]]\nmodel = 1");
}

TEST(ManagedBlocks, RenderedTextAndEscaping) {
  ManagedValues values{"corvane",
                       "gpt-\"5\\",
                       "https://gw.example/v1",
                       "CORVANE_API_KEY",
                       "/h/corvane-model-catalog.json",
                       true};
  // The user text is trimmed at both ends, even the indent before user, and gets one blank line on
  // each side. The top block must come first: in TOML a key after a table header belongs to that
  // table, so its keys would no longer be root keys.
  EXPECT_EQ(compose_config(values, "\n\n  user = 1\n\n"),
            "# >>> corvane top managed start\n"
            "model_provider = \"corvane\"\n"
            "model = \"gpt-\\\"5\\\\\"\n"
            "model_catalog_json = \"/h/corvane-model-catalog.json\"\n"
            "# <<< corvane top managed end\n"
            "\n"
            "user = 1\n"
            "\n"
            "# >>> corvane provider managed start\n"
            "[model_providers.corvane]\n"
            "name = \"Corvane\"\n"
            "base_url = \"https://gw.example/v1\"\n"
            "env_key = \"CORVANE_API_KEY\"\n"
            "wire_api = \"responses\"\n"
            "supports_websockets = false\n"
            "requires_openai_auth = true\n"
            "http_headers = { \"x-openai-actor-authorization\" = \"local-image-extension\" }\n"
            "# <<< corvane provider managed end\n");

  // An unset catalog and a false flag must leave their lines out altogether, not write an empty
  // string or false, so the loop below searches for the bare key names.
  values.catalog.reset();
  values.requires_openai_auth = false;
  values.target = "a\"b";
  const std::string text = compose_config(values, " \n ");
  EXPECT_EQ(text.find("\n\n\n"), std::string::npos);  // empty user text: one blank line
  EXPECT_NE(text.find("model_provider = \"a\\\"b\"\n"), std::string::npos);
  EXPECT_NE(text.find("[model_providers.a\"b]\n"), std::string::npos);  // header not escaped
  for (const char* absent : {"model_catalog_json", "requires_openai_auth", "bearer_token"}) {
    EXPECT_EQ(text.find(absent), std::string::npos) << absent;
  }
}

// A catalog qualifies when models is a non-empty array and every model has instructions:
// base_instructions that are not blank, or an instructions_template that is a string. Both forms
// may be mixed, but one model without either spoils the catalog, as the "  " beside a good "x"
// does.
TEST(ManagedBlocks, CatalogQualification) {
  const test::TempDir dir;
  const struct {
    std::string_view name;
    std::string_view content;
    bool qualifies;
  } cases[] = {
      {"base instructions", R"({"models":[{"slug":"a","base_instructions":"Be brief."}]})", true},
      {"instructions template",
       R"({"models":[{"model_messages":{"instructions_template":"T"}},{"base_instructions":"x"}]})",
       true},
      {"one model without instructions",
       R"({"models":[{"base_instructions":"x"},{"base_instructions":"  "}]})", false},
      {"template not a string", R"({"models":[{"model_messages":{"instructions_template":1}}]})",
       false},
      {"empty list", R"({"models":[]})", false},
      {"no models", R"({"other":[]})", false},
      {"models not an array", R"({"models":{}})", false},
      {"not JSON", "{", false},
      {"top level array", "[]", false},
  };
  for (const auto& c : cases) {
    const auto path = dir / "catalog.json";
    test::write_file(path, c.content);
    EXPECT_EQ(catalog_qualifies(path), c.qualifies) << c.name;
  }
  // A path that cannot be read as a file gives a plain false, be it missing or a directory.
  EXPECT_FALSE(catalog_qualifies(dir / "missing.json"));
  EXPECT_FALSE(catalog_qualifies(dir.path()));
  // CORVANE_FIXTURES_DIR has to expand to a string literal, since the path is built by literal
  // concatenation.
  EXPECT_TRUE(catalog_qualifies(CORVANE_FIXTURES_DIR "/codex/model_catalog_minimal.json"));
}

}  // namespace
}  // namespace corvane
