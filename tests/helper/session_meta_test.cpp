// The metadata line of session files: reading it, rewriting it in memory and streamed on disk.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include "digest.h"
#include "history/session_meta.h"
#include "history/session_rewrite.h"
#include "history/state_migration.h"
#include "history_fixture.h"

namespace corvane::test {
namespace {

// The result has two layers: the outer one fails when the file cannot be used, the inner one is
// empty when the first line holds no usable metadata. Every case here must succeed in the outer
// layer, even an empty file or broken JSON.
TEST(SessionMeta, ReadFromFirstLine) {
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<SessionMeta> meta;
  };
  // A record split over two lines counts as broken, because its first line alone is not JSON,
  // while `{broken` on the second line does no harm. A provider of the wrong type drops the whole
  // result; an id that is missing or of the wrong type only leaves the id empty.
  const Case cases[] = {
      {"recorded openai session", read_file(kCodexFixtures / kOpenaiSession),
       SessionMeta{"openai", kOpenaiSessionId}},
      {"recorded corvane session", read_file(kCodexFixtures / kCorvaneSession),
       SessionMeta{"corvane", "01a277ef-1676-7d10-ab43-f2d27848e756"}},
      {"empty file", "", std::nullopt},
      {"first line not JSON", "{\"type\":\"session_meta\",\n\"payload\":{}}\n", std::nullopt},
      {"another record type", R"({"type":"event_msg","payload":{"model_provider":"x"}})",
       std::nullopt},
      {"provider not a string", R"({"type":"session_meta","payload":{"model_provider":7}})",
       std::nullopt},
      {"payload null", R"({"type":"session_meta","payload":null})", std::nullopt},
      {"id missing", "{\"type\":\"session_meta\",\"payload\":{\"model_provider\":\"p\"}}\n",
       SessionMeta{"p", std::nullopt}},
      {"id not a string",
       R"({"type":"session_meta","payload":{"model_provider":"p","id":5}})"
       "\n{broken",
       SessionMeta{"p", std::nullopt}},
      {"carriage return before the line feed",
       "{\"type\":\"session_meta\",\"payload\":{\"model_provider\":\"p\",\"id\":\"i\"}}\r\nx\r\n",
       SessionMeta{"p", "i"}},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(dir / "s.jsonl", c.bytes);
    auto meta = read_session_meta(dir / "s.jsonl");
    ASSERT_TRUE(meta) << meta.error().text();
    EXPECT_EQ(*meta, c.meta);
  }
}

// A first line of megabytes is read without holding its long strings twice; whatever a long
// string holds, the line gives the metadata the JSON reader gives for the same line with that
// string short.
TEST(SessionMeta, LongLinesReadAsShortOnes) {
  const std::string head =
      R"({"type":"session_meta","payload":{"id":"s1","model_provider":"openai","text":")";
  const std::string tail = R"("}})";
  const std::string filler(2 << 20, 'x');
  const std::string contents[] = {"plain",
                                  "\\n\\t\\\"\\\\\\/\\u00e9",
                                  "\\ud83d\\ude00",
                                  "\x01",
                                  "\\q",
                                  "\\udc00",
                                  "\\ud83d",
                                  "\\ud83dx",
                                  "\xff",
                                  "\xc3\xa9 \xe2\x82\xac",
                                  "\\u12"};
  for (const std::string& content : contents) {
    SCOPED_TRACE(content);
    const auto short_meta = parse_session_meta(head + content + tail);
    const auto long_meta = parse_session_meta(head + content + filler + tail);
    ASSERT_TRUE(short_meta && long_meta);
    EXPECT_EQ(*long_meta, *short_meta);
  }
  // The values the metadata is made of are never cut, however long.
  const std::string long_provider(8 << 10, 'p');
  const auto meta = parse_session_meta(R"({"type":"session_meta","payload":{"model_provider":")" +
                                       long_provider + R"(","text":")" + filler + tail);
  ASSERT_TRUE(meta && *meta);
  EXPECT_EQ((*meta)->provider, long_provider);
}

// These cases fail in the outer layer. A `session_meta` record with no payload member is an error,
// whereas the same record with a null payload, tested above, merely yields no metadata.
TEST(SessionMeta, FailuresNameTheProblem) {
  TempDir dir;
  write_file(dir / "no-payload.jsonl", "{\"type\":\"session_meta\"}\n{}\n");
  std::filesystem::create_directories(dir / "directory.jsonl");
  // Opening a pipe for reading normally blocks until someone opens it for writing, and nobody does
  // here, so a reader that did not guard against this would hang the test.
  ASSERT_EQ(::mkfifo((dir / "pipe.jsonl").c_str(), 0600), 0);
  const std::pair<const char*, std::string> cases[] = {
      {"no-payload.jsonl", "session_meta 缺少 payload"},
      {"directory.jsonl", "Is a directory (os error 21)"},
      {"pipe.jsonl", "不是普通文件"},  // returns at once instead of waiting for a writer
      {"missing.jsonl", "No such file or directory (os error 2)"},
  };
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    auto meta = read_session_meta(dir / name);
    ASSERT_FALSE(meta);
    EXPECT_EQ(meta.error().text(), text);
  }
}

// `rchar` counts the bytes this whole process has received from read calls, including those served
// from the page cache, so cached file content cannot hide a long read. The result is 0 when the
// entry is not found.
std::uint64_t bytes_read_by_process() {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value)
    if (key == "rchar:") return value;
  return 0;
}

// Only the first line is read, however long the conversation is.
TEST(SessionMeta, ReadsOnlyTheFirstLine) {
  TempDir dir;
  const std::string recorded = read_file(kCodexFixtures / kOpenaiSession);
  const std::string first_line = recorded.substr(0, recorded.find('\n'));
  {
    // The inner scope closes the stream, so all bytes are in the file before it is measured.
    std::ofstream out(dir / "long.jsonl", std::ios::binary);
    out << first_line << '\n';
    // 64 lines of 1 MiB each put 64 MiB behind the metadata line.
    const std::string line(1 << 20, 'x');
    for (int i = 0; i < 64; ++i)
      out << line << '\n';
  }
  // The counter only grows, so the cost of one call is the difference of two readings. Reading the
  // counter adds a little of its own, which the limit below has to absorb.
  const std::uint64_t before = bytes_read_by_process();
  auto meta = read_session_meta(dir / "long.jsonl");
  const std::uint64_t read = bytes_read_by_process() - before;
  ASSERT_TRUE(meta && *meta);
  EXPECT_EQ((*meta)->provider, "openai");
  // 256 KiB leaves room for the first line and buffered reading, yet is far below the 64 MiB that
  // follow.
  EXPECT_LT(read, 256u * 1024u);
}

// One rewrite to the provider `corvane`. An empty `expected_provider` rewrites whatever provider
// is present; otherwise the line changes only if its provider is equal, and a mismatch returns the
// input bytes as they were.
struct RewriteCase {
  const char* name;
  std::string bytes;
  std::string expected_provider;
  std::string result;  // the new bytes, or the failure text
  bool fails = false;
};

// The provider's slot a switch to "corvane" writes: the value and spaces up to 48 bytes.
const std::string kSlot = "\"corvane\"" + std::string(39, ' ');

// Only the provider's value and its slot change; a line the slot cannot be found in is written
// compactly with its members sorted, and gets the slot too.
const RewriteCase kRewrites[] = {
    {"CRLF file keeps CRLF",
     "{\"type\":\"session_meta\",\"payload\":{\"model_provider\":\"openai\",\"id\":\"x\"}}\r\n"
     "{\"a\":1}\r\n",
     "",
     "{\"type\":\"session_meta\",\"payload\":{\"model_provider\":" + kSlot + ",\"id\":\"x\"}}\r\n" +
         "{\"a\":1}\r\n"},
    {"spaces and member order",
     "{\"type\": \"session_meta\", \"payload\": {\"model_provider\": \"openai\", \"id\": \"x\"}}\n"
     "{\"b\": 2}\n",
     "",
     "{\"type\": \"session_meta\", \"payload\": {\"model_provider\": " + kSlot +
         ", \"id\": \"x\"}}\n" + "{\"b\": 2}\n"},
    {"no line feed gains one", R"({"type":"session_meta","payload":{"model_provider":"openai"}})",
     "", "{\"type\":\"session_meta\",\"payload\":{\"model_provider\":" + kSlot + "}}\n"},
    {"expected provider differs", "{\"payload\":{\"model_provider\":\"openai\"}}\nrest",
     "anthropic", "{\"payload\":{\"model_provider\":\"openai\"}}\nrest"},
    {"expected provider matches", "{\"payload\":{\"model_provider\":\"openai\"}}\nrest", "openai",
     "{\"payload\":{\"model_provider\":" + kSlot + "}}\nrest"},
    {"expected provider, none in the file", "{\"payload\":{}}\nrest", "openai",
     "{\"payload\":{}}\nrest"},
    {"payload missing", "{\"type\":\"session_meta\"}\nrest", "",
     "{\"payload\":{\"model_provider\":" + kSlot + "},\"type\":\"session_meta\"}\nrest"},
    {"payload null", "{\"payload\":null}\nrest", "",
     "{\"payload\":{\"model_provider\":" + kSlot + "}}\nrest"},
    {"carriage return only in a later line", "{\"payload\":{\"model_provider\":\"o\"}}\n{}\r\n", "",
     "{\"payload\":{\"model_provider\":" + kSlot + "}}\r\n{}\r\n"},
    {"text stays as written",
     "{\"payload\":{\"model_provider\":\"o\",\"cwd\":\"/home/\\u7528\\u6237\",\"t\":\"é\"}}\n", "",
     "{\"payload\":{\"model_provider\":" + kSlot +
         ",\"cwd\":\"/home/\\u7528\\u6237\",\"t\":\"é\"}}\n"},
    {"non-ASCII text of a line written anew stays UTF-8",
     "{\"payload\":null,\"cwd\":\"/home/\\u7528\\u6237\"}\n", "",
     "{\"cwd\":\"/home/用户\",\"payload\":{\"model_provider\":" + kSlot + "}}\n"},
    {"slot crossing a sector moves to the next",
     "{\"pad\":\"" + std::string(450, 'p') + "\",\"payload\":{\"model_provider\":\"o\"}}\n", "",
     "{\"pad\":\"" + std::string(450, 'p') +
         "\",\"payload\":{\"model_provider\":" + std::string(512 - 488, ' ') + kSlot + "}}\n"},
    {"a slot left by an earlier switch is reused",
     "{\"payload\":{\"model_provider\":\"openai\"" + std::string(40, ' ') + "}}\n", "",
     "{\"payload\":{\"model_provider\":" + kSlot + "}}\n"},
    {"first line not JSON", "{\"payload\":\n{}\n", "",
     "session_meta 不是有效 JSON\n\nCaused by:\n    [json.exception.parse_error.101] parse error "
     "at line 1, column 12: syntax error while parsing value - unexpected end of input; expected "
     "'[', '{', or a literal",
     true},
    {"nested as deep as allowed",
     "{\"payload\":{\"model_provider\":\"o\"},\"x\":" + std::string(998, '[') +
         std::string(998, ']') + "}\nrest",
     "",
     "{\"payload\":{\"model_provider\":" + kSlot + "},\"x\":" + std::string(998, '[') +
         std::string(998, ']') + "}\nrest"},
    // Writing such a line back would recurse once per level, until the stack ran out.
    {"nested too deep",
     "{\"payload\":{\"model_provider\":\"o\"},\"x\":" + std::string(200'000, '[') +
         std::string(200'000, ']') + "}\nrest",
     "", "session_meta 不是有效 JSON\n\nCaused by:\n    nested more than 1000 levels deep", true},
    {"nested too deep, other provider",
     "{\"payload\":{\"model_provider\":\"o\"},\"x\":" + std::string(200'000, '[') +
         std::string(200'000, ']') + "}\nrest",
     "openai",
     "{\"payload\":{\"model_provider\":\"o\"},\"x\":" + std::string(200'000, '[') +
         std::string(200'000, ']') + "}\nrest"},
    {"empty file", "", "",
     "session_meta 不是有效 JSON\n\nCaused by:\n    [json.exception.parse_error.101] parse error "
     "at line 1, column 1: syntax error while parsing value - unexpected end of input; expected "
     "'[', '{', or a literal",
     true},
};

TEST(SessionRewrite, InMemory) {
  for (const auto& c : kRewrites) {
    SCOPED_TRACE(c.name);
    auto result = rewrite_session_meta_if_provider(c.bytes, c.expected_provider, "corvane");
    // Must stop the test on a mismatch, so that a case expected to succeed cannot be judged by its
    // error text.
    ASSERT_EQ(!result, c.fails);
    EXPECT_EQ(result ? *result : result.error().text(), c.result);
  }
}

// The streamed rewrite of a file gives the same bytes as the rewrite in memory, with the digests
// of both versions, and keeps the file's mode.
TEST(SessionRewrite, StreamedFileMatchesInMemory) {
  TempDir dir;
  const std::string recorded = read_file(kCodexFixtures / kOpenaiSession);
  // Everything after the metadata line. It must not be empty, or the loop below would never reach
  // its size.
  const std::string rest = recorded.substr(recorded.find('\n') + 1);
  // The only certain carriage return comes after 5,000,000 bytes, yet it decides the ending of the
  // first line. A streamed rewrite that looked only at the start of the file would differ from the
  // one in memory here.
  std::string long_with_late_cr = recorded;
  while (long_with_late_cr.size() < 5'000'000)
    long_with_late_cr += rest;
  long_with_late_cr += "{\"late\":true}\r\n";

  std::vector<RewriteCase> cases(std::begin(kRewrites), std::end(kRewrites));
  // The added cases leave `result` empty because this test never reads it: the expected bytes come
  // from the rewrite in memory.
  cases.push_back({"recorded session", recorded, "", ""});
  cases.push_back({"5 MB with a carriage return near the end", long_with_late_cr, "", ""});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One name serves all cases, so the folder should hold exactly one entry after each round.
    const auto file = dir / "s.jsonl";
    write_file(file, c.bytes);
    // Set explicitly because a replacement file created with default permissions would usually be
    // readable by others.
    ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
    auto expected = rewrite_session_meta_if_provider(c.bytes, c.expected_provider, "corvane");
    auto streamed = rewrite_session_file(file, c.expected_provider, "corvane");
    ASSERT_EQ(!streamed, !expected);
    // Both forms must fail on the same input with the same text; there are then no bytes or
    // digests to compare.
    if (!streamed) {
      EXPECT_EQ(streamed.error().text(), expected.error().text());
      continue;
    }
    EXPECT_EQ(read_file(file), *expected);
    // `changed` is about bytes, not about whether a rewrite was asked for: a provider mismatch
    // must report false.
    EXPECT_EQ(streamed->changed, *expected != c.bytes);
    // The digests may be left empty, in which case there is nothing to compare; when the first is
    // present, both must match.
    if (!streamed->before_sha256.empty()) {
      EXPECT_EQ(streamed->before_sha256, sha256(c.bytes));
      EXPECT_EQ(streamed->after_sha256, sha256(*expected));
    }
    struct stat status {};
    ASSERT_EQ(::stat(file.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              1);  // no temporary left behind
  }
}

// The original first line goes back in front of whatever follows the current one: a round trip
// gives the original bytes, lines appended meanwhile stay, and a file already right is not written.
TEST(SessionRewrite, ReplaceFirstLineKeepsTheRest) {
  TempDir dir;
  const std::string original = read_file(kCodexFixtures / kOpenaiSession);
  // The line feed is included, because the replacement line is passed with its own ending.
  const std::string first = original.substr(0, original.find('\n') + 1);
  const std::string appended = "{\"type\":\"event_msg\",\"payload\":{}}\n";
  const auto file = dir / "s.jsonl";
  write_file(file, original);
  ::chmod(file.c_str(), 0640);
  auto migrated = rewrite_session_file(file, "", "corvane");
  ASSERT_TRUE(migrated && migrated->changed);
  // The line handed back is exactly what an undo has to pass in, ending included.
  EXPECT_EQ(migrated->old_first_line, first);

  auto back = replace_first_line(file, first);
  ASSERT_TRUE(back.has_value()) << back.error().text();
  EXPECT_TRUE(back->changed);
  // Undoing swaps the digests: the state before the undo is the one the migration left, and the
  // state after it is the one the migration found.
  EXPECT_EQ(back->before_sha256, migrated->after_sha256);
  EXPECT_EQ(back->after_sha256, migrated->before_sha256);
  EXPECT_EQ(read_file(file), original);
  struct stat status {};
  ASSERT_EQ(::stat(file.c_str(), &status), 0);
  // 0640 has now survived two rewrites of the file, the migration and its undo.
  EXPECT_EQ(status.st_mode & 0777, 0640u);

  // The same call a second time finds the line already in place and must report no change.
  const auto unchanged = replace_first_line(file, first);
  ASSERT_TRUE(unchanged.has_value());
  EXPECT_FALSE(unchanged->changed);

  ASSERT_TRUE(rewrite_session_file(file, "", "corvane"));
  // The unnamed stream is destroyed at the end of this statement, which flushes the added line
  // before the next call reads the file.
  std::ofstream(file, std::ios::app) << appended;
  ASSERT_TRUE(replace_first_line(file, first));
  EXPECT_EQ(read_file(file), original + appended);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            1);  // no temporary left behind
}

// A copy is put back only when its bytes are the ones recorded.
TEST(SessionRewrite, PutBackVerifiedCopy) {
  TempDir dir;
  write_file(dir / "copy.jsonl", "original\n");
  write_file(dir / "file.jsonl", "current\n");
  // The wrong digest goes first, while the file still holds `current`; after a successful
  // put-back, a refusal could no longer be seen in the content. A mismatch is an ordinary false
  // result, not an error.
  for (const auto& [digest, put_back] :
       {std::pair{sha256("something else\n"), false}, std::pair{sha256("original\n"), true}}) {
    auto result = put_back_verified_copy(dir / "copy.jsonl", dir / "file.jsonl", digest);
    ASSERT_TRUE(result) << result.error().text();
    EXPECT_EQ(*result, put_back);
    EXPECT_EQ(read_file(dir / "file.jsonl"), put_back ? "original\n" : "current\n");
  }
  // Hashing the file on disk must agree with hashing the same bytes in memory.
  EXPECT_EQ(*file_sha256(dir / "file.jsonl"), sha256("original\n"));
}

TEST(ProviderRules, ReplacementModel) {
  const std::vector<std::string> available = {"gpt-5.6-terra", "gpt-6.3-astra"};
  const std::pair<const char*, const char*> cases[] = {
      {"gpt-5.6-terra", "gpt-5.6-terra"},
      {"openai::gpt-6.3-astra", "gpt-6.3-astra"},
      {"a::b:: gpt-6.3-astra\t", "gpt-6.3-astra"},
      {"gpt-6.3-astra::legacy", "fallback"},
      {"GPT-5.6-TERRA", "fallback"},
      {"::", "fallback"},
  };
  for (const auto& [model, replacement] : cases)
    EXPECT_EQ(replacement_model(model, available, "fallback"), replacement) << model;
}

// Commas stand only between the marks, so 3 gives two commas and 0 gives an empty string.
TEST(ProviderRules, Placeholders) {
  EXPECT_EQ(placeholders(0), "");
  EXPECT_EQ(placeholders(1), "?");
  EXPECT_EQ(placeholders(3), "?,?,?");
}

}  // namespace
}  // namespace corvane::test
