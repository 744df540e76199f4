/*
 * Checks UTF-8 validation, lossy conversion and white space trimming on raw byte strings, then the
 * file names built for backups, temporaries and display. The expected values are written out as
 * bytes, so the tests do not rely on the functions they check.
 */
#include "utf8.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "codex_home.h"

namespace corvane {
namespace {

TEST(Utf8, ValidityAndLossyConversion) {
  struct Case {
    std::string bytes;
    bool valid;
    std::string lossy;
  };
  // U+FFFD, the replacement character, in UTF-8.
  const std::string r = "\xEF\xBF\xBD";
  // Some literals are split because a hex escape takes in every hex digit after it: `\xff`
  // followed by `b` would be read as one number. The NUL case gives its length, since a plain
  // literal would end at the zero byte.
  const Case cases[] = {
      {"plain", true, "plain"},
      {"中文é😀", true, "中文é😀"},
      {"a\xff"
       "b",
       false, "a" + r + "b"},
      {"\xC0\xAF", false, r + r},  // overlong: each byte is its own subpart
      {"\xE4\xB8", false, r},      // truncated sequence: one replacement
      {"\xE4\xB8"
       "a",
       false, r + "a"},
      {"\xED\xA0\x80", false, r + r + r},          // surrogate
      {"\xF4\x90\x80\x80", false, r + r + r + r},  // beyond U+10FFFF
      {std::string("\0", 1), true, std::string("\0", 1)},
  };
  for (const auto& c : cases) {
    // Labelled with the converted text because the raw bytes may not be printable.
    SCOPED_TRACE(c.lossy);
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid);
    EXPECT_EQ(lossy_utf8(c.bytes), c.lossy);
  }
}

TEST(Utf8, TrimsUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(trim_unicode_whitespace(" \t\u3000中 文\u00a0\u2029\n"), "中 文");
  EXPECT_EQ(trim_unicode_whitespace("\u200bx\u200b"), "\u200bx\u200b");  // zero-width space is not
  // An invalid byte is not white space, and trimming must leave it as it is rather than replace
  // it.
  EXPECT_EQ(trim_unicode_whitespace(" \xff "), "\xff");
  EXPECT_TRUE(is_blank(" \r\n\u2003"));
  EXPECT_FALSE(is_blank(" . "));
}

TEST(CodexHomeNames, BackupAndTemporaryNames) {
  const std::filesystem::path config = "/h/config.toml";
  const std::string backup = stamped_copy_path(config, backup_kind::kBackup).string();
  ASSERT_TRUE(backup.starts_with("/h/config.toml.corvane-backup-"));
  // 13 characters follow the prefix, as in 1765000000000.
  EXPECT_EQ(backup.size(), std::string("/h/config.toml.corvane-backup-").size() + 13);

  const std::string pid = std::to_string(::getpid());
  // The last extension gives way to `.tmp-<pid>-`, so `a.tar.gz` keeps `.tar`. `.env` counts as a
  // name without an extension, so the ending is added. Only the prefix is compared, as the rest is
  // not fixed.
  const struct {
    std::filesystem::path target;
    std::string prefix;
  } cases[] = {
      {"/h/config.toml", "/h/config.tmp-" + pid + "-"},
      {"/h/auth.json", "/h/auth.tmp-" + pid + "-"},
      {"/h/.env", "/h/.env.tmp-" + pid + "-"},
      {"/h/README", "/h/README.tmp-" + pid + "-"},
      {"/h/a.tar.gz", "/h/a.tar.tmp-" + pid + "-"},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(temporary_path(c.target).string().starts_with(c.prefix)) << c.target;
  }
  // For display only: the invalid byte becomes U+FFFD, so the result no longer names the same
  // file.
  EXPECT_EQ(display_path("/h/\xff/中"), "/h/\xEF\xBF\xBD/中");
}

}  // namespace
}  // namespace corvane
