// The model catalog: the catalog cut from Codex's models cache, its exact
// bytes, its failures, and the `model-catalog` command as the launcher runs it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <iterator>
#include <ranges>
#include <string>
#include <vector>

#include "catalog/catalog_writer.h"
#include "catalog/codex_cli_models.h"
#include "catalog/model_catalog.h"
#include "catalog/model_template.h"
#include "catalog/models_cache.h"
#include "config/managed_blocks.h"
#include "model_catalog_fixture.h"
#include "process.h"
#include "temp_dir.h"
#include "utf8.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using test::fixture;
using test::member_values;
using test::read_file;
using test::run_helper;
using test::TempDir;
using test::write_file;

constexpr std::string_view kDescription = "通过 Corvane 线路使用，按账户余额结算。";
// Both suffixes are appended directly to a display name, so their leading space matters. In the
// cases below, kPro marks the "-0.3x" ids, and kPlus marks the plain id when its "-0.3x" form is
// offered beside it.
constexpr std::string_view kPlus = " · Plus号池，更划算";
constexpr std::string_view kPro = " · Pro号池，更稳定";

// Builds from cache text and returns the parsed catalog; fails the test on a failure.
ModelCatalog build_or_fail(std::string_view cache_text, const std::vector<std::string>& models) {
  // The function returns a value, so ASSERT cannot be used. Each step is checked with EXPECT and
  // then guarded by hand, because dereferencing a failed result is undefined. After a failure the
  // caller goes on with an empty ModelCatalog.
  auto cache = parse_models_cache(cache_text);
  EXPECT_TRUE(cache.has_value()) << cache.error().text();
  if (!cache) return {};
  auto catalog = build_model_catalog(*cache, models);
  EXPECT_TRUE(catalog.has_value()) << catalog.error().text();
  return catalog ? *catalog : ModelCatalog{};
}

TEST(CatalogWriter, PrintsWhatDumpingTheAssembledDocumentPrints) {
  // The second template holds what a hand-made printer can get wrong: a quote in a member name,
  // nested and empty containers, a newline, a control character, null and a fraction. The third
  // shares "upgrade" and "zz" with the sets below.
  const SortedJson templates[] = {
      SortedJson::object(),
      SortedJson::parse(R"({"slug": "old", "z": [], "a\"b": {"x": {}, "y": [1, [2, {"k": "l\nm"}]]},
                            "priority": 9, "b": "\u00e9\u0001", "n": null, "f": 0.25})"),
      SortedJson::parse(R"({"upgrade": {"to": "x"}, "zz": 1, "description": ""})"),
  };
  // The sets cover no change, replaced members, and new ones at either end of the order: "a" sorts
  // before "b", while "é" follows the ASCII names because its UTF-8 bytes are larger. Over the
  // second template, "priority" 9 becomes 3.
  const SortedJson::object_t set_members[] = {
      {},
      {{"slug", "gpt-5.5"}, {"priority", 3u}, {"upgrade", nullptr}, {"\u00e9", "last"}},
      {{"a", SortedJson::array()}, {"zz", SortedJson::object()}},
  };
  for (const auto& members : set_members) {
    // One writer serves all templates of a set, so its output has six entries, and the separators
    // between them are compared too.
    CatalogWriter writer;
    SortedJson expected = {{"models", SortedJson::array()}};
    for (const auto& model_template : templates) {
      // Twice each, so the second rendering comes from the writer's memory of the template.
      for (int repeat = 0; repeat < 2; ++repeat) {
        writer.add_entry(model_template, members);
        // The reference result: copy the template, assign each set member over it, and let the
        // JSON library sort and print the document.
        SortedJson entry = model_template;
        for (const auto& [name, value] : members)
          entry[name] = value;
        expected["models"].push_back(entry);
      }
    }
    EXPECT_EQ(writer.finish(), expected.dump(2));
  }
  // Without an entry the array is printed as [] on the line of "models", which is a form of its
  // own.
  EXPECT_EQ(CatalogWriter().finish(), SortedJson({{"models", SortedJson::array()}}).dump(2));
}

TEST(FallbackTemplate, CarriesEveryMemberCodexRequires) {
  // The first entry of the minimal fixture serves as the list of required names; its values are
  // not compared.
  const SortedJson required =
      SortedJson::parse(read_file(fixture("model_catalog_minimal.json"))).at("models").at(0);
  const SortedJson fallback = fallback_model_template();
  for (const auto& member : required.items())
    EXPECT_TRUE(fallback.contains(member.key())) << member.key();
  EXPECT_FALSE(fallback.contains("model_messages"));
  std::vector<std::string> efforts;
  for (const auto& level : fallback.at("supported_reasoning_levels"))
    efforts.push_back(level.at("effort").get<std::string>());
  // The order counts as well as the content, since whole vectors are compared.
  EXPECT_EQ(efforts, (std::vector<std::string>{"low", "medium", "high", "xhigh"}));
}

TEST(ModelCatalogGeneration, WithoutACacheFileTheFallbackTemplateServes) {
  TempDir dir;
  // A plain file used as a directory makes the path below it fail with ENOTDIR rather than ENOENT;
  // both must count as no cache.
  write_file(dir / "plain-file", "x");
  // Opening a FIFO for reading normally blocks until a writer appears, and this one has none, so a
  // generator that simply opened it would hang the test.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  fs::create_directory(dir / "folder");
  const fs::path caches[] = {dir / "missing.json", dir / "plain-file" / "models_cache.json",
                             dir / "fifo", dir / "folder"};
  for (const auto& cache : caches) {
    SCOPED_TRACE(cache);
    const fs::path output = dir / "catalog.json";
    // An empty offer makes the cache's own models the list; with the fallback template as the sole
    // entry, that is gpt-5.6-terra alone.
    auto report = generate_model_catalog(cache, output, {});
    ASSERT_TRUE(report.has_value()) << report.error().text();
    EXPECT_EQ(report->default_model, "gpt-5.6-terra");
    EXPECT_EQ(report->model_ids, std::vector<std::string>{"gpt-5.6-terra"});
    EXPECT_EQ(report->output_path, output.string());
    // The six members of the only entry already hold the template's own values.
    const SortedJson catalog = SortedJson::parse(read_file(output));
    EXPECT_EQ(catalog["models"], SortedJson::array({fallback_model_template()}));
    EXPECT_EQ(catalog.size(), 1u);
    // A new user's catalog is one configure applies.
    EXPECT_TRUE(catalog_qualifies(output));
  }
}

TEST(ModelCatalogGeneration, FallbackTemplateServesEveryOfferedModel) {
  TempDir dir;
  auto report = generate_model_catalog(dir / "none.json", dir / "out.json",
                                       {"gpt-5.5", "gpt-5.6-terra-0.3x"});
  ASSERT_TRUE(report.has_value()) << report.error().text();
  const SortedJson catalog = SortedJson::parse(read_file(dir / "out.json"));
  EXPECT_EQ(member_values(catalog, "slug"),
            (std::vector<std::string>{"gpt-5.5", "gpt-5.6-terra-0.3x"}));
  EXPECT_EQ(member_values(catalog, "display_name"),
            (std::vector<std::string>{"GPT-5.5", "GPT-5.6 Terra" + std::string(kPro)}));
  // Index 1 is gpt-5.6-terra-0.3x: it shares the hash of gpt-5.6-terra, whose entry the fallback
  // template is.
  EXPECT_EQ(catalog["models"][1]["comp_hash"], "3000");
}

TEST(ModelCatalogGeneration, RealCacheShapeKeepsCodexOwnDescription) {
  const std::string cache_text = read_file(fixture("models_cache.json"));
  const SortedJson cache = SortedJson::parse(cache_text);
  const auto& astra = cache["models"][0];
  // The second case below depends on this order, because gpt-5.6-terra has to fall back to the
  // first entry of the fixture.
  ASSERT_EQ(astra["slug"], "gpt-6.3-astra");

  struct Case {
    std::vector<std::string> offered;
    std::vector<std::string> ids;
    std::vector<std::string> names;
    std::vector<std::string> template_slugs;
  };
  // The first case also shows that the catalog has an order of its own: astra comes first in the
  // cache, yet gpt-6.2-sol leads. In the second, the image model is dropped, and the two astra ids
  // share one template but differ in their name suffix.
  const Case cases[] = {
      {{},
       {"gpt-6.2-sol", "gpt-6.3-astra"},
       {"GPT-6.2 Sol", "GPT-6.3 Astra"},
       {"gpt-6.2-sol", "gpt-6.3-astra"}},
      {{"gpt-6.3-astra-0.3x", "gpt-image-2", "gpt-5.6-terra", "gpt-6.3-astra"},
       {"gpt-5.6-terra", "gpt-6.3-astra", "gpt-6.3-astra-0.3x"},
       {"GPT-5.6 Terra", "GPT-6.3 Astra" + std::string(kPlus), "GPT-6.3 Astra" + std::string(kPro)},
       // No entry of its own: gpt-5.6-terra takes the first entry of the cache.
       {"gpt-6.3-astra", "gpt-6.3-astra", "gpt-6.3-astra"}},
  };
  // The six set members, and the two that every entry carries for older Codex versions (the
  // cache of Codex 0.177 has neither).
  const char* const set_members[] = {"slug",       "display_name", "description",
                                     "visibility", "priority",     "upgrade"};
  const char* const always_written[] = {"base_instructions", "supports_parallel_tool_calls",
                                        "supports_reasoning_summaries"};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.offered));
    const ModelCatalog built = build_or_fail(cache_text, c.offered);
    EXPECT_EQ(built.model_ids, c.ids);
    const SortedJson catalog = SortedJson::parse(built.bytes);
    EXPECT_EQ(catalog.size(), 1u) << "only \"models\" is carried over";
    EXPECT_EQ(member_values(catalog, "slug"), c.ids);
    EXPECT_EQ(member_values(catalog, "display_name"), c.names);
    for (std::size_t i = 0; i < c.ids.size(); ++i) {
      // A copy, because members are erased from it below until just the template's part is left.
      SortedJson entry = catalog["models"][i];
      // Priorities are the positions in the catalog, counted from 0, whatever the cache entry
      // said.
      EXPECT_EQ(entry["priority"], i);
      EXPECT_EQ(entry["description"], kDescription);
      EXPECT_EQ(entry["visibility"], "list");
      EXPECT_TRUE(entry["upgrade"].is_null());
      // Stays null if no slug matches, and erase() throws on null, so a slug missing from the
      // fixture fails the test instead of passing unnoticed.
      SortedJson source;
      for (const auto& model : cache["models"]) {
        if (model["slug"] == c.template_slugs[i]) source = model;
      }
      for (const char* member : set_members) {
        entry.erase(member);
        source.erase(member);
      }
      for (const char* member : always_written) {
        // Guards the comparison below: these members are erased from the entry alone, so a fixture
        // that had them would make the two sides differ for the wrong reason.
        ASSERT_FALSE(source.contains(member)) << member;
        EXPECT_TRUE(entry.contains(member)) << member;
        entry.erase(member);
      }
      EXPECT_EQ(entry, source) << "every other member is the template's";
    }
    // Pretty with members in byte order: the bytes are what a sorted document prints.
    EXPECT_EQ(built.bytes, catalog.dump(2));
  }
}

TEST(ModelCatalogGeneration, ModelListAndTemplateChoice) {
  // Each entry's "base_instructions" names the cache entry it was cut from: its own model's (the
  // same model for a "-0.3x" id), else the default template; never another model's.
  const std::string cache = R"({"models": [
      {"slug": "gpt-image-1", "base_instructions": "image"},
      {"slug": "gpt-5.5", "base_instructions": "5.5"},
      7,
      {"slug": 5, "base_instructions": "numeric slug"},
      {"slug": "gpt-5.6-terra", "base_instructions": "terra"},
      {"slug": "gpt", "base_instructions": "bare gpt"}]})";
  // `templates` holds the expected "base_instructions", in the order of `ids`.
  struct Case {
    std::vector<std::string> offered;
    std::vector<std::string> ids;
    std::vector<std::string> templates;
  };
  // Dropping "-0.3x" is the sole shortening: gpt-5.5-0.3x becomes gpt-5.5 and finds "5.5", but
  // gpt-5.5-a-0.3x becomes gpt-5.5-a, which the cache lacks, so it takes terra and not its near
  // namesake. The last case shows that the "gpt-" prefix is enough to pass as a text model, even
  // with nothing after it, while "-0.3x" alone is not.
  const Case cases[] = {
      {{"gpt-image-1", "gpt-5.5", "gpt-5.6-sol", "gpt-5.5"},
       {"gpt-5.6-sol", "gpt-5.5"},
       {"terra", "5.5"}},
      // No text model offered: the cache's own text models ("gpt" is none).
      {{"gpt-image-1"}, {"gpt-5.6-terra", "gpt-5.5"}, {"terra", "5.5"}},
      {{"codex-auto-review", "o3"}, {"gpt-5.6-terra", "gpt-5.5"}, {"terra", "5.5"}},
      {{"gpt-5.6-terra-0.3x", "gpt-5.6-terra"},
       {"gpt-5.6-terra", "gpt-5.6-terra-0.3x"},
       {"terra", "terra"}},
      {{"gpt-5.5-0.3x", "gpt-5.5-a-b-c", "gpt-5.5-a-0.3x"},
       {"gpt-5.5-0.3x", "gpt-5.5-a-0.3x", "gpt-5.5-a-b-c"},
       {"5.5", "terra", "terra"}},
      {{"gpt-", "gpt--x", "-0.3x"}, {"gpt-", "gpt--x"}, {"terra", "terra"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.offered));
    const ModelCatalog built = build_or_fail(cache, c.offered);
    EXPECT_EQ(built.model_ids, c.ids);
    const SortedJson catalog = SortedJson::parse(built.bytes);
    EXPECT_EQ(member_values(catalog, "slug"), c.ids);
    EXPECT_EQ(member_values(catalog, "base_instructions"), c.templates);
  }
}

// Codex 0.144 and older refuse a catalog entry without "base_instructions",
// "supports_parallel_tool_calls" or "supports_reasoning_summaries"; caches of Codex 0.150 and
// later lack them all, the fallback template the first. An entry that has them keeps its own
// values.
TEST(ModelCatalogGeneration, EveryEntryCarriesWhatOlderCodexRequires) {
  struct Case {
    const char* name;
    std::string cache;
    std::vector<std::string> offered;
    SortedJson instructions;  // null: any non-blank text
    SortedJson flags;         // "supports_parallel_tool_calls" and "supports_reasoning_summaries"
  };
  // In the last case both flags are false and must stay so: a member is filled in when it is
  // absent, not when its value is false. The "-0.3x" id has to inherit the same values from
  // gpt-5.5's entry.
  const Case cases[] = {
      {"cache of Codex 0.177",
       read_file(fixture("models_cache.json")),
       {"gpt-6.3-astra"},
       nullptr,
       true},
      {"fallback template",
       R"({"models": [)" + fallback_model_template().dump() + "]}",
       {"gpt-5.5", "gpt-unknown"},
       nullptr,
       true},
      {"own values kept",
       R"({"models": [{"slug": "gpt-5.5", "base_instructions": "own",
                       "supports_parallel_tool_calls": false,
                       "supports_reasoning_summaries": false}]})",
       {"gpt-5.5", "gpt-5.5-0.3x"},
       "own",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const SortedJson catalog = SortedJson::parse(build_or_fail(c.cache, c.offered).bytes);
    // The loop below would pass on an empty or shortened list, so the count is settled first.
    ASSERT_EQ(catalog["models"].size(), c.offered.size());
    for (const auto& entry : catalog["models"]) {
      SCOPED_TRACE(entry["slug"].dump());
      ASSERT_TRUE(entry.contains("base_instructions"));
      ASSERT_TRUE(entry["base_instructions"].is_string());
      EXPECT_FALSE(entry["base_instructions"].get<std::string>().empty());
      if (!c.instructions.is_null()) {
        EXPECT_EQ(entry["base_instructions"], c.instructions);
      }
      EXPECT_EQ(entry["supports_parallel_tool_calls"], c.flags);
      EXPECT_EQ(entry["supports_reasoning_summaries"], c.flags);
    }
  }
}

// Codex compacts a conversation whose next turn's "comp_hash" differs from the one it recorded, so
// each entry carries its own model's hash and never another's: from the model's own entry, else the
// hash Codex ships for that model, else none at all (Codex then keeps the history as it is).
TEST(ModelCatalogGeneration, EachEntryCarriesItsOwnModelsCompactionHash) {
  const std::string cache = R"({"models": [
      {"slug": "gpt-5.6-terra", "comp_hash": "3000", "base_instructions": "terra"},
      {"slug": "gpt-5.4", "comp_hash": "54", "base_instructions": "5.4"},
      {"slug": "gpt-6.3-astra", "comp_hash": "cached-astra", "base_instructions": "astra"}]})";
  // Wraps the fallback template as the one entry of a cache, so that it takes the same path
  // through build_or_fail as a real cache text.
  const std::string no_cache = R"({"models": [)" + fallback_model_template().dump() + "]}";
  struct Case {
    std::string cache;
    std::vector<std::string> offered;  // in catalog order
    std::vector<SortedJson> hashes;    // null: no "comp_hash" member
  };
  // gpt-5.5 has no entry in either cache and is cut from terra, yet it must show "2911" and not
  // terra's "3000". gpt-5.4-mini must not borrow "54" from gpt-5.4: no hash is known for it, so
  // the member is left out. gpt-6.3-astra gets "3000" until the cache has an entry for it, whose
  // "cached-astra" then wins.
  const Case cases[] = {
      {no_cache,
       {"gpt-5.6-terra", "gpt-5.5", "gpt-5.5-0.3x", "gpt-5.6-terra-0.3x", "gpt-6.3-astra",
        "gpt-x-gateway"},
       {"3000", "2911", "2911", "3000", "3000", nullptr}},
      {cache,
       {"gpt-5.6-terra", "gpt-5.5", "gpt-5.4", "gpt-5.4-mini", "gpt-6.3-astra",
        "gpt-6.3-astra-0.3x", "gpt-x-gateway"},
       {"3000", "2911", "54", nullptr, "cached-astra", "cached-astra", nullptr}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.offered));
    const ModelCatalog built = build_or_fail(c.cache, c.offered);
    // The offers are already in catalog order, so one list serves as both input and expected ids,
    // and as the index for `hashes`.
    ASSERT_EQ(built.model_ids, c.offered);
    const SortedJson catalog = SortedJson::parse(built.bytes);
    for (std::size_t i = 0; i < c.offered.size(); ++i) {
      const SortedJson& entry = catalog["models"][i];
      SCOPED_TRACE(c.offered[i]);
      if (c.hashes[i].is_null()) {
        EXPECT_FALSE(entry.contains("comp_hash")) << entry["comp_hash"];
      } else {
        EXPECT_EQ(entry["comp_hash"], c.hashes[i]);
      }
    }
    // Replacing or leaving out the hash must not disturb the sorted, indented form.
    EXPECT_EQ(built.bytes, catalog.dump(2));
  }
}

TEST(ModelCatalogGeneration, DefaultTemplateIsTerraElseTheFirstModel) {
  // "n" tells which entry was used. Terra wins from second place; without it the first object
  // does, with null passed over; and an object without a slug can still be the default.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"models": [{"slug": "a", "n": 1}, {"slug": "gpt-5.6-terra", "n": 2}]})", "2"},
      {R"({"models": [null, {"slug": "b", "n": 1}, {"slug": "c", "n": 2}]})", "1"},
      {R"({"models": [{"n": 1}]})", "1"},
  };
  for (const auto& [cache, n] : cases) {
    // gpt-unknown has no entry in these caches, so its entry shows the default template.
    const ModelCatalog built = build_or_fail(cache, {"gpt-unknown"});
    EXPECT_EQ(SortedJson::parse(built.bytes)["models"][0]["n"].dump(), n) << cache;
  }
}

TEST(ModelCatalogGeneration, ExactBytes) {
  TempDir dir;
  // "etag" and "fetched_at" must not reach the catalog, and 99 and {"x": 1} must give way to 0 and
  // null. The escaped é and ü come out as plain UTF-8, the slash stays unescaped, and uppercase
  // "Alpha" sorts before the lowercase names.
  write_file(dir / "models_cache.json", R"({"etag": "x", "fetched_at": "t", "models": [
      {"zeta": 1, "Alpha": {"b": [], "a": {}}, "slug": "gpt-5.5", "\u00e9": "\u00fc\"/\n",
       "priority": 99, "ratio": 0.5, "upgrade": {"x": 1}, "base_instructions": "hi"}]})");
  auto report = generate_model_catalog(dir / "models_cache.json", dir / "out.json", {"gpt-5.5"});
  ASSERT_TRUE(report.has_value()) << report.error().text();
  // The expected text ends at the closing brace: the file has no trailing newline.
  EXPECT_EQ(read_file(dir / "out.json"), R"({
  "models": [
    {
      "Alpha": {
        "a": {},
        "b": []
      },
      "base_instructions": "hi",
      "description": "通过 Corvane 线路使用，按账户余额结算。",
      "display_name": "GPT-5.5",
      "priority": 0,
      "ratio": 0.5,
      "slug": "gpt-5.5",
      "supports_parallel_tool_calls": true,
      "supports_reasoning_summaries": true,
      "upgrade": null,
      "visibility": "list",
      "zeta": 1,
      "é": "ü\"/\n"
    }
  ]
})");
}

TEST(ModelCatalogGeneration, FailuresLeaveThePreviousCatalog) {
  // One level beyond the limit. The brackets are balanced, so the depth is the one thing wrong
  // with this text.
  const std::string too_deep =
      std::string(kMaxCacheDepth + 1, '[') + std::string(kMaxCacheDepth + 1, ']');
  struct Case {
    std::string cache;
    std::vector<std::string> offered;
    std::string message;  // a prefix of the failure text
  };
  // The first case is a file that exists but is empty: it fails, whereas a missing file would
  // bring in the fallback template. 1e400 is beyond the range of a double. "Models" does not match
  // because member names are case-sensitive. For an empty array the message depends on whether
  // models were offered.
  const Case cases[] = {
      {"", {}, "parse error at line 1, column 1: "},
      {R"({"models": [{"slug": "gpt-5.5")", {}, "parse error at line 1, column "},
      {"{\"models\": 1e400}", {}, "number overflow parsing '1e400'"},
      {"\xEF\xBB\xBF{\"models\": []}x", {}, "parse error at line 1, column "},
      {too_deep, {}, "Codex 模型缓存的嵌套超过 256 层"},
      {"{}", {"gpt-5.5"}, "Codex 模型缓存缺少 models 数组"},
      {"[]", {"gpt-5.5"}, "Codex 模型缓存缺少 models 数组"},
      {R"({"models": {"slug": "gpt-5.5"}})", {"gpt-5.5"}, "Codex 模型缓存缺少 models 数组"},
      {R"({"models": null})", {}, "Codex 模型缓存缺少 models 数组"},
      {R"({"Models": []})", {}, "Codex 模型缓存缺少 models 数组"},
      {R"({"models": []})", {}, "当前线路没有可用于 Codex 的文本模型"},
      {R"({"models": [{"slug": "gpt-image-1"}, {"slug": "o3"}]})",
       {"gpt-image-2"},
       "当前线路没有可用于 Codex 的文本模型"},
      {R"({"models": []})", {"gpt-5.5"}, "Codex 模型缓存为空"},
      // Entries that are not objects describe no model, so they never stand in as one.
      {R"({"models": [1, "gpt-5.5", null, []]})", {"gpt-5.5"}, "Codex 模型缓存为空"},
  };
  for (const auto& c : cases) {
    // The text is cut to keep the trace readable, since too_deep has over 500 brackets.
    SCOPED_TRACE(c.cache.substr(0, 60));
    TempDir dir;
    write_file(dir / "cache.json", c.cache);
    write_file(dir / "catalog.json", "previous");
    auto report = generate_model_catalog(dir / "cache.json", dir / "catalog.json", c.offered);
    ASSERT_FALSE(report.has_value());
    EXPECT_TRUE(report.error().text().starts_with(c.message)) << report.error().text();
    EXPECT_EQ(read_file(dir / "catalog.json"), "previous");
    // The cache and the old catalog are the two files expected; a third would be a temporary file
    // left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
  }
}

TEST(ModelCatalogGeneration, ParserMessagesAreShortValidText) {
  // The first text is an unterminated string of 100000 characters, which must not be quoted in
  // full. The second holds the byte FF, which is not valid UTF-8. The third ends in four
  // characters of three bytes each, so shortening by a byte count can land in the middle of one.
  const std::string cases[] = {
      R"({"models": [{"slug": ")" + std::string(100000, 'x'),
      "{\"models\": [{\"slug\": \"" + std::string(100, 'a') + "\xFF\"}]}",
      "{\"models\": [{\"slug\": \"" + std::string(58, 'a') +
          "\xE4\xB8\xAD\xE6\x96\x87\xE4\xB8\xAD\xE6\x96\x87",
  };
  for (const auto& text : cases) {
    auto cache = parse_models_cache(text);
    ASSERT_FALSE(cache.has_value());
    const std::string message = cache.error().text();
    EXPECT_TRUE(is_valid_utf8(message)) << message;
    // size() counts bytes, not characters.
    EXPECT_LT(message.size(), 300u) << message;
  }
}

TEST(ModelCatalogGeneration, UnreadableCacheFailsWithTheSystemError) {
  // Reading /proc/self/mem at offset 0 fails although it is a regular file, even for root.
  struct stat info {};
  // Checks the premise before relying on it: the path has to be a regular file, so that it is the
  // read that fails and not the test for a usable file, which would lead to the fallback template.
  ASSERT_EQ(::stat("/proc/self/mem", &info), 0);
  ASSERT_TRUE(S_ISREG(info.st_mode));
  TempDir dir;
  auto report = generate_model_catalog("/proc/self/mem", dir / "out.json", {});
  ASSERT_FALSE(report.has_value());
  EXPECT_EQ(report.error().text(), Failure::system(EIO).text());
  EXPECT_FALSE(fs::exists(dir / "out.json"));
}

TEST(ModelCatalogGeneration, WriteFailureIsTheWritersError) {
  TempDir dir;
  // A directory in the output's place makes the write fail with EISDIR. The missing cache brings
  // in the fallback template, so the steps before the write succeed.
  fs::create_directory(dir / "catalog.json");
  auto report = generate_model_catalog(dir / "missing.json", dir / "catalog.json", {});
  ASSERT_FALSE(report.has_value());
  EXPECT_EQ(report.error().text(),
            "写入失败：" + (dir / "catalog.json").string() + ": " + Failure::system(EISDIR).text());
  EXPECT_TRUE(fs::is_directory(dir / "catalog.json"));
  // The directory is the one entry left, so no temporary file remains after the failed write.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(ModelCatalogAbuse, OddValuesNeverBreakTheCatalog) {
  // Exactly at the limit: the document, the "models" array and the entry make three levels, and
  // the brackets add kMaxCacheDepth - 3 more.
  const std::string deepest = R"({"models": [{"slug": "gpt-5.5", "deep": )" +
                              std::string(kMaxCacheDepth - 3, '[') +
                              std::string(kMaxCacheDepth - 3, ']') + "}]}";
  // Brackets inside a string add no depth. The numbers include values just outside the 64-bit
  // integer ranges, which the parser keeps as doubles. Of two "slug" members the last one counts,
  // so that cache has no usable slug, and gpt-5.5 is cut from its first object.
  const std::string cases[] = {
      deepest,
      R"({"models": [{"slug": "gpt-5.5", "s": ")" + std::string(10000, '[') + R"("}]})",
      R"({"models": [{"slug": "gpt-5.5", "n": [1e308, -1e308, 18446744073709551616,
          -9223372036854775809, 18446744073709551615, -0.0, 1.5e-320]}]})",
      R"({"models": [{"slug": ["gpt-5.5"]}, {"slug": null}, {"slug": "gpt-5.5", "slug": 3}]})",
      R"({"models": [{"slug": "gpt-5.5", "priority": "high", "upgrade": [1], "visibility": {}}]})",
      R"({"models": [{"slug": "gpt-5.5", "k": "\u0000\u001f\ud83d\ude00"}]})",
  };
  for (const auto& text : cases) {
    SCOPED_TRACE(text.substr(0, 80));
    // The second id ends in two bytes that are not valid UTF-8; each becomes one U+FFFD in the id
    // list and in the catalog alike.
    const ModelCatalog built = build_or_fail(text, {"gpt-5.5", "gpt-5.5-\xFF\xFE"});
    EXPECT_EQ(built.model_ids, (std::vector<std::string>{"gpt-5.5", "gpt-5.5-\uFFFD\uFFFD"}));
    EXPECT_TRUE(is_valid_utf8(built.bytes));
    EXPECT_EQ(member_values(SortedJson::parse(built.bytes), "slug"), built.model_ids);
  }
}

TEST(ModelCatalogAbuse, TruncatedCacheAtManyLengthsFailsOrBuilds) {
  // A cache cut short (Codex stopped mid-write) is refused or, where the cut leaves valid JSON,
  // built; never a crash.
  const std::string full = read_file(fixture("models_cache.json"));
  // Begins with the empty text. Steps of 13 keep the number of parses down while the cuts still
  // fall inside names, strings and numbers.
  for (std::size_t length = 0; length <= full.size(); length += 13) {
    auto cache = parse_models_cache(std::string_view(full).substr(0, length));
    if (!cache) continue;
    auto catalog = build_model_catalog(*cache, {"gpt-6.3-astra-0.3x"});
    // A cut that still parses may leave too little to build from, so a refusal is accepted here as
    // well; a catalog that is built must be well-formed JSON.
    if (catalog) {
      EXPECT_TRUE(SortedJson::accept(catalog->bytes));
    }
  }
  // The steps reach the full length just when it is a multiple of 13, and the loop would pass even
  // if each cut were refused, so the whole text is checked separately.
  EXPECT_TRUE(build_model_catalog(*parse_models_cache(full), {}).has_value());
}

}  // namespace
}  // namespace corvane
