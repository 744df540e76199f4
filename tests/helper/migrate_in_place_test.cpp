// Later switches of a session file through the real binary: once a file has its slot, `migrate`
// and `restore` write that slot alone, in place.
#include <sys/stat.h>
#include <sys/xattr.h>

#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "history_fixture.h"

namespace corvane::test {
namespace {

struct FileState {
  ino_t inode;
  nlink_t links;
  mode_t mode;
  std::string xattr;
  std::string bytes;
};

FileState state_of(const std::filesystem::path& file) {
  struct stat status {};
  EXPECT_EQ(::stat(file.c_str(), &status), 0);
  std::string value(64, '\0');
  const ssize_t size = ::getxattr(file.c_str(), "user.note", value.data(), value.size());
  value.resize(size < 0 ? 0 : static_cast<std::size_t>(size));
  return {status.st_ino, status.st_nlink, status.st_mode, value, read_file(file)};
}

// The offsets at which two texts of one length differ.
std::vector<std::size_t> differences(const std::string& a, const std::string& b) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
    if (a[i] != b[i]) out.push_back(i);
  return out;
}

// After a first switch has given a file its slot, every later switch, either way, writes only
// within the slot of the file in place: the same file (inode, hard link, mode, extended
// attribute), its length unchanged, no byte outside the slot's 512-byte sector touched, lines
// appended in between kept; the manifest holds the slot and no first line; restore gives back
// every byte the file had before the switch.
TEST(Migrate, LaterSwitchesWriteOnlyTheSlotInPlace) {
  CodexHome h;
  const auto file = h.add_session("sessions/2026/12/15/a.jsonl", kOpenaiSession);
  create_state_db(h.database, {{"t1", "openai", "gpt-5.6-terra"}});
  const auto migrate_and_restore = [&](bool restore_too) {
    const ProcessResult migrated =
        run_helper(h.migrate_args({"--target", "corvane", "--sources", "openai"}));
    EXPECT_EQ(migrated.exit_code, 0) << migrated.err;
    const std::filesystem::path manifest = h.migration_dir() / "manifest.json";
    if (!restore_too) return manifest;
    const ProcessResult restored =
        run_helper({"restore", "--manifest", manifest.string(), "--codex-home", h.home.string()});
    EXPECT_EQ(restored.exit_code, 0) << restored.err;
    return manifest;
  };
  migrate_and_restore(true);  // the first switch: rewritten whole, with the slot
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  const auto link = h.dir / "link.jsonl";
  std::filesystem::create_hard_link(file, link);
  const char note[] = "kept";
  ASSERT_EQ(::setxattr(file.c_str(), "user.note", note, 4, 0), 0);
  const std::string line = "{\"type\":\"event_msg\",\"payload\":{\"type\":\"task_started\"}}\n";
  std::ofstream(file, std::ios::app) << line;
  const FileState before = state_of(file);
  ASSERT_EQ(before.links, 2u);

  const auto manifest = migrate_and_restore(false);
  const FileState switched = state_of(file);
  EXPECT_EQ(session_provider(file), "corvane");
  EXPECT_EQ(session_provider(link), "corvane");
  EXPECT_EQ(switched.inode, before.inode);
  EXPECT_EQ(switched.links, 2u);
  EXPECT_EQ(switched.mode, before.mode);
  EXPECT_EQ(switched.xattr, "kept");
  ASSERT_EQ(switched.bytes.size(), before.bytes.size());
  const auto changed = differences(before.bytes, switched.bytes);
  ASSERT_FALSE(changed.empty());
  EXPECT_EQ(changed.front() / 512, changed.back() / 512);
  const auto entry = nlohmann::json::parse(read_file(manifest))["jsonl"][0];
  EXPECT_FALSE(entry.contains("original_first_line"));
  const std::size_t offset = entry["slot_offset"];
  const std::string after = entry["slot_after"];
  EXPECT_LE(offset, changed.front());
  EXPECT_GE(offset + after.size(), changed.back() + 1);
  EXPECT_EQ(switched.bytes.substr(offset, after.size()), after);

  // Codex goes on in gateway mode; the way back writes the slot alone again.
  std::ofstream(file, std::ios::app) << line;
  const ProcessResult restored =
      run_helper({"restore", "--manifest", manifest.string(), "--codex-home", h.home.string()});
  ASSERT_EQ(restored.exit_code, 0) << restored.err;
  EXPECT_EQ(nlohmann::json::parse(restored.out)["jsonl_files_changed"], 1);
  const FileState back = state_of(file);
  EXPECT_EQ(back.inode, before.inode);
  EXPECT_EQ(back.links, 2u);
  EXPECT_EQ(back.mode, before.mode);
  EXPECT_EQ(back.xattr, "kept");
  EXPECT_EQ(back.bytes, before.bytes + line);
  EXPECT_EQ(read_threads(h.database)[0].provider, "openai");
}

}  // namespace
}  // namespace corvane::test
