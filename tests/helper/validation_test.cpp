// validate_config_text: the provider checks with their exact messages, the TOML 1.1 rules the
// parser alone would miss, and the bounds that keep hostile text from crashing the helper.
#include "config/validation.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <string>
#include <vector>

#include "config/debug_text.h"
#include "config/toml_check.h"
#include "process.h"

namespace corvane {
namespace {

using Expectation = std::optional<ProviderExpectation>;

// Holds just the provider id and the env_key name; the required wire_api, "responses", is not part
// of an expectation, so the wire_api cases below find it demanded by the validator itself.
const ProviderExpectation kCorvane{"corvane", "CORVANE_API_KEY"};
// Top message of a TOML failure; the details follow as causes. It is a plain pointer, so
// expressions that continue with a string literal wrap it in std::string first, while those that
// continue with a std::string such as `key` need no wrapping.
constexpr const char* kNotToml = "config.toml 不是合法的 TOML";

// A provider table that satisfies kCorvane; `extra` lines are appended to it.
std::string corvane_config(std::string_view extra = "") {
  // The fixed part ends in a newline, so `extra` starts on its own line and its keys still belong
  // to [model_providers.corvane] until it opens another header. It must not set base_url, wire_api
  // or env_key again, because a repeated key is a TOML error.
  return "model_provider = \"corvane\"\n"
         "[model_providers.corvane]\n"
         "base_url = \"http://127.0.0.1:9/v1\"\n"
         "wire_api = \"responses\"\n"
         "env_key = \"CORVANE_API_KEY\"\n" +
         std::string(extra);
}

// Selects corvane, defined by one inline table holding `fields` after its base_url.
std::string inline_corvane(std::string_view fields) {
  // Leaves wire_api and env_key to the caller, so a case can omit one or give it a wrong value or
  // type. Appending to corvane_config cannot do that, as it already sets both.
  return "model_provider = \"corvane\"\nmodel_providers.corvane = { base_url = \"u\", " +
         std::string(fields) + " }\n";
}

// A dotted key built from this needs a final part: repeated("a.", 3) + "a" is "a.a.a.a", four
// levels. The depth cases below depend on that extra one.
std::string repeated(std::string_view piece, std::size_t times) {
  std::string out;
  // Reserving the full size up front avoids regrowth while appending 100000 pieces or more.
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i)
    out += piece;
  return out;
}

// The failure as "message | cause | cause", or "accepted: <provider or null>".
std::string outcome(std::string_view text, const Expectation& expectation = std::nullopt) {
  // Flattens success and failure into one string so that a case can compare the whole answer at
  // once, including the number and order of causes.
  const auto result = validate_config_text(text, expectation);
  // Success carries an optional provider. An accepted text that selects none prints as null, which
  // keeps it apart from an empty id but would look the same as a provider named "null".
  if (result) return "accepted: " + result->value_or("null");
  std::string out = result.error().message();
  for (const auto& cause : result.error().causes())
    out += " | " + cause;
  return out;
}

// `text` is a std::string rather than a C string so that cases can carry NUL bytes, and `{}` for
// `expectation` means that no particular provider is demanded.
struct Case {
  std::string name;
  std::string text;
  Expectation expectation;
  std::string outcome;
};

void check_all(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    // The trace puts the case name into a failure report. With EXPECT_EQ rather than ASSERT_EQ,
    // one wrong case does not hide those after it.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outcome(c.text, c.expectation), c.outcome);
  }
}

// The providers the Codex CLI knows without a table pass without one; any other id needs its
// table (Codex itself refuses "oss" and "azure" without one).
TEST(ValidateConfigText, CodexBuiltInProvidersNeedNoTable) {
  // The list holds C strings; declaring `id` as std::string converts each one, which the
  // concatenations below need.
  for (const std::string id : {"openai", "ollama", "lmstudio", "amazon-bedrock"}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(outcome("model_provider = \"" + id + "\"\n"), "accepted: " + id);
  }
  // "OpenAI" is here because built-in ids match by exact case: it differs from "openai" only in
  // capitals and is still asked for a table.
  for (const std::string id : {"oss", "azure", "OpenAI"}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(outcome("model_provider = \"" + id + "\"\n"),
              "配置指向 model_provider = \"" + id + "\"，但缺少 [model_providers." + id + "]");
  }
}

// Several cases fix which check answers first. A wrong wire_api is reported before env_key: with
// wire_api = ["responses"] and no env_key at all, the message is about wire_api. A change in the
// order of the checks shows up here as a different message.
TEST(ValidateConfigText, EachFailureMessage) {
  // Shared by four cases: no table at all, a string in its place, model_providers being an
  // integer, and an array of tables. None of them counts as a provider table, so the user sees the
  // same message.
  const std::string missing =
      "配置指向 model_provider = \"mycorp\"，但缺少 [model_providers.mycorp]";
  // A missing wire_api and one that is not a string both read as an empty string, so they end in
  // "" after this prefix.
  const std::string wrong_wire = "[model_providers.corvane] 的 wire_api 是 ";
  check_all({
      {"duplicate key",
       "a = 1\na = 2\n",
       {},
       std::string(kNotToml) + " | line 2, column 5: Error while parsing key-value pair: cannot "
                               "redefine existing integer 'a'"},
      {"duplicate table",
       "[t]\n[t]\n",
       {},
       std::string(kNotToml) + " | line 2, column 1: Error while parsing table header: cannot "
                               "redefine existing table 't'"},
      {"provider not defined", "model_provider = \"mycorp\"\n", {}, missing},
      {"provider not a table",
       "model_provider = \"mycorp\"\n[model_providers]\nmycorp = \"x\"\n",
       {},
       missing},
      {"providers not a table", "model_provider = \"mycorp\"\nmodel_providers = 5\n", {}, missing},
      {"provider is an array of tables",
       "model_provider = \"mycorp\"\n[[model_providers.mycorp]]\nbase_url = \"u\"\n",
       {},
       missing},
      {"empty provider id",
       "model_provider = \"\"\n",
       {},
       "配置指向 model_provider = \"\"，但缺少 [model_providers.]"},
      {"base_url missing",
       "model_provider = \"p\"\n[model_providers.p]\n",
       {},
       "[model_providers.p] 缺少 base_url"},
      {"base_url an integer",
       "model_provider = \"p\"\n[model_providers.p]\nbase_url = 8\n",
       {},
       "[model_providers.p] 缺少 base_url"},
      {"base_url blank",
       "model_provider = \"p\"\n[model_providers.p]\nbase_url = \" \\t\\u3000\"\n",
       {},
       "[model_providers.p] 缺少 base_url"},
      {"selects another provider",
       "model_provider = \"openai\"\n[model_providers.openai]\nbase_url = \"u\"\n", kCorvane,
       "配置的 model_provider 是 \"openai\"，期望 \"corvane\""},
      {"selects none", "model = \"gpt-5\"\n", kCorvane,
       "配置的 model_provider 是 \"\"，期望 \"corvane\""},
      {"selection not a string", "model_provider = 5\n", kCorvane,
       "配置的 model_provider 是 \"\"，期望 \"corvane\""},
      {"selection shown in debug form",
       "model_provider = \"中\\t\\\"x\\u200b\"\n[model_providers.\"中\\t\\\"x\\u200b\"]\nbase_url "
       "= \"u\"\n",
       kCorvane, "配置的 model_provider 是 \"中\\t\\\"x\\u{200b}\"，期望 \"corvane\""},
      {"case matters",
       "model_provider = \"Corvane\"\n[model_providers.Corvane]\nbase_url = \"u\"\n", kCorvane,
       "配置的 model_provider 是 \"Corvane\"，期望 \"corvane\""},
      {"expected table missing", "", ProviderExpectation{"", "K"}, "缺少 [model_providers.]"},
      {"wire_api chat", inline_corvane("wire_api = \"chat\", env_key = \"CORVANE_API_KEY\""),
       kCorvane, wrong_wire + "\"chat\"，期望 \"responses\""},
      {"wire_api missing", inline_corvane("env_key = \"CORVANE_API_KEY\""), kCorvane,
       wrong_wire + "\"\"，期望 \"responses\""},
      {"wire_api not a string", inline_corvane("wire_api = [\"responses\"]"), kCorvane,
       wrong_wire + "\"\"，期望 \"responses\""},
      {"wire_api wrong though env_key matches",
       inline_corvane("wire_api = \"Responses\", env_key = \"CORVANE_API_KEY\""), kCorvane,
       wrong_wire + "\"Responses\"，期望 \"responses\""},
      {"env_key differs", corvane_config(), ProviderExpectation{"corvane", "OTHER_KEY"},
       "[model_providers.corvane] 的 env_key 是 \"CORVANE_API_KEY\"，期望 \"OTHER_KEY\""},
      {"env_key missing", inline_corvane("wire_api = \"responses\""), kCorvane,
       "[model_providers.corvane] 的 env_key 是 \"\"，期望 \"CORVANE_API_KEY\""},
      {"env_key in debug form",
       inline_corvane("wire_api = \"responses\", env_key = \"\\\\K\\\"\\r\\n\\u0000\\u0085键\""),
       kCorvane,
       "[model_providers.corvane] 的 env_key 是 \"\\\\K\\\"\\r\\n\\0\\u{85}键\"，期望 "
       "\"CORVANE_API_KEY\""},
  });
}

// Fixes how little is judged. A model_provider that is not a string counts as no selection when
// nothing is expected, and a table that is not selected may lack base_url, as [model_providers.x]
// does.
TEST(ValidateConfigText, AcceptedConfigurations) {
  // The inline, multi-line and dotted spellings must all lead to the same provider table, so the
  // lookup may not depend on how the table was written. A missing env_key reads as "", which is
  // why it meets an expected empty one.
  check_all({
      {"empty text", "", {}, "accepted: null"},
      {"no model_provider", "model = \"gpt-5\"\n[model_providers.x]\n", {}, "accepted: null"},
      {"model_provider not a string", "model_provider = 5\n", {}, "accepted: null"},
      {"selection without expectation",
       "model_provider = \"p\"\n[model_providers.p]\nbase_url = \"u\"\n",
       {},
       "accepted: p"},
      {"expectation met", corvane_config(), kCorvane, "accepted: corvane"},
      {"other settings are not judged",
       corvane_config("name = 5\nrequest_max_retries = \"x\"\n[profiles.x]\nmodel_provider = 3\n"),
       kCorvane, "accepted: corvane"},
      {"inline provider table",
       "model_provider = \"corvane\"\nmodel_providers = { corvane = { base_url = \"u\", wire_api = "
       "\"responses\", env_key = \"CORVANE_API_KEY\" } }\n",
       kCorvane, "accepted: corvane"},
      {"multi-line inline table with trailing comma",
       "model_provider = \"corvane\"\n[model_providers]\ncorvane = {\n  base_url = \"u\", # the "
       "gateway\n  wire_api = \"responses\",\n  env_key = \"CORVANE_API_KEY\",\n}\n",
       kCorvane, "accepted: corvane"},
      {"dotted keys",
       "model_provider = \"corvane\"\nmodel_providers.corvane.base_url = "
       "\"u\"\nmodel_providers.corvane.wire_api = \"responses\"\nmodel_providers.corvane.env_key = "
       "\"CORVANE_API_KEY\"\n",
       kCorvane, "accepted: corvane"},
      {"empty expected env_key met by a missing one", inline_corvane("wire_api = \"responses\""),
       ProviderExpectation{"corvane", ""}, "accepted: corvane"},
      {"CRLF and a byte order mark",
       "\xEF\xBB\xBF"
       "model_provider = \"p\"\r\n[model_providers.p]\r\nbase_url = \"u\"\r\n",
       {},
       "accepted: p"},
  });
}

TEST(ValidateConfigText, RealCodexConfigurations) {
  // The fixture folder comes in as a compile definition, so the test does not depend on the
  // directory it is run from.
  const std::filesystem::path folder = std::filesystem::path(CORVANE_FIXTURES_DIR) / "codex";
  std::size_t seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    // The iterator does not descend into subfolders, and files with another extension may sit
    // beside the configurations without being checked.
    if (entry.path().extension() != ".toml") continue;
    SCOPED_TRACE(entry.path().string());
    ++seen;
    const std::string text = test::read_file(entry.path());
    // A .toml file added to this folder must select corvane with the matching wire_api and
    // env_key, or this test fails.
    EXPECT_EQ(outcome(text), "accepted: corvane");
    EXPECT_EQ(outcome(text, kCorvane), "accepted: corvane");
  }
  // Without this count, a folder holding no .toml file would let the test pass without checking
  // anything.
  EXPECT_GT(seen, 0u) << "no configuration in " << folder;
}

// toml++ with its TOML 1.1 switch also takes these; TOML 1.1 does not.
TEST(TomlCheck, RejectsWhatTheParserWouldLetThrough) {
  // The column is appended as text and points at the offending character, or at the start of the
  // number including its sign. In "[t.a+]" the plus is the fifth character, hence column 5.
  const std::string key = " | line 1, column ";
  const std::string bare = ": bare keys may contain only ASCII letters, digits, '-' and '_', saw ";
  // The whole number is quoted as written, with its sign and letter case. Columns count code
  // points: in x = ["中文", 0x.8p1] the number starts at column 12, though it is the sixteenth byte.
  const std::string hex = ": hexadecimal floating-point numbers are not allowed, saw ";
  // The last case needs the string's end found exactly. In """a""""" the first two of the five
  // quotes are content and the other three close the string; closing at the first three would
  // leave two stray quotes and misread the line after it.
  check_all({
      {"plus in a bare key", "a+b = 1\n", {}, kNotToml + key + "2" + bare + "'+'"},
      {"plus in a table header", "[t.a+]\n", {}, kNotToml + key + "5" + bare + "'+'"},
      {"plus in an inline table key",
       "x = { y.+z = 1 }\n",
       {},
       kNotToml + key + "9" + bare + "'+'"},
      {"Greek bare key",
       "μ = \"greek small letter mu\"\n",
       {},
       kNotToml + key + "1" + bare + "'μ'"},
      {"Chinese bare key after a string",
       "s = \"中文\"\n[表.x]\n",
       {},
       std::string(kNotToml) + " | line 2, column 2" + bare + "'表'"},
      {"hexadecimal float", "x = 0x1p3\n", {}, kNotToml + key + "5" + hex + "'0x1p3'"},
      {"signed hexadecimal float",
       "x = -0X1.8P-2\n",
       {},
       kNotToml + key + "5" + hex + "'-0X1.8P-2'"},
      {"hexadecimal float in an array, columns in code points",
       "x = [\"中文\", 0x.8p1]\n",
       {},
       kNotToml + key + "12" + hex + "'0x.8p1'"},
      {"hexadecimal float in an inline table",
       "x = {a = 1, b = +0xAp1}\n",
       {},
       kNotToml + key + "17" + hex + "'+0xAp1'"},
      {"after a multi-line string closed by five quotes",
       "s = \"\"\"a\"\"\"\"\"\nb+c = 1\n",
       {},
       std::string(kNotToml) + " | line 2, column 2" + bare + "'+'"},
  });
}

// The counterpart of the rejections: the same characters must pass wherever they are not part of a
// bare key or a hexadecimal float.
TEST(TomlCheck, NoFalseAlarmsInStringsCommentsAndValues) {
  // The near misses matter most. In the multi-line string, \""" is an escaped quote plus two plain
  // ones, so the string goes on. 0xDEADbeef has letters but no exponent, and the plus in 1.5e+3
  // belongs to a value. A space inside a date-time must not end the value early, or the time would
  // be taken for something else.
  check_all({
      {"strings", "s = \"a+b é 0x1p3\"\nt = 'x+y = 0x1p1'\n", {}, "accepted: null"},
      {"escaped quotes", "s = \"\\\"a+b = 0x1p1\\\"\"\n", {}, "accepted: null"},
      {"comments", "# é+ = 0x1p1\na = 1 # [b+]\n", {}, "accepted: null"},
      {"multi-line strings",
       "m = \"\"\"\na+b = 1\n\\\"\"\"é = 0x1p3\n\"\"\"\nl = '''\n[é+]\n''''\n",
       {},
       "accepted: null"},
      {"quoted keys", "\"é+\" = 1\n'a+b'.\"0x1p1\" = 2\n[\"表\".'+']\n", {}, "accepted: null"},
      {"numbers",
       "a = +1.5e+3\nb = 0xDEADbeef\nc = -0.0\nd = +inf\ne = 1_000\nf = 0o17\ng = 0b1\n",
       {},
       "accepted: null"},
      {"date-times with a space",
       "a = 1979-05-27 07:32:00Z\nb = { c = 1979-05-27 07:32:00-07:00, d = 1 }\ne = [1979-05-27 "
       "07:32, 1]\n",
       {},
       "accepted: null"},
      {"continued lines starting with characters toml++ mistook",
       "s = \"\"\"\\\n\u00a7\"\"\"\nt = \"\"\"\\\n  \u3002\u3042\"\"\"\n",
       {},
       "accepted: null"},
      {"arrays of tables",
       "[[a.b]]\nc = [ { d = [ 1, { e = 'x' } ] } ]\n[[a.b]]\n",
       {},
       "accepted: null"},
  });
}

// These texts fail in toml++ itself, so the expected wording after the position is the library's
// and may change when it is upgraded.
TEST(TomlCheck, ParserFailuresArePositioned) {
  check_all({
      // toml++ would abort here with its assertions on.
      {"lone bracket",
       "[",
       {},
       std::string(kNotToml) +
           " | line 1, column 2: Error while parsing table header: encountered end-of-file"},
      {"NUL after a value",
       std::string("a = 1 \0\n", 8),
       {},
       std::string(kNotToml) + " | line 1, column 7: Error while parsing key-value pair: expected "
                               "a comment or whitespace, saw '\\u0000'"},
      {"NUL in a string",
       std::string("a = \"x\0\"\n", 9),
       {},
       std::string(kNotToml) + " | line 1, column 7: Error while parsing string: unescaped control "
                               "characters other than TAB (U+0009) are explicitly prohibited"},
      {"CJK punctuation after a value",
       "a = 1 \u3002\n",
       {},
       std::string(kNotToml) + " | line 1, column 7: Error while parsing key-value pair: expected "
                               "a comment or whitespace, saw '\u3002'"},
      {"invalid UTF-8",
       "a = \"\xff\"\n",
       {},
       std::string(kNotToml) + " | line 1, column 5: Encountered invalid utf-8 sequence"},
      {"unclosed array",
       "a = [1,\n",
       {},
       std::string(kNotToml) +
           " | line 1, column 9: Error while parsing array: encountered end-of-file"},
  });
}

TEST(TomlCheck, BoundsGiveClearFailures) {
  // 4 MiB is 4 * 1024 * 1024 = 4194304 bytes. "# " and the newline take 3, so kMaxTomlBytes - 3
  // letters fill the limit exactly and one more goes over it.
  const std::string too_big =
      std::string(kNotToml) +
      " | the text is 4194305 bytes long; at most 4194304 bytes (4 MiB) are accepted";
  // Key parts count as levels: repeated("a.", kMaxTomlDepth - 1) + "a" has exactly kMaxTomlDepth
  // parts and passes, and one more part fails at the start of the key.
  const std::string too_deep =
      std::string(kNotToml) +
      " | line 1, column 1: keys and array indices nest more than 1000 levels deep";
  // Here the parser's own limit answers. The first bracket is at column 5, so the 257th, the first
  // beyond 256, is at 5 + 256 = 261. With "{a=" each level takes three characters, giving 5 + 3 *
  // 256 = 773.
  const std::string nested_arrays = std::string(kNotToml) +
                                    " | line 1, column 261: Error while parsing value: exceeded "
                                    "maximum nested value depth of 256 (TOML_MAX_NESTED_VALUES)";
  // The depth bound must answer before the parser's nesting limit, as the 100000 arrays show:
  // bracket 1001, at column 1005, lies under the key x and 1000 indices, so 1001 levels. Header
  // and key add up: 501 + 501 parts is 1002. In the last case each table takes 43 characters and
  // adds 21 key parts; 47 tables and x make 988 levels, and the 48th key, at 5 + 47 * 43 + 1 =
  // 2027, takes that to 1009.
  check_all({
      {"largest text", "# " + std::string(kMaxTomlBytes - 3, 'x') + "\n", {}, "accepted: null"},
      {"one byte more", "# " + std::string(kMaxTomlBytes - 2, 'x') + "\n", {}, too_big},
      {"deepest dotted key", repeated("a.", kMaxTomlDepth - 1) + "a = 1\n", {}, "accepted: null"},
      {"one level deeper", repeated("a.", kMaxTomlDepth) + "a = 1\n", {}, too_deep},
      {"150000 dotted key parts", repeated("a.", 150000) + "a = 1\n", {}, too_deep},
      {"150000 header key parts", "[" + repeated("a.", 150000) + "a]\n", {}, too_deep},
      {"deep key then a syntax error",
       repeated("a.", kMaxTomlDepth - 1) + "a = 1\n!",
       {},
       std::string(kNotToml) + " | line 2, column 1: Error while parsing root table: expected "
                               "keys, tables, whitespace or comments, saw '!'"},
      {"header adds to key depth",
       "[" + repeated("a.", kMaxTomlDepth / 2) + "a]\n" + repeated("b.", kMaxTomlDepth / 2) +
           "b = 1\n",
       {},
       std::string(kNotToml) +
           " | line 2, column 1: keys and array indices nest more than 1000 levels deep"},
      {"nested arrays", "x = " + repeated("[", 300) + repeated("]", 300), {}, nested_arrays},
      {"nested inline tables",
       "x = " + repeated("{a=", 300) + "1" + repeated("}", 300),
       {},
       std::string(kNotToml) + " | line 1, column 773: Error while parsing value: exceeded maximum "
                               "nested value depth of 256 (TOML_MAX_NESTED_VALUES)"},
      {"100000 nested arrays",
       "x = " + repeated("[", 100000),
       {},
       std::string(kNotToml) +
           " | line 1, column 1005: keys and array indices nest more than 1000 levels deep"},
      {"long keys inside nested inline tables",
       "x = " + repeated("{" + repeated("k.", 20) + "k=", 100),
       {},
       std::string(kNotToml) +
           " | line 1, column 2027: keys and array indices nest more than 1000 levels deep"},
  });
}

// The parse has its own stack: a caller with a small one still gets an answer, not a crash.
TEST(TomlCheck, DeepTextOnASmallCallerStack) {
  // Both lines stay just inside their limits, kMaxTomlDepth key parts and 250 arrays of the 256
  // allowed, so the text is accepted and still needs deep recursion. The job lives on this
  // function's stack, so the thread must be joined before it goes away.
  struct Job {
    std::string text;
    std::string result;
  } job{repeated("a.", kMaxTomlDepth - 1) + "a = 1\n" + "x = " + repeated("[", 250) +
            repeated("]", 250) + "\n",
        ""};
  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  // 256 << 10 is 262144 bytes, or 256 KiB. The result is asserted because a refused size would
  // leave the default stack and the test would prove nothing.
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, std::size_t{256} << 10), 0);
  pthread_t thread;
  // The lambda captures nothing, so it converts to the function pointer that pthread_create takes;
  // the job travels through the void pointer instead.
  const auto run = [](void* data) -> void* {
    auto* job = static_cast<Job*>(data);
    // The thread just records the answer, and the assertion on it runs in the test's own thread.
    job->result = validate_config_text(job->text, std::nullopt) ? "accepted" : "rejected";
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attributes, run, &job), 0);
  // Joining makes the thread's write to job.result visible here; reading it earlier would be a
  // data race.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
  EXPECT_EQ(job.result, "accepted");
}

// Every cut of a real configuration, and of a text that walks every lexer path, ends in an answer:
// accepted, a provider message, or "not TOML" with one positioned cause.
TEST(TomlCheck, EveryPrefixIsHandled) {
  // The second text packs a byte order mark, CRLF, quoted and literal keys, strings closed by
  // extra quotes, a nested inline table, a date-time and an array of tables into a few lines, so
  // that a cut can land inside each of them.
  const std::string texts[] = {
      test::read_file(std::filesystem::path(CORVANE_FIXTURES_DIR) / "codex/config_corvane.toml"),
      "\xEF\xBB\xBF# c\r\n[a.\"b\".'c']\nk = \"\"\"x\\\"\"\"\"\"\nl = '''y''''\nm = [1, { n.o = "
      "'p', q = [ "
      "1979-05-27 07:32:00 ] }, # r\n]\n[[s]]\nt = 0x1p3\n中 = \"文\"\n",
  };
  for (const auto& text : texts) {
    // Runs from the empty text to the complete one. Cuts are made by byte, so some split a
    // multi-byte character such as 中 and hand over invalid UTF-8.
    for (std::size_t length = 0; length <= text.size(); ++length) {
      const auto result = validate_config_text(text.substr(0, length), kCorvane);
      if (!result && result.error().message() == kNotToml) {
        SCOPED_TRACE(text.substr(0, length));
        // An assertion rather than an expectation, because the next line indexes the first cause
        // and must not run on an empty list.
        ASSERT_EQ(result.error().causes().size(), 1u);
        EXPECT_TRUE(result.error().causes()[0].starts_with("line "));
      } else if (!result) {
        // Provider failures say everything in the message itself, so a cause here would mean that
        // a TOML failure came out under the wrong message.
        EXPECT_TRUE(result.error().causes().empty());
      }
    }
  }
}

TEST(DebugText, EscapesWhatDoesNotPrint) {
  const struct {
    std::string text;
    std::string debug;
  } cases[] = {
      {"", "\"\""},
      {"openai", "\"openai\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {std::string("\t\r\n\0", 4), "\"\\t\\r\\n\\0\""},
      {"\x01\x1b\x7f", "\"\\u{1}\\u{1b}\\u{7f}\""},
      {"\u0085\u00a0\u00ad", "\"\\u{85}\\u{a0}\\u{ad}\""},
      {"a\u200bb\u2028c\u2029\ufeff\u3000", "\"a\\u{200b}b\\u{2028}c\\u{2029}\\u{feff}\\u{3000}\""},
      {"\U000e0041\ue000\ufdd0\U0010ffff", "\"\\u{e0041}\\u{e000}\\u{fdd0}\\u{10ffff}\""},
      {"中文 é 😀 a b", "\"中文 é 😀 a b\""},
      {"\xff\xe4\xb8", "\"\\x{ff}\\x{e4}\\x{b8}\""},
  };
  for (const auto& c : cases) {
    // The expected form serves as the trace because the raw text may hold control characters that
    // would garble a report.
    SCOPED_TRACE(c.debug);
    EXPECT_EQ(debug_text(c.text), c.debug);
  }
}

}  // namespace
}  // namespace corvane
