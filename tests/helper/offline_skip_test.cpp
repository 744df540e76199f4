/*
 * Checks how extensions whose addresses cannot be reached are switched off in a config text and
 * switched on again. The first tests pin down the text rules one at a time: finding marked lines,
 * reading hosts and endpoints out of URLs, collecting extensions from sections and cached plugin
 * packages, and marking sections. The later ones run skip_unreachable, which combines these rules,
 * with a probe supplied by the test, so that its answers, failures and call count are known.
 * MARKED is the link between runs: disabling writes it and the next run must recognise it, or a
 * skipped extension would stay off after its host came back.
 */
#include "config/offline_skip.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "config/host_probe.h"
#include "private_loopback.h"
#include "process.h"
#include "temp_dir.h"
#include "unique_fd.h"

#include "offline_skip_fixture.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;

// The probes' tests bind fixed loopback addresses on port 443; each test process holds them in a
// network namespace of its own.
[[maybe_unused]] const bool kPrivateLoopback = test::enter_private_loopback();
using test::ChildProcess;
using test::Endpoints;
using test::https;
using test::TempDir;
using test::write_file;

// ---- pure text rules ---------------------------------------------------------------------------

TEST(ReenableMarked, TurnsEveryMarkedLineIntoEnabledTrue) {
  // The last three rows fix what makes a line marked: the full note, whatever stands before or
  // after it. So `x = 1` with the note becomes `enabled = true`, while `enabled = false` with only
  // the shorter note stays as it is.
  const struct {
    std::string_view text;
    // The result has LF line endings and a final newline even where the input had CRLF or no last
    // newline. Empty input stays empty and does not turn into a single newline.
    std::string_view expected;
    // Counts rewritten lines; the row with sections a and b gives 2.
    std::size_t count;
  } cases[] = {
      {"", "", 0},
      {"[mcp_servers.a]\r\n" MARKED "\r\nurl = \"https://a.example\"",
       "[mcp_servers.a]\nenabled = true\nurl = \"https://a.example\"\n", 1},
      {"[a]\n    " MARKED "   \n[b]\n" MARKED "\n", "[a]\nenabled = true\n[b]\nenabled = true\n",
       2},
      {"x = 1 # corvane 已跳过：此地址当前不可达\n", "enabled = true\n", 1},
      {"# corvane 已跳过：此地址当前不可达 (note)\n", "enabled = true\n", 1},
      {"[a]\nenabled = false\nenabled = false # corvane 已跳过\n",
       "[a]\nenabled = false\nenabled = false # corvane 已跳过\n", 0},
  };
  for (const auto& c : cases) {
    const ReenableResult result = reenable_marked(c.text);
    EXPECT_EQ(result.text, c.expected) << c.text;
    EXPECT_EQ(result.count, c.count) << c.text;
  }
}

TEST(HostOf, TakesTheHostWithoutUserInformationOrPort) {
  const struct {
    std::string_view url;
    std::optional<std::string> host;
  } cases[] = {
      {"https://mcp.example.com", "mcp.example.com"},
      {"http://mcp.example.com/sse", "mcp.example.com"},
      {"https://user:pw@mcp.example.com:8443/sse?x=1#y", "mcp.example.com"},
      {"https://a@b@mcp.example.com/", "mcp.example.com"},
      {"https://mcp.example.com?next=a@b", "mcp.example.com"},
      {"https://mcp.example.com#a@b", "mcp.example.com"},
      {"http://[::1]:38451/mcp", "::1"},
      {"https://u@[fe80::1]/", "fe80::1"},
      {"https://[::1", std::nullopt},
      {"https://user@/x", std::nullopt},
      {"https://:443", std::nullopt},
      {"HTTPS://mcp.example.com", std::nullopt},
      {"wss://mcp.example.com", std::nullopt},
      {"mcp.example.com", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(host_of(c.url), c.host) << c.url;
}

// A missing port, or a colon with nothing after it, means the scheme's default: 443 for https, 80
// for http. A written port must be digits only and within 1 to 65535, so `0`, `65536`, `+80` and
// `8a` reject the whole URL. Brackets are accepted only as one pair around the entire host.
TEST(EndpointOf, TakesTheSchemeHostAndPortTheUrlIsServedAt) {
  const struct {
    std::string_view url;
    // The port is always spelled out and IPv6 hosts get their brackets back, so two URLs served at
    // the same place compare equal as strings.
    std::optional<std::string> origin;
  } cases[] = {
      {"https://mcp.example.com/sse", "https://mcp.example.com:443"},
      {"http://mcp.example.com/sse", "http://mcp.example.com:80"},
      {"http://127.0.0.1:38451/mcp", "http://127.0.0.1:38451"},
      {"https://user:pw@mcp.example.com:8443/sse?x=1", "https://mcp.example.com:8443"},
      {"http://[::1]:38451/mcp", "http://[::1]:38451"},
      {"https://[2001:db8::1]", "https://[2001:db8::1]:443"},
      {"https://mcp.example.com:/x", "https://mcp.example.com:443"},
      {"https://mcp.example.com:0/x", std::nullopt},
      {"https://mcp.example.com:65536/x", std::nullopt},
      {"https://mcp.example.com:+80/x", std::nullopt},
      {"https://mcp.example.com:8a/x", std::nullopt},
      {"https://[::1]x/", std::nullopt},
      {"https://a]b.example/", std::nullopt},
      {"https://[[::1]:443/", std::nullopt},
      {"https://[::1]]/", std::nullopt},
      {"https://:443", std::nullopt},
      {"wss://mcp.example.com", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto endpoint = endpoint_of(c.url);
    // origin() may only be called on an endpoint that exists. Wrapping it in std::optional gives
    // both branches of the conditional a common type with nullopt.
    EXPECT_EQ(endpoint ? std::optional(endpoint->origin()) : std::nullopt, c.origin) << c.url;
  }
}

TEST(CollectExtensions, ReadsEnabledMcpServerSections) {
  const struct {
    std::string_view label;
    std::string_view text;
    // Holds the section header without brackets, the name shown to the user, and the endpoints,
    // listed here in sorted order and not in the order of the text: one, three, two.
    std::vector<Extension> expected;
  } cases[] = {
      {"no extension sections",
       "model = \"gpt-5\"\n[profiles.a]\nurl = \"https://a.example\"\n",
       {}},
      {"url lines before any section", "url = \"https://a.example\"\n[mcp_servers.a]\n", {}},
      {"one url, CRLF",
       "[mcp_servers.docs]\r\nurl = \"https://docs.example.com/mcp\"\r\n",
       {{"mcp_servers.docs", "docs", Endpoints{https("docs.example.com")}}}},
      {"url spellings",
       "  [mcp_servers.a]  \nurl=\"https://one.example\"\n   url  =  \"https://two.example\"  \n"
       "url = https://three.example/x\nurl = \"ftp://dropped.example\"\n",
       {{"mcp_servers.a", "a",
         Endpoints{https("one.example"), https("three.example"), https("two.example")}}}},
      {"user information, port and path",
       "[mcp_servers.a]\nurl = \"https://token:x@mcp.example.com:8443/v1/sse\"\n",
       {{"mcp_servers.a", "a", Endpoints{https("mcp.example.com", 8443)}}}},
      {"the scheme and port of each url",
       "[mcp_servers.local]\nurl = \"http://127.0.0.1:38451/mcp\"\nurl = \"http://[::1]:38451/\"\n"
       "url = \"https://127.0.0.1\"\nurl = \"https://127.0.0.1:bad/\"\n",
       {{"mcp_servers.local", "local",
         Endpoints{{"http", "127.0.0.1", 38451}, {"http", "::1", 38451}, https("127.0.0.1")}}}},
      {"no url line", "[mcp_servers.local]\ncommand = \"npx\"\nargs = [\"-y\", \"server\"]\n", {}},
      {"disabled", "[mcp_servers.a]\nenabled = false\nurl = \"https://a.example\"\n", {}},
      {"disabled, then keys beginning with enabled",
       "[mcp_servers.a]\nenabled = false # mine\nenabled_tools = [\"x\"]\n"
       "url = \"https://a.example\"\n",
       {}},
      {"the last enabled line counts",
       "[mcp_servers.a]\nenabled = false\n  enabled = true\nurl = \"https://a.example\"\n"
       "[mcp_servers.b]\nenabled = true\nenabled = falsehood\nurl = \"https://b.example\"\n",
       {{"mcp_servers.a", "a", Endpoints{https("a.example")}}}},
      {"url lines of the next section stay there",
       "[mcp_servers.a]\nurl = \"https://a.example\"\n[mcp_servers.a.env]\nX = \"1\"\n"
       "[other]\nurl = \"https://other.example\"\n[mcp_servers.b]\nurl = \"https://b.example\"\n",
       {{"mcp_servers.a", "a", Endpoints{https("a.example")}},
        {"mcp_servers.b", "b", Endpoints{https("b.example")}}}},
      {"plugins without packages", "[plugins.\"tool@market\"]\n[plugins.\"noat\"]\n", {}},
  };
  // Stays empty, which is why the plugin sections in the last case yield nothing: without a cached
  // package they have no URLs.
  const TempDir home;
  for (const auto& c : cases)
    EXPECT_EQ(collect_extensions(c.text, home.path()), c.expected) << c.label;
}

// A plugin key `tool@market` is looked up under `plugins/cache/market/tool`, with the part after
// the `@` first. Endpoints from all its readable packages are merged into one extension.
TEST(CollectExtensions, ReadsTheUrlsOfEveryCachedPackageOfAPlugin) {
  const TempDir home;
  const auto packages = home / "plugins/cache/market/tool";
  // Covers a nested `url`, one without a space after the colon, and user information to strip. The
  // key `urls` must not be taken for `url`, so no.example is missing from the expected endpoints.
  write_file(packages / "1.0.0/.mcp.json",
             R"({"mcpServers": {"a": {"url": "https://a.example/mcp"},
                 "b": {"type": "http", "url":"https://key@b.example:8443/x", "urls": "https://no.example"}}})");
  // `stdio` is not an http address and is passed over. d.example is not expected either: its
  // slashes are escaped, and the URL is matched as spelled in the file, without JSON decoding.
  write_file(
      packages / "2.0.0/.mcp.json",
      R"({"url": "https://c.example", "x": {"url": "stdio"}, "y": {"url": "https:\/\/d.example"}})");
  std::filesystem::create_directories(packages / "3.0.0/.mcp.json");  // unreadable: a directory
  std::filesystem::create_directories(packages / "4.0.0");            // no package file
  // A plain file among the package directories must not stop the scan.
  write_file(packages / "NOTES", "not a package");
  write_file(packages / "5.0.0/.mcp.json", "{\"url\": \"https://e.example\xff\"}");  // not UTF-8
  // A good package of a disabled plugin; off.example would show up if the `enabled = false` line
  // were ignored.
  write_file(home / "plugins/cache/market/off/1/.mcp.json", R"({"url": "https://off.example"})");
  // Lies where `tool@market` would lead if its two parts were swapped, so a wrong path order
  // yields swap.example.
  write_file(home / "plugins/cache/tool/market/1/.mcp.json", R"({"url": "https://swap.example"})");

  const std::string text =
      "[mcp_servers.first]\nurl = \"https://first.example\"\n"
      "[plugins.\"tool@market\"]\nenabled = true\n"
      "[plugins.\"off@market\"]\nenabled = false\n"
      "[plugins.\"missing@market\"]\n";
  // The plugin's header keeps its quotes because disable_sections finds a section by exactly this
  // text. `missing@market` has no cache directory and gives no entry, not one with an empty
  // endpoint list.
  EXPECT_EQ(collect_extensions(text, home.path()),
            (std::vector<Extension>{
                {"mcp_servers.first", "first", Endpoints{https("first.example")}},
                {"plugins.\"tool@market\"", "tool@market",
                 Endpoints{https("a.example"), https("b.example", 8443), https("c.example")}},
            }));
}

TEST(DisableSections, MarksTheListedSections) {
  using Headers = std::vector<std::string>;
  // A section's existing `enabled` line is replaced where it stands; without one, the mark is
  // inserted right below the header. With no headers listed the text is returned byte for byte,
  // CRLF included, while an actual edit leaves LF endings throughout.
  const struct {
    std::string_view label;
    std::string_view text;
    // Headers are matched whole: `mcp_servers.a` must leave `[mcp_servers.ab]` alone.
    Headers headers;
    std::string_view expected;
  } cases[] = {
      {"nothing listed: untouched, CRLF kept",
       "[mcp_servers.a]\r\nenabled = true\r\n",
       {},
       "[mcp_servers.a]\r\nenabled = true\r\n"},
      {"no enabled line: inserted after the header",
       "model = \"m\"\r\n[mcp_servers.a]\r\nurl = \"https://a.example\"", Headers{"mcp_servers.a"},
       "model = \"m\"\n[mcp_servers.a]\n" MARKED "\nurl = \"https://a.example\"\n"},
      {"indented enabled line with a comment: replaced without indentation",
       "[mcp_servers.a]\nurl = \"https://a.example\"\n  enabled = true # mine\nx = 1\n",
       Headers{"mcp_servers.a"},
       "[mcp_servers.a]\nurl = \"https://a.example\"\n" MARKED "\nx = 1\n"},
      {"only keys beginning with enabled: inserted, the keys stay",
       "[mcp_servers.a]\nenabled_tools = [\"x\"]\n", Headers{"mcp_servers.a"},
       "[mcp_servers.a]\n" MARKED "\nenabled_tools = [\"x\"]\n"},
      {"only the first enabled line is replaced",
       "[mcp_servers.a]\nenabled = true\nenabled = true\n", Headers{"mcp_servers.a"},
       "[mcp_servers.a]\n" MARKED "\nenabled = true\n"},
      {"other sections stay, even with a longer name",
       "[mcp_servers.ab]\nenabled = true\n[plugins.\"t@m\"]\n[mcp_servers.a]\nenabled = true\n"
       "[mcp_servers.c]\n",
       Headers{"plugins.\"t@m\"", "mcp_servers.a"},
       "[mcp_servers.ab]\nenabled = true\n[plugins.\"t@m\"]\n" MARKED "\n[mcp_servers.a]\n" MARKED
       "\n[mcp_servers.c]\n"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(disable_sections(c.text, c.headers), c.expected) << c.label;
}

TEST(DisableSections, IsUndoneByReenableMarked) {
  const std::string text =
      "[mcp_servers.a]\n  enabled = true\nurl = \"https://a.example\"\n"
      "[mcp_servers.b]\nurl = \"https://b.example\"\n";
  const std::string disabled = disable_sections(text, {"mcp_servers.a", "mcp_servers.b"});
  const ReenableResult back = reenable_marked(disabled);
  EXPECT_EQ(back.count, 2u);
  // Undoing restores the meaning, not the bytes: section a loses the indentation of its `enabled`
  // line, and b keeps an `enabled = true` it never had before.
  EXPECT_EQ(back.text,
            "[mcp_servers.a]\nenabled = true\nurl = \"https://a.example\"\n"
            "[mcp_servers.b]\nenabled = true\nurl = \"https://b.example\"\n");
  // A second disable finds the restored line and replaces it instead of inserting another.
  EXPECT_EQ(disable_sections(back.text, {"mcp_servers.b"}),
            "[mcp_servers.a]\nenabled = true\nurl = \"https://a.example\"\n"
            "[mcp_servers.b]\n" MARKED "\nurl = \"https://b.example\"\n");
}

// ---- skipping with a probe the test controls ------------------------------------------------

// Answers from a table by origin; an endpoint missing from it makes the probe throw.
EndpointProbe answering(std::map<std::string, bool> answers, std::atomic<int>* calls = nullptr) {
  // The probe owns its table but only borrows `calls`, which must outlive it. Lookups do not
  // change the table, so probing threads can share it without a lock.
  return [answers = std::move(answers), calls](const Endpoint& endpoint) {
    // Counted before the lookup, so a probe that throws is counted too.
    if (calls != nullptr) ++*calls;
    const auto answer = answers.find(endpoint.origin());
    if (answer == answers.end()) throw std::runtime_error("probe failed for " + endpoint.origin());
    return answer->second;
  };
}

TEST(SkipUnreachable, WithoutExtensionsProbesNothing) {
  const TempDir home;
  // The counter is what proves that nothing was probed. The empty table would make a probe throw,
  // but skip_unreachable absorbs probe failures, so that alone would go unnoticed.
  std::atomic<int> calls = 0;
  const SkipResult result = skip_unreachable(
      "model = \"m\"\r\n[mcp_servers.off]\r\nenabled = false\r\nurl = \"https://x\"", home.path(),
      answering({}, &calls));
  EXPECT_EQ(result.text,
            "model = \"m\"\n[mcp_servers.off]\nenabled = false\nurl = \"https://x\"\n");
  EXPECT_TRUE(result.skipped.empty());
  EXPECT_EQ(calls, 0);
}

TEST(SkipUnreachable, DisablesExtensionsWhoseEndpointsAllAnsweredUnreachable) {
  const TempDir home;
  // An extension is skipped only if every endpoint answered unreachable. `half` stays because one
  // endpoint is up, and `broken` because a failed probe is no proof of being down. `up` starts out
  // marked and must be enabled again before collection, or it would never be probed.
  const std::string text =
      "[mcp_servers.down]\nurl = \"https://down.example\"\n"
      "[mcp_servers.half]\nurl = \"https://down.example/a\"\nurl = \"https://up.example/b\"\n"
      "[mcp_servers.broken]\nurl = \"https://down.example\"\nurl = \"https://throws.example\"\n"
      "[mcp_servers.up]\n" MARKED
      "\nurl = \"https://up.example\"\n"
      "[mcp_servers.also_down]\nenabled = true\nurl = \"https://down2.example\"\n"
      "[mcp_servers.other_port]\nurl = \"https://up.example:8443/x\"\n";
  std::atomic<int> calls = 0;
  const SkipResult result = skip_unreachable(text, home.path(),
                                             answering({{"https://down.example:443", false},
                                                        {"https://down2.example:443", false},
                                                        {"https://up.example:443", true},
                                                        {"https://up.example:8443", false}},
                                                       &calls));
  // These are display names in the order of the text. `other_port` is listed although up.example
  // answers on 443, since the answer belongs to the port as well as the host.
  EXPECT_EQ(result.skipped, (std::vector<std::string>{"down", "also_down", "other_port"}));
  EXPECT_EQ(
      result.text,
      "[mcp_servers.down]\n" MARKED
      "\nurl = \"https://down.example\"\n"
      "[mcp_servers.half]\nurl = \"https://down.example/a\"\nurl = \"https://up.example/b\"\n"
      "[mcp_servers.broken]\nurl = \"https://down.example\"\nurl = \"https://throws.example\"\n"
      "[mcp_servers.up]\nenabled = true\nurl = \"https://up.example\"\n"
      "[mcp_servers.also_down]\n" MARKED
      "\nurl = \"https://down2.example\"\n"
      "[mcp_servers.other_port]\n" MARKED "\nurl = \"https://up.example:8443/x\"\n");
  // The sections hold 8 URLs but 5 endpoints: down, up, throws and down2 on port 443, and up on
  // 8443. Paths such as `/a` do not make an endpoint distinct.
  EXPECT_EQ(calls, 5);  // each distinct endpoint once
}

TEST(SkipUnreachable, GivesTheSameTextOnEveryRunAndRestoresHostsThatCameBack) {
  const TempDir home;
  const std::string text =
      "# mine\r\n[mcp_servers.a]\r\n  enabled = true\r\nurl = \"https://a.example\"\r\n"
      "[mcp_servers.b]\r\nurl = \"https://b.example\"\r\n";
  const auto down = answering({{"https://a.example:443", false}, {"https://b.example:443", false}});
  const SkipResult first = skip_unreachable(text, home.path(), down);
  // Runs on the output of the first run, where both sections are already marked. If marks were not
  // lifted first, both would count as disabled and the skipped list would come back empty.
  const SkipResult second = skip_unreachable(first.text, home.path(), down);
  EXPECT_EQ(first.text, "# mine\n[mcp_servers.a]\n" MARKED
                        "\nurl = \"https://a.example\"\n"
                        "[mcp_servers.b]\n" MARKED "\nurl = \"https://b.example\"\n");
  EXPECT_EQ(second.text, first.text);
  EXPECT_EQ(second.skipped, first.skipped);

  const SkipResult back = skip_unreachable(
      second.text, home.path(),
      answering({{"https://a.example:443", true}, {"https://b.example:443", true}}));
  EXPECT_TRUE(back.skipped.empty());
  EXPECT_EQ(back.text,
            "# mine\n[mcp_servers.a]\nenabled = true\nurl = \"https://a.example\"\n"
            "[mcp_servers.b]\nenabled = true\nurl = \"https://b.example\"\n");
}

TEST(SkipUnreachable, ProbesInParallelWithABoundedNumberOfThreads) {
  const TempDir home;
  // Every host name is different, so no probe is saved by sharing an endpoint.
  constexpr int kHosts = 40;
  std::string text;
  for (int i = 0; i < kHosts; ++i) {
    text += "[mcp_servers.s" + std::to_string(i) + "]\nurl = \"https://h" + std::to_string(i) +
            ".example\"\n";
  }
  std::atomic<int> running = 0;
  std::atomic<int> peak = 0;
  // The probe refers to `running` and `peak` in this stack frame, so no probe may still be running
  // once skip_unreachable returns.
  const SkipResult result = skip_unreachable(text, home.path(), [&](const Endpoint&) {
    const int now = ++running;
    // Raises `peak` to `now` without a lock. A failed exchange reloads `seen`: with now 5 and seen
    // 3, if another thread stores 6 first, seen becomes 6 and the loop ends without lowering the
    // peak.
    for (int seen = peak; now > seen && !peak.compare_exchange_weak(seen, now);) {
    }
    // Keeps probes overlapping; if they returned at once, one thread could finish them one by one
    // and the peak might stay at 1.
    std::this_thread::sleep_for(100ms);
    --running;
    return false;
  });
  EXPECT_EQ(result.skipped.size(), static_cast<std::size_t>(kHosts));
  EXPECT_LE(peak, static_cast<int>(kMaxProbeThreads));
  // Asks only for some overlap, not for the full thread limit, because how many probes really
  // coincide depends on the scheduler.
  EXPECT_GT(peak, 1);
}

// ---- real probes on loopback addresses ------------------------------------------------------
}  // namespace
}  // namespace corvane
