// A migration that dies among its session files, at a fixed point: the file-size limit's signal
// ends the helper in the middle of writing a large file, as a SIGKILL would, after the smaller
// files before it were written (and perhaps put in place). Every file must be on record in a
// manifest with its first line, so that restore brings back each one that was rewritten; the file
// it died on and the one it never reached stay as they were.
#include <signal.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fault_homes.h"
#include "history/manifest.h"
#include "history/session_meta.h"
#include "process.h"
#include "state_db.h"

namespace corvane::faults {
namespace {

std::string provider(const std::filesystem::path& file) {
  auto meta = read_session_meta(file);
  return meta && *meta ? (*meta)->provider : "(none)";
}

TEST(InterruptedMigrate, FilesWrittenBeforeTheDeathAreOnRecord) {
  const std::string openai = test::read_file(kFixtures / "codex" / "session_exec_openai.jsonl");
  std::string large = openai;
  while (large.size() < 3'000'000)
    large += openai.substr(openai.find('\n') + 1);
  const std::vector<test::ThreadRow> rows = {{"o1", "openai", "gpt-4o"}};

  for (const bool with_database : {true, false}) {
    SCOPED_TRACE(with_database ? "with a state database" : "without a state database");
    const WorkFolder work(with_database ? "interrupted-with-db" : "interrupted");
    const auto home = work / "codex";
    const auto backups = work / "backups";
    test::write_file(home / "sessions/a.jsonl", openai);
    test::write_file(home / "sessions/b.jsonl", openai);
    test::write_file(home / "sessions/c.jsonl", large);
    test::write_file(home / "sessions/d.jsonl", openai);
    if (with_database) test::create_state_db(home / "state_5.sqlite", rows);

    // Files may grow to 2 MB; writing c.jsonl beyond that raises SIGXFSZ, which ends the helper.
    std::vector<std::string> args = {"-c",
                                     "ulimit -c 0; ulimit -f 2048; exec \"$0\" \"$@\"",
                                     CORVANE_HELPER_BINARY,
                                     "migrate",
                                     "--codex-home",
                                     home.string(),
                                     "--backup-root",
                                     backups.string(),
                                     "--target",
                                     "corvane",
                                     "--sources",
                                     "openai"};
    const auto died = test::run_process("/bin/bash", args);
    ASSERT_EQ(died.signal, SIGXFSZ) << died.out << died.err;
    // Files are put in place in batches: a and b may or may not have been renamed before the
    // death, and every one of them is on record either way.
    for (const char* name : {"sessions/a.jsonl", "sessions/b.jsonl"}) {
      const std::string now = provider(home / name);
      EXPECT_TRUE(now == "openai" || now == "corvane") << name << ": " << now;
    }
    EXPECT_EQ(test::read_file(home / "sessions/c.jsonl"), large);
    EXPECT_EQ(test::read_file(home / "sessions/d.jsonl"), openai);

    std::vector<std::filesystem::path> manifests;
    for (const auto& entry : std::filesystem::directory_iterator(backups))
      if (std::filesystem::exists(entry.path() / "manifest.json"))
        manifests.push_back(entry.path() / "manifest.json");
    ASSERT_EQ(manifests.size(), 1u);
    auto manifest = read_manifest(manifests.front());
    ASSERT_TRUE(manifest) << manifest.error().text();
    std::vector<std::string> listed;
    for (const auto& entry : manifest->jsonl)
      listed.push_back(entry.relative_path);
    EXPECT_EQ(listed, (std::vector<std::string>{"sessions/a.jsonl", "sessions/b.jsonl",
                                                "sessions/c.jsonl", "sessions/d.jsonl"}));

    // Deleted since: d.jsonl, never reached, stays deleted. c.jsonl, whose rewrite died, was never
    // replaced and stays as it is; a.jsonl and b.jsonl get their own first lines back.
    std::filesystem::remove(home / "sessions/d.jsonl");
    const auto restored = test::run_helper(
        {"restore", "--manifest", manifests.front().string(), "--codex-home", home.string()});
    ASSERT_EQ(restored.exit_code, 0) << restored.err;
    for (const char* name : {"sessions/a.jsonl", "sessions/b.jsonl"})
      EXPECT_EQ(test::read_file(home / name), openai) << name;
    EXPECT_EQ(test::read_file(home / "sessions/c.jsonl"), large);
    EXPECT_FALSE(std::filesystem::exists(home / "sessions/d.jsonl"));
    if (with_database) {
      EXPECT_EQ(test::read_threads(home / "state_5.sqlite"), rows);
    }
  }
}

}  // namespace
}  // namespace corvane::faults
