/*
 * Runs atomic_write and restore_or_remove on real folders and compares what is left on disk with
 * what each case expects. The table tests build a folder with populate, make one call and compare
 * snapshot's result with an expected Tree, so a leftover temporary or a changed neighbour fails a
 * case just as wrong bytes do. Permission bits are not part of a Tree and are checked through
 * mode_of. Other tests start the writer as a separate program, to trace its system calls, run it
 * in another working directory or kill it midway. Umask, file size limit and signal handlers
 * belong to the whole process, so a change to them reaches later tests unless it is undone.
 */
#include "atomic_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "process.h"
#include "stamp.h"
#include "temp_dir.h"
#include "umask_scope.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using test::UmaskScope;
using namespace std::chrono_literals;
using test::read_file;
using test::TempDir;
using test::write_file;

// Relative path → file bytes; a name ending in "/" is a folder, bytes "-> X" a link to X.
using Tree = std::map<std::string, std::string>;

// The trailing space belongs to the marker. A regular file whose bytes start with it cannot be
// described in a Tree, since populate would make a link instead.
constexpr std::string_view kLinkTo = "-> ";

// The map is walked in sorted order, so "codex/" comes before "codex/config.toml". Folders and
// files may exist already, as when a test populates twice, but create_symlink throws if the link's
// name is taken.
void populate(const fs::path& root, const Tree& tree) {
  for (const auto& [name, bytes] : tree) {
    if (name.ends_with('/')) {
      fs::create_directories(root / name);
    } else if (bytes.starts_with(kLinkTo)) {
      // Only the folder that holds the link is made, not the one it points into, so a case can set
      // up a dangling link.
      fs::create_directories((root / name).parent_path());
      fs::create_symlink(bytes.substr(kLinkTo.size()), root / name);
    } else {
      // Cases name files such as "saved/config.toml" without listing "saved/", so this relies on
      // write_file making missing parent folders.
      write_file(root / name, bytes);
    }
  }
}

// Links are recorded, never followed.
void add_to_snapshot(const fs::path& root, const fs::path& folder, Tree& tree) {
  // The iterator yields entries in no fixed order, dot files included; the sorted map makes two
  // snapshots comparable.
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().lexically_relative(root).string();
    // symlink_status describes the link itself. A status that followed links would walk into
    // linked folders and fail on the links that form a loop.
    const fs::file_status status = entry.symlink_status();
    if (fs::is_symlink(status)) {
      tree[name] = std::string(kLinkTo) + fs::read_symlink(entry.path()).string();
    } else if (fs::is_directory(status)) {
      // The slash tells an empty folder from an empty file. Each folder gets an entry, so an
      // expected tree must list all of them, while a tree given to populate may leave parents out.
      tree[name + "/"] = "";
      add_to_snapshot(root, entry.path(), tree);
    } else {
      tree[name] = read_file(entry.path());
    }
  }
}

// The root itself has no entry, so an empty folder gives an empty Tree. Link texts are kept
// exactly as stored, unresolved.
Tree snapshot(const fs::path& root) {
  Tree tree;
  add_to_snapshot(root, root, tree);
  return tree;
}

// The failure texts of the writer name the file: "{DIR}" stands for the test folder.
std::string with_folder(std::string text, const fs::path& dir) {
  // 5 is the length of "{DIR}". Only the first occurrence is replaced, and a text without it comes
  // back unchanged.
  if (const auto at = text.find("{DIR}"); at != std::string::npos)
    text.replace(at, 5, dir.string());
  return text;
}

// Follows links, so a link reports the mode of its file. The mask drops the file type: 0100644
// becomes 0644. If stat fails, the zeroed struct yields 0 besides the recorded failure.
mode_t mode_of(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

// The expected tree is derived from `before`, so `before` must list its folders itself, except
// those on the path to the target, which the test adds.
struct WriteCase {
  std::string name;
  Tree before;
  std::string target;
  std::string bytes;
};

// googletest finds this overload by argument type and shows the case name in messages; without it
// the struct would be dumped as raw bytes.
void PrintTo(const WriteCase& the_case, std::ostream* out) {
  *out << the_case.name;
}

// Instances run under the suite name "Table/AtomicWrite", so the plain TEST(AtomicWrite, ...)
// cases further down do not clash with this fixture.
class AtomicWrite : public testing::TestWithParam<WriteCase> {};

TEST_P(AtomicWrite, TargetHoldsExactlyTheBytesAndNothingElseIsLeft) {
  TempDir dir;
  populate(dir.path(), GetParam().before);
  Tree expected = GetParam().before;
  // For "a/b/c/config.toml" this adds "a/b/c/", "a/b/" and "a/", then stops at the empty parent.
  // The target must be relative: the parent of "/" is "/" again, and the loop would not end.
  for (fs::path folder = fs::path(GetParam().target).parent_path(); !folder.empty();
       folder = folder.parent_path())
    expected[folder.string() + "/"] = "";
  // Set after the copy of `before`, so it overrides the old bytes where the case replaces a file.
  expected[GetParam().target] = GetParam().bytes;

  auto written = atomic_write(dir / GetParam().target, GetParam().bytes);

  ASSERT_TRUE(written) << written.error().text();
  EXPECT_EQ(snapshot(dir.path()), expected);
}

// The explicit length 4 keeps the bytes after the NUL, where a plain literal would end. The large
// case is 3 << 20 = 3145728 bytes plus "end", so a lost tail shows. Names become part of the test
// name and must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, AtomicWrite,
    testing::Values(WriteCase{"IntoMissingFolders", {}, "a/b/c/config.toml", "model = \"x\"\n"},
                    WriteCase{"ReplacesOldContent",
                              {{"config.toml", "old = 1\n"}, {"other", "kept"}},
                              "config.toml",
                              "new = 2\n"},
                    WriteCase{"EmptyBytes", {{"auth.json", "{}"}}, "auth.json", ""},
                    WriteCase{
                        "BytesWithNulAndInvalidUtf8", {}, ".env", std::string("a\0\xff\n", 4)},
                    WriteCase{"SeveralMegabytes", {}, "big", std::string(3 << 20, 'x') + "end"}),
    [](const auto& info) { return info.param.name; });

// Modes are octal. Without exact_mode the writer is called with no mode argument; without
// replaced_file_mode neither the target nor its folder exists before the call.
struct ModeCase {
  std::string name;
  mode_t umask;
  std::optional<mode_t> exact_mode;
  std::optional<mode_t> replaced_file_mode;
  mode_t file_mode;
  // Equals 0777 without the umask bits, such as 0750 for 027.
  mode_t created_folder_mode;
};

void PrintTo(const ModeCase& the_case, std::ostream* out) {
  *out << the_case.name;
}

class AtomicWriteMode : public testing::TestWithParam<ModeCase> {};

TEST_P(AtomicWriteMode, FileAndFolderModes) {
  const ModeCase& the_case = GetParam();
  TempDir dir;
  const fs::path target = dir / "home" / "auth.json";
  // Must come before write_file: when a file is replaced, "home" is already made during setup, and
  // its expected mode holds only if that happens under the case's umask too.
  const UmaskScope mask(the_case.umask);
  if (the_case.replaced_file_mode) {
    write_file(target, "old");
    // Setting permissions ignores the umask, so a file can start wider than the umask allows, such
    // as 0666 under 027.
    fs::permissions(target, static_cast<fs::perms>(*the_case.replaced_file_mode));
  }

  auto written = the_case.exact_mode ? atomic_write(target, "secret", *the_case.exact_mode)
                                     : atomic_write(target, "secret");

  ASSERT_TRUE(written) << written.error().text();
  EXPECT_EQ(read_file(target), "secret");
  EXPECT_EQ(mode_of(target), the_case.file_mode);
  EXPECT_EQ(mode_of(target.parent_path()), the_case.created_folder_mode);
}

// Each expected file mode is the requested mode, or 0666 if none, without the umask bits and
// without bits the replaced file lacked. WiderFileNarrowsToTheUmask: 0666 without 027 is 0640, and
// 0666 takes nothing more away. ExactModeKeepsAReadOnlyFile: 0600 limited by 0400 is 0400. A
// read-only file can still be replaced, because a rename needs write permission on the folder, not
// on the file.
INSTANTIATE_TEST_SUITE_P(
    Table, AtomicWriteMode,
    testing::Values(ModeCase{"Umask022", 022, std::nullopt, std::nullopt, 0644, 0755},
                    ModeCase{"Umask027", 027, std::nullopt, std::nullopt, 0640, 0750},
                    ModeCase{"Umask077", 077, std::nullopt, std::nullopt, 0600, 0700},
                    ModeCase{"OwnerOnlyFileStaysOwnerOnly", 022, std::nullopt, 0600, 0600, 0755},
                    ModeCase{"GroupReadableStaysSo", 022, std::nullopt, 0640, 0640, 0755},
                    ModeCase{"ExecutableGainsNothing", 022, std::nullopt, 0755, 0644, 0755},
                    ModeCase{"WiderFileNarrowsToTheUmask", 027, std::nullopt, 0666, 0640, 0750},
                    ModeCase{"ReadOnlyStaysReadOnly", 022, std::nullopt, 0400, 0400, 0755},
                    ModeCase{"OwnerOnlyDespiteEmptyUmask", 0, 0600, std::nullopt, 0600, 0777},
                    ModeCase{"OwnerOnlyReplacesWiderFile", 022, 0600, 0666, 0600, 0755},
                    ModeCase{"ExactModeNoWiderThanTheFile", 022, 0644, 0600, 0600, 0755},
                    ModeCase{"ExactModeKeepsAReadOnlyFile", 0, 0600, 0400, 0400, 0777}),
    [](const auto& info) { return info.param.name; });

// `before` doubles as the expected result, so unlike in the other tables it must list every folder
// with its trailing slash.
struct FailureCase {
  std::string name;
  Tree before;
  std::string target;
  // The whole message, with the error wording and numbers of Linux; 40 for a link loop differs on
  // other systems.
  std::string text;
};

void PrintTo(const FailureCase& the_case, std::ostream* out) {
  *out << the_case.name;
}

class AtomicWriteFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(AtomicWriteFailure, FailsWithTheSystemErrorAndChangesNothing) {
  TempDir dir;
  populate(dir.path(), GetParam().before);

  auto written = atomic_write(dir / GetParam().target, "new");

  // A success has no failure text to compare, so the test must stop here.
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().text(), with_folder(GetParam().text, dir.path()));
  EXPECT_EQ(snapshot(dir.path()), GetParam().before);
}

// When a link is followed, the message names the path reached: the link text joined to the link's
// folder, with ".." left in. For a loop there is no such path, and the target itself is named.
// LinkIntoAMissingFolder shows that folders are not created behind a link, although they are for a
// plain target.
INSTANTIATE_TEST_SUITE_P(
    Table, AtomicWriteFailure,
    testing::Values(
        FailureCase{"FolderIsAFile",
                    {{"codex", "a file"}},
                    "codex/config.toml",
                    "写入失败：{DIR}/codex/config.toml: Not a directory (os "
                    "error 20)"},
        FailureCase{"TargetIsAFolder",
                    {{"config.toml/", ""}, {"config.toml/inside", "kept"}},
                    "config.toml",
                    "写入失败：{DIR}/config.toml: Is a directory (os error 21)"},
        FailureCase{"LinkIntoAMissingFolder",
                    {{"codex/", ""}, {"codex/config.toml", "-> ../dotfiles/codex/config.toml"}},
                    "codex/config.toml",
                    "写入失败：{DIR}/codex/../dotfiles/codex/config.toml: No "
                    "such file or directory (os error 2)"},
        FailureCase{"LinkToAFolder",
                    {{"codex/", ""},
                     {"codex/config.toml", "-> ../dotfiles"},
                     {"dotfiles/", ""},
                     {"dotfiles/kept", "x"}},
                    "codex/config.toml",
                    "写入失败：{DIR}/codex/../dotfiles: Is a directory (os "
                    "error 21)"},
        FailureCase{
            "LinksInALoop",
            {{"codex/", ""}, {"codex/config.toml", "-> loop"}, {"codex/loop", "-> config.toml"}},
            "codex/config.toml",
            "写入失败：{DIR}/codex/config.toml: Too many levels of "
            "symbolic links (os error 40)"}),
    [](const auto& info) { return info.param.name; });

// `before` may leave out parent folders, but `after` is compared with a snapshot and must list
// them all.
struct LinkCase {
  std::string name;
  Tree before;
  Tree after;  // "codex/config.toml" is written with "new"
};

void PrintTo(const LinkCase& the_case, std::ostream* out) {
  *out << the_case.name;
}

class AtomicWriteThroughLink : public testing::TestWithParam<LinkCase> {};

// Dotfiles setups link config.toml or .env elsewhere: the file linked to is replaced, in its own
// folder, and the link stays.
TEST_P(AtomicWriteThroughLink, ReplacesTheFileLinkedToAndKeepsTheLink) {
  TempDir dir;
  populate(dir.path(), GetParam().before);

  auto written = atomic_write(dir / "codex/config.toml", "new");

  ASSERT_TRUE(written) << written.error().text();
  EXPECT_EQ(snapshot(dir.path()), GetParam().after);
}

// Each relative link is resolved against the folder of that link: in the chained case
// "../b/real.toml" starts from "a/", not from "codex/". A dangling link is followed as well,
// provided the folder it points into exists, and the missing file is then created there.
INSTANTIATE_TEST_SUITE_P(
    Table, AtomicWriteThroughLink,
    testing::Values(
        LinkCase{
            "RelativeLink",
            {{"codex/config.toml", "-> ../dotfiles/config.toml"}, {"dotfiles/config.toml", "old"}},
            {{"codex/", ""},
             {"codex/config.toml", "-> ../dotfiles/config.toml"},
             {"dotfiles/", ""},
             {"dotfiles/config.toml", "new"}}},
        LinkCase{"LinkToALinkInAnotherFolder",
                 {{"codex/config.toml", "-> ../a/config.toml"},
                  {"a/config.toml", "-> ../b/real.toml"},
                  {"b/real.toml", "old"}},
                 {{"codex/", ""},
                  {"codex/config.toml", "-> ../a/config.toml"},
                  {"a/", ""},
                  {"a/config.toml", "-> ../b/real.toml"},
                  {"b/", ""},
                  {"b/real.toml", "new"}}},
        LinkCase{"DanglingLinkCreatesTheFileItNames",
                 {{"codex/config.toml", "-> ../dotfiles/config.toml"}, {"dotfiles/", ""}},
                 {{"codex/", ""},
                  {"codex/config.toml", "-> ../dotfiles/config.toml"},
                  {"dotfiles/", ""},
                  {"dotfiles/config.toml", "new"}}},
        LinkCase{"LinkInTheSameFolder",
                 {{"codex/config.toml", "-> config.main.toml"}, {"codex/config.main.toml", "old"}},
                 {{"codex/", ""},
                  {"codex/config.toml", "-> config.main.toml"},
                  {"codex/config.main.toml", "new"}}}),
    [](const auto& info) { return info.param.name; });

// An absolute link contains the temporary folder's path, which is known only at run time, so this
// case cannot sit in the table above.
TEST(AtomicWrite, AbsoluteLinkKeepsTheLinkedFilesMode) {
  TempDir dir;
  populate(dir.path(), {{"dotfiles/.env", "KEY=old\n"}});
  fs::create_directories(dir / "codex");
  fs::create_symlink(dir / "dotfiles/.env", dir / "codex/.env");
  // Set explicitly because a usual umask such as 022 would give a new file 0644; a final 0600 can
  // then only come from the file being replaced.
  fs::permissions(dir / "dotfiles/.env", static_cast<fs::perms>(0600));

  auto written = atomic_write(dir / "codex/.env", "KEY=new\n");

  ASSERT_TRUE(written) << written.error().text();
  EXPECT_EQ(fs::read_symlink(dir / "codex/.env"), dir / "dotfiles/.env");
  EXPECT_EQ(read_file(dir / "dotfiles/.env"), "KEY=new\n");
  EXPECT_EQ(mode_of(dir / "dotfiles/.env"), 0600u);
}

// The rename is made durable: the writer syncs the folder after it, as seen by strace.
TEST(AtomicWrite, SyncsTheFolderAfterTheRename) {
  // A missing tracer is reported as a skip, since it says nothing about the writer.
  if (::access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  TempDir dir;
  populate(dir.path(), {{"source", "bytes"}, {"home/", ""}});
  const fs::path log = dir / "trace";
  test::ProcessOptions no_leak_check;  // the leak checker cannot run under ptrace
  // Only a writer built with AddressSanitizer reads this variable; others ignore it.
  no_leak_check.environment["ASAN_OPTIONS"] = "detect_leaks=0";

  // COUNT 1 makes the writer replace the target once. The trace goes to its own file, so run.err
  // holds only messages. With -f the lines may start with a process id, which is why they are
  // searched for parts and not compared whole.
  const auto run = test::run_process(
      "/usr/bin/strace",
      {"-f", "-o", log.string(), "-e", "trace=openat,fsync,rename,renameat,renameat2",
       ATOMIC_WRITER_BINARY, (dir / "home/config.toml").string(), "1", (dir / "source").string()},
      no_leak_check);
  // Restricted environments such as containers may forbid ptrace. Only that error skips the test;
  // other failures reach the assertion below.
  if (run.exit_code != 0 && run.err.find("Operation not permitted") != std::string::npos)
    GTEST_SKIP() << "strace may not trace here: " << run.err;

  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(read_file(dir / "home/config.toml"), "bytes");
  std::vector<std::string> lines;
  std::istringstream trace(read_file(log));
  for (std::string line; std::getline(trace, line);)
    lines.push_back(line);
  // Finds the first line at or after `from` that contains all the parts, in whatever order.
  // Returns lines.size() if there is none, so callers test for a smaller value.
  const auto line_after = [&](std::size_t from, const std::vector<std::string>& parts) {
    for (std::size_t i = from; i < lines.size(); ++i)
      if (std::all_of(parts.begin(), parts.end(),
                      [&](const auto& part) { return lines[i].find(part) != std::string::npos; }))
        return i;
    return lines.size();
  };
  // The closing quote and parenthesis tie the match to the last argument, the destination of the
  // rename. A call that prints flags after the path would not match.
  const std::string target = "\"" + (dir / "home/config.toml").string() + "\")";
  const std::size_t renamed = line_after(0, {"rename", target, ") = 0"});
  ASSERT_LT(renamed, lines.size()) << read_file(log);
  const std::string folder = "\"" + (dir / "home").string() + "\"";
  // The quote right after "home" keeps files inside the folder from matching, and starting at the
  // rename ignores earlier openings of the folder.
  const std::size_t opened = line_after(renamed, {"openat(", folder, "O_DIRECTORY"});
  ASSERT_LT(opened, lines.size()) << "the folder is not opened after the rename:\n"
                                  << read_file(log);
  // Takes the descriptor from the end of the line: "... O_DIRECTORY) = 4" gives "4". A failed open
  // gives "-1 ..." instead, for which the next search finds no fsync.
  const std::string fd = lines[opened].substr(lines[opened].rfind("= ") + 2);
  // Descriptor numbers are reused, so the search starts at the opening; an earlier fsync of the
  // temporary could carry the same number. strace pads short calls before the result, hence "= 0"
  // is a separate part from the closing parenthesis.
  EXPECT_LT(line_after(opened, {"fsync(" + fd + ")", "= 0"}), lines.size())
      << "the folder is not synced:\n"
      << read_file(log);
}

// Forces a write error partway through by lowering the largest file size this process may write.
TEST(AtomicWrite, FailedWriteRemovesItsTemporaryAndKeepsTheTarget) {
  TempDir dir;
  const Tree before{{"config.toml", "old"}};
  populate(dir.path(), before);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit small = saved;
  // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft one
  // again afterwards without privileges.
  small.rlim_cur = 1024;
  // Writing past the limit raises SIGXFSZ, which by default ends the process. Once ignored, the
  // write fails with error 27 instead.
  const auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);

  // 4096 bytes exceed the limit of 1024, so the failure comes when the temporary already exists
  // and has to be removed.
  auto written = atomic_write(dir / "config.toml", std::string(4096, 'n'));

  ::setrlimit(RLIMIT_FSIZE, &saved);
  // The limit is lifted first and the handler restored second, both before the assertions, which
  // may leave the test or write output of their own.
  std::signal(SIGXFSZ, previous_handler);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().text(),
            "写入失败：" + (dir / "config.toml").string() + ": File too large (os error 27)");
  EXPECT_EQ(snapshot(dir.path()), before);
}

TEST(AtomicWrite, StaleTemporaryWithTheSameNameFailsAndKeepsTheTarget) {
  TempDir dir;
  populate(dir.path(), {{"config.toml", "old"}});
  // Every temporary name the write can pick within the next few seconds is taken beforehand.
  constexpr std::uint64_t kWindowMs = 5000;
  // Taken before the files are created, so the time spent creating them counts against the window.
  const std::uint64_t first = millisecond_stamp();
  Tree expected{{"config.toml", "old"}};
  // One name per millisecond: process id 42 and stamp 1000 give "config.tmp-42-1000". This must
  // match the names the writer picks in this same process; if its scheme changes, the write
  // succeeds and the test fails.
  for (std::uint64_t stamp = first; stamp < first + kWindowMs; ++stamp)
    expected["config.tmp-" + std::to_string(::getpid()) + "-" + std::to_string(stamp)] = "stale";
  populate(dir.path(), expected);

  auto written = atomic_write(dir / "config.toml", "new");

  // The clock is read after the write: if it is still inside the window, the stamp the write used
  // was too. Otherwise the run proves nothing, and this message says so.
  ASSERT_LT(millisecond_stamp(), first + kWindowMs) << "the write ran after the prepared names";
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().text(),
            "写入失败：" + (dir / "config.toml").string() + ": File exists (os error 17)");
  // The stale files must survive as well: a failed write may remove only a temporary it created
  // itself.
  EXPECT_EQ(snapshot(dir.path()), expected);
}

// A bare name has an empty parent path, which the writer must treat as the current folder. The
// working directory is shared by the whole process, so a child is started in "work" instead of
// changing it here.
TEST(AtomicWrite, TargetWithoutFolderIsWrittenInTheWorkingDirectory) {
  TempDir dir;
  populate(dir.path(), {{"work/", ""}, {"source", "bytes"}});

  test::ProcessOptions in_work;
  in_work.working_directory = dir / "work";
  const auto run =
      test::run_process(ATOMIC_WRITER_BINARY, {"plain", "1", (dir / "source").string()}, in_work);

  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(snapshot(dir / "work"), (Tree{{"plain", "bytes"}}));
}

// Removes the temporaries that killed writers left beside `target`; returns how many there were.
int remove_temporaries(const fs::path& target) {
  int removed = 0;
  // Everything beside the target counts as a temporary, so the target needs a folder of its own;
  // the source files are kept outside "out" for this reason.
  for (const auto& entry : fs::directory_iterator(target.parent_path())) {
    if (entry.path() != target) {
      fs::remove(entry.path());
      ++removed;
    }
  }
  return removed;
}

// Compares names without opening the entries, since a live writer may rename its temporary away at
// any moment.
bool has_temporary(const fs::path& target) {
  for (const auto& entry : fs::directory_iterator(target.parent_path())) {
    if (entry.path() != target) return true;
  }
  return false;
}

// A writer replacing the target over and over is killed at a random moment once it has begun;
// every read, during and after, sees one whole version.
TEST(AtomicWrite, KilledWriterLeavesTheTargetWhollyOldOrWhollyNew) {
  TempDir dir;
  // 256 << 10 is 262144 bytes, enough for a write to take a while and for some kills to land
  // inside it.
  constexpr std::size_t kSize = 256 << 10;
  const std::string old_bytes(kSize, 'o');
  const std::string first(kSize, 'a');
  // All three versions have the same length but different letters, so a mixture or a shortened
  // file equals none of them.
  const std::string second = std::string(kSize - 1, 'b') + "\n";
  populate(dir.path(), {{"first", first}, {"second", second}});
  const fs::path target = dir / "out" / "big.bin";
  // Returns false for anything but one of the three whole versions, and sets `changed` once the
  // old bytes are gone.
  const auto read_whole = [&](bool& changed) {
    const std::string bytes = read_file(target);
    changed = bytes != old_bytes;
    return bytes == old_bytes || bytes == first || bytes == second;
  };
  // The seed appears in failure messages so the same delays can be used again; process timing
  // still varies from run to run.
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> delay_ms(0, 30);
  int still_old = 0;
  int replaced = 0;
  int temporaries = 0;

  // Up to 200 rounds, fewer on a slow machine so the test stays well under a minute.
  const auto budget_end = std::chrono::steady_clock::now() + 25s;
  for (int round = 0; round < 200 && std::chrono::steady_clock::now() < budget_end && !HasFailure();
       ++round) {
    // Each round starts from the old bytes with no temporaries around, because the previous round
    // removed its own.
    write_file(target, old_bytes);
    // COUNT 0 keeps the writer going until it is killed, alternating between the two sources.
    test::ChildProcess writer(ATOMIC_WRITER_BINARY, {target.string(), "0", (dir / "first").string(),
                                                     (dir / "second").string()});
    const auto started = std::chrono::steady_clock::now();
    bool changed = false;
    // A temporary or changed bytes prove that the writer has begun. Without this wait a short
    // delay could kill the program while it is still starting, and the round would test nothing.
    while (!changed && !has_temporary(target)) {
      ASSERT_TRUE(read_whole(changed)) << "torn read in round " << round;
      ASSERT_LT(std::chrono::steady_clock::now() - started, 10s) << "the writer did not begin";
    }
    const auto kill_at =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(delay_ms(random));
    // Reads at least once even when the delay is 0.
    do {
      ASSERT_TRUE(read_whole(changed)) << "torn read in round " << round;
    } while (std::chrono::steady_clock::now() < kill_at);
    writer.kill(SIGKILL);
    // -1 is what a writer ended by the signal must give; one that failed by itself would exit with
    // 1. Waiting also ensures that nothing changes the target before the final read.
    ASSERT_EQ(writer.wait(), -1) << "the writer stopped by itself in round " << round;
    ASSERT_TRUE(read_whole(changed)) << "torn target after round " << round;
    // The conditional yields the counter itself, so exactly one of the two is incremented,
    // according to the final read.
    ++(changed ? replaced : still_old);
    temporaries += remove_temporaries(target);
  }

  std::cout << "kills that left the target old: " << still_old << ", new: " << replaced
            << "; kills in the middle of a write: " << temporaries << '\n';
  // These two checks keep the test from passing emptily, with every kill landing before the first
  // rename or between writes.
  EXPECT_GT(replaced, 0) << "the writer never got to replace the target";
  EXPECT_GT(temporaries, 0) << "no kill landed in the middle of a write";
}

// The target is always "home/config.toml". `backup` is relative to the test folder, and without
// one the target is to be removed.
struct RestoreCase {
  std::string name;
  Tree before;
  std::optional<std::string> backup;
  std::string text;  // empty: success
  Tree after;
};

void PrintTo(const RestoreCase& the_case, std::ostream* out) {
  *out << the_case.name;
}

class AtomicRestoreOrRemove : public testing::TestWithParam<RestoreCase> {};

TEST_P(AtomicRestoreOrRemove, PutsTheBackupBackOrRemovesTheTarget) {
  TempDir dir;
  populate(dir.path(), GetParam().before);
  std::optional<fs::path> backup;
  if (GetParam().backup) backup = dir / *GetParam().backup;

  auto restored = restore_or_remove(dir / "home/config.toml", backup);

  // An unexpected success is compared as an empty text, which differs from the expected one, so
  // error() is read only after a failure.
  if (GetParam().text.empty())
    EXPECT_TRUE(restored) << restored.error().text();
  else
    EXPECT_EQ(restored ? "" : restored.error().text(), GetParam().text);
  // Checked after failures too: a failed restore must leave the folder as the case describes.
  EXPECT_EQ(snapshot(dir.path()), GetParam().after);
}

// Removing a target that does not exist counts as success, and a restore leaves the backup in
// place. Through a link, the linked file is restored or removed while the link stays, dangling in
// the second case. The failure texts here carry no path, unlike those expected from atomic_write.
INSTANTIATE_TEST_SUITE_P(
    Table, AtomicRestoreOrRemove,
    testing::Values(
        RestoreCase{"BackupOverTarget",
                    {{"home/config.toml", "edited"}, {"home/config.toml.bak", "original"}},
                    "home/config.toml.bak",
                    "",
                    {{"home/", ""},
                     {"home/config.toml", "original"},
                     {"home/config.toml.bak", "original"}}},
        RestoreCase{"BackupRecreatesMissingTarget",
                    {{"saved/config.toml", "original"}},
                    "saved/config.toml",
                    "",
                    {{"saved/", ""},
                     {"saved/config.toml", "original"},
                     {"home/", ""},
                     {"home/config.toml", "original"}}},
        RestoreCase{"MissingBackupFails",
                    {{"home/config.toml", "edited"}},
                    "home/config.toml.bak",
                    "No such file or directory (os error 2)",
                    {{"home/", ""}, {"home/config.toml", "edited"}}},
        RestoreCase{"NoBackupRemovesTarget",
                    {{"home/config.toml", "created by the edit"}, {"home/auth.json", "{}"}},
                    std::nullopt,
                    "",
                    {{"home/", ""}, {"home/auth.json", "{}"}}},
        RestoreCase{"NoBackupAndNoTarget", {{"home/", ""}}, std::nullopt, "", {{"home/", ""}}},
        RestoreCase{"BackupThroughLink",
                    {{"home/config.toml", "-> ../dotfiles/config.toml"},
                     {"dotfiles/config.toml", "edited"},
                     {"saved", "original"}},
                    "saved",
                    "",
                    {{"home/", ""},
                     {"home/config.toml", "-> ../dotfiles/config.toml"},
                     {"dotfiles/", ""},
                     {"dotfiles/config.toml", "original"},
                     {"saved", "original"}}},
        RestoreCase{
            "NoBackupRemovesTheFileLinkedTo",
            {{"home/config.toml", "-> ../dotfiles/config.toml"},
             {"dotfiles/config.toml", "created by the edit"}},
            std::nullopt,
            "",
            {{"home/", ""}, {"home/config.toml", "-> ../dotfiles/config.toml"}, {"dotfiles/", ""}}},
        RestoreCase{"NoBackupTargetIsAFolder",
                    {{"home/config.toml/keep", "x"}},
                    std::nullopt,
                    "Is a directory (os error 21)",
                    {{"home/", ""}, {"home/config.toml/", ""}, {"home/config.toml/keep", "x"}}}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace corvane
