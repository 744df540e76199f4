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

// A stand-in Codex CLI: `--version` prints "codex-cli VERSION", `debug models --bundled` prints
// `listing`; any other call fails. It records the home it was run with.
fs::path stand_in_cli(const TempDir& dir, const std::string& version, const std::string& listing) {
  // The listing gets a file of its own, so quotes in its JSON need no escaping inside the shell
  // script.
  write_file(dir / "listing.json", listing);
  const fs::path cli = dir / "codex";
  // "$*" joins the arguments with spaces, so the three words of `debug models --bundled` match one
  // pattern, while a call with an extra argument falls to `exit 2`. The home is appended before
  // the pattern is chosen, so a call that fails is recorded too. Both paths stand in single
  // quotes, so the directory's name must not contain one.
  write_file(cli, "#!/bin/sh\necho \"$CODEX_HOME\" >> '" + (dir / "homes").string() +
                      "'\n"
                      "case \"$*\" in\n"
                      "  --version) echo 'codex-cli " +
                      version +
                      "' ;;\n"
                      "  'debug models --bundled') cat '" +
                      (dir / "listing.json").string() +
                      "' ;;\n"
                      "  *) exit 2 ;;\n"
                      "esac\n");
  // A script started by its path needs the execute bit. Without a further option, permissions()
  // replaces the whole mode, here with 0700.
  fs::permissions(cli, fs::perms::owner_all);
  return cli;
}

// The bundled list of a Codex that requires "required_of_old" and knows gpt-5.5 and gpt-5.6-terra.
const std::string kBundled = R"({"models": [
    {"slug": "gpt-5.5", "comp_hash": "bundled-55", "base_instructions": "bundled 5.5",
     "required_of_old": "5.5"},
    7,
    {"slug": "gpt-5.6-terra", "comp_hash": "bundled-terra", "base_instructions": "bundled terra",
     "required_of_old": "terra", "supports_reasoning_summaries": false}]})";

// With the user's CLI, every entry is what that version reads: its own entry of the CLI's list (or
// of a cache that version wrote), else the CLI's default entry without its hash; members the CLI's
// entries have are filled into cached entries that lack them. A cache another version wrote is
// not read at all.
TEST(CodexCliTemplate, EntriesComeFromTheUsersCodex) {
  // These entries lack "base_instructions" and "required_of_old", so whatever the catalog shows
  // there was filled in from the CLI's list. "input_modalities" occurs here and not in kBundled,
  // which makes it a trace of the cache.
  const std::string cache_of = R"({"client_version": "VERSION", "models": [
      {"slug": "gpt-5.5", "comp_hash": "cached-55", "input_modalities": ["audio"]},
      {"slug": "gpt-6.3-astra", "comp_hash": "cached-astra"}]})";
  const auto cache_written_by = [&](const std::string& version) {
    std::string text = cache_of;
    // The search is case-sensitive, so it passes over "client_version" and finds the placeholder,
    // whose length is the 7 given here.
    text.replace(text.find("VERSION"), 7, version);
    return text;
  };
  // The last four lists run in parallel: position i of each describes entry i of the catalog.
  // `offered` is the input and need not be in that order.
  struct Case {
    const char* name;
    std::string cache;
    std::vector<std::string> offered;
    std::vector<std::string> ids;
    std::vector<SortedJson> hashes;  // null: none
    std::vector<std::string> instructions;
    std::vector<std::string> required_of_old;
  };
  // Without a cache, gpt-x-gateway has no entry in kBundled, so it is cut from gpt-5.6-terra:
  // "bundled terra" and "terra", but no hash. gpt-5.5-0.3x counts as gpt-5.5 and keeps
  // "bundled-55". With a cache of 0.150.0, gpt-6.3-astra keeps "cached-astra" and takes the
  // members it lacks from terra; with a cache of 0.177.3 it has no hash either.
  const Case cases[] = {
      {"no cache",
       "",
       {"gpt-5.5", "gpt-x-gateway", "gpt-5.5-0.3x"},
       {"gpt-5.5", "gpt-5.5-0.3x", "gpt-x-gateway"},
       {"bundled-55", "bundled-55", nullptr},
       {"bundled 5.5", "bundled 5.5", "bundled terra"},
       {"5.5", "5.5", "terra"}},
      {"cache of another version",
       cache_written_by("0.177.3"),
       {"gpt-5.5", "gpt-6.3-astra"},
       {"gpt-5.5", "gpt-6.3-astra"},
       {"bundled-55", nullptr},
       {"bundled 5.5", "bundled terra"},
       {"5.5", "terra"}},
      {"cache of this version",
       cache_written_by("0.150.0"),
       {"gpt-5.5", "gpt-6.3-astra"},
       {"gpt-5.5", "gpt-6.3-astra"},
       {"cached-55", "cached-astra"},
       {"bundled 5.5", "bundled terra"},
       {"5.5", "terra"}},
      {"no models offered, no cache",
       "",
       {},
       {"gpt-5.6-terra", "gpt-5.5"},
       {"bundled-terra", "bundled-55"},
       {"bundled terra", "bundled 5.5"},
       {"terra", "5.5"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path cli = stand_in_cli(dir, "0.150.0", kBundled);
    // An empty text stands for a missing file, so the generator is then given a path that does not
    // exist.
    if (!c.cache.empty()) write_file(dir / "models_cache.json", c.cache);
    auto report =
        generate_model_catalog(dir / "models_cache.json", dir / "out.json", c.offered, cli);
    ASSERT_TRUE(report.has_value()) << report.error().text();
    EXPECT_EQ(report->codex_cli_version, "0.150.0");
    EXPECT_EQ(report->model_ids, c.ids);
    const SortedJson catalog = SortedJson::parse(read_file(dir / "out.json"));
    EXPECT_EQ(member_values(catalog, "slug"), c.ids);
    EXPECT_EQ(member_values(catalog, "base_instructions"), c.instructions);
    EXPECT_EQ(member_values(catalog, "required_of_old"), c.required_of_old);
    for (std::size_t i = 0; i < c.ids.size(); ++i) {
      const SortedJson& entry = catalog["models"][i];
      SCOPED_TRACE(c.ids[i]);
      // In the null case the streamed entry["comp_hash"] is evaluated just when the check fails,
      // that is, when the member exists; a const lookup must not be made for a missing one.
      if (c.hashes[i].is_null()) {
        EXPECT_FALSE(entry.contains("comp_hash")) << entry["comp_hash"];
      } else {
        EXPECT_EQ(entry["comp_hash"], c.hashes[i]);
      }
      // The type is checked rather than the value: entries cut from terra can carry its false,
      // while gpt-5.5 has no such member in kBundled and gets one while the catalog is built.
      EXPECT_TRUE(entry["supports_reasoning_summaries"].is_boolean()) << entry.dump();
      EXPECT_FALSE(entry.contains("input_modalities") &&
                   c.cache.find("0.177.3") != std::string::npos)
          << "nothing of a cache another version wrote";
    }
    // The CLI ran with an empty home of its own, never the user's, and left nothing there.
    for (const auto& line : std::views::split(read_file(dir / "homes"), '\n')) {
      const std::string home(line.begin(), line.end());
      if (home.empty()) continue;
      EXPECT_FALSE(home.starts_with(dir.path().string())) << home;
      // The directory must be gone by the time generate_model_catalog has returned, not merely be
      // empty.
      EXPECT_FALSE(fs::exists(home)) << home;
    }
  }
}

// A CLI that cannot give its list (too old for `debug models --bundled`, broken, missing) leaves
// the catalog to the cache and the built-in template, as without one.
TEST(CodexCliTemplate, ACliWithoutAListChangesNothing) {
  TempDir dir;
  // The baseline is made without a CLI argument, and the runs below must match it byte for byte.
  // The lambda returns a value, so it has to use EXPECT: an ASSERT macro returns void.
  const std::string without = [&] {
    auto report = generate_model_catalog(dir / "none.json", dir / "plain.json", {"gpt-5.5"});
    EXPECT_TRUE(report.has_value());
    return read_file(dir / "plain.json");
  }();
  const std::pair<const char*, std::string> listings[] = {
      {"no output", ""},
      {"not JSON", "error: unrecognized subcommand 'models'"},
      {"no models", R"({"models": []})"},
      {"no objects", R"({"models": [1, "x"]})"},
  };
  for (const auto& [name, listing] : listings) {
    SCOPED_TRACE(name);
    TempDir cli_dir;
    const fs::path cli = stand_in_cli(cli_dir, "0.120.0", listing);
    auto report = generate_model_catalog(dir / "none.json", dir / "out.json", {"gpt-5.5"}, cli);
    ASSERT_TRUE(report.has_value()) << report.error().text();
    EXPECT_FALSE(report->codex_cli_version.has_value());
    EXPECT_EQ(read_file(dir / "out.json"), without);
  }
  auto missing =
      generate_model_catalog(dir / "none.json", dir / "out.json", {"gpt-5.5"}, dir / "no-codex");
  ASSERT_TRUE(missing.has_value()) << missing.error().text();
  EXPECT_EQ(read_file(dir / "out.json"), without);
}

// An empty result means no version. The "codex-cli " prefix is required, a trailing newline is
// dropped, a pre-release suffix is kept, and a space inside the rest spoils the whole line.
TEST(CodexCliTemplate, VersionLine) {
  const std::pair<std::string_view, std::string> cases[] = {
      {"codex-cli 0.177.3\n", "0.177.3"},
      {"codex-cli 0.181.0-alpha.34", "0.181.0-alpha.34"},
      {"codex-cli ", ""},
      {"codex 0.177.3", ""},
      {"codex-cli 0.1 x", ""},
      {"", ""},
  };
  for (const auto& [output, version] : cases)
    EXPECT_EQ(codex_cli_version_of(output), version) << output;
}

TEST(ModelCatalogCommand, ReportThroughTheHelper) {
  TempDir dir;
  const std::string cache = fixture("models_cache.json").string();
  // Nothing here creates this directory, so the command has to. Its non-ASCII name must also
  // appear unescaped in the JSON report.
  const fs::path output = dir / "目录" / "corvane-model-catalog.json";
  struct Case {
    std::vector<std::string> models_args;
    std::vector<std::string> ids;
  };
  // The third list is split at commas, trimmed, and rid of its blank item, the image model and the
  // second gpt-5.5. In the fourth case the first `--models` counts: it leaves no text model, so
  // the cache's own models are listed, whereas the second would have given gpt-5.5.
  const Case cases[] = {
      {{}, {"gpt-6.2-sol", "gpt-6.3-astra"}},
      {{"--models"}, {"gpt-6.2-sol", "gpt-6.3-astra"}},  // the last argument: no list
      {{"--models", " gpt-5.5 , ,gpt-image-1,gpt-5.6-sol,gpt-5.5"}, {"gpt-5.6-sol", "gpt-5.5"}},
      {{"--models", "gpt-image-1", "--models", "gpt-5.5"}, {"gpt-6.2-sol", "gpt-6.3-astra"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.models_args));
    std::vector<std::string> args = {"model-catalog", "--cache", cache, "--output",
                                     output.string()};
    args.insert(args.end(), c.models_args.begin(), c.models_args.end());
    const auto result = run_helper(args);
    // Rebuilds the indented array by hand, since the report is compared as exact text: a comma and
    // newline go before each id but the first.
    std::string listed;
    for (const auto& id : c.ids)
      listed += std::string(listed.empty() ? "" : ",\n") + "    \"" + id + "\"";
    EXPECT_EQ(result.out, "{\n  \"output_path\": \"" + output.string() +
                              "\",\n  \"default_model\": \"" + c.ids.front() +
                              "\",\n  \"model_ids\": [\n" + listed + "\n  ]\n}\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(member_values(SortedJson::parse(read_file(output)), "slug"), c.ids);
  }
  // Given the user's Codex CLI, the report names the version its list came from.
  TempDir cli_dir;
  const auto result = run_helper({"model-catalog", "--cache", (dir / "none.json").string(),
                                  "--output", output.string(), "--models", "gpt-5.5", "--codex-cli",
                                  stand_in_cli(cli_dir, "0.150.0", kBundled).string()});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  // "codex_cli_version" comes last and appears just when a CLI's list was used; the exact texts
  // above have no such member.
  EXPECT_EQ(result.out, "{\n  \"output_path\": \"" + output.string() +
                            "\",\n  \"default_model\": \"gpt-5.5\",\n  \"model_ids\": [\n"
                            "    \"gpt-5.5\"\n  ],\n  \"codex_cli_version\": \"0.150.0\"\n}\n");
}

TEST(ModelCatalogCommand, FailureTextThroughTheHelper) {
  TempDir dir;
  write_file(dir / "no-models.json", R"({"fetched_at": "t"})");
  write_file(dir / "empty-models.json", R"({"models": []})");
  // The last two cases read the same empty cache. With no models offered there is nothing to list;
  // with gpt-5.5 offered there is a model but no entry to cut it from, hence the other message.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--cache", (dir / "no-models.json").string()}, "Codex 模型缓存缺少 models 数组"},
      {{"--cache", (dir / "empty-models.json").string()}, "当前线路没有可用于 Codex 的文本模型"},
      {{"--cache", (dir / "empty-models.json").string(), "--models", "gpt-5.5"},
       "Codex 模型缓存为空"},
  };
  for (const auto& [extra, message] : cases) {
    std::vector<std::string> args = {"model-catalog", "--output", (dir / "out.json").string()};
    args.insert(args.end(), extra.begin(), extra.end());
    const auto result = run_helper(args);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "Error: " + message + "\n");
    EXPECT_EQ(result.exit_code, 1);
    // A failed run must leave no output file, not even an empty one.
    EXPECT_FALSE(fs::exists(dir / "out.json"));
  }
}

}  // namespace
}  // namespace corvane
