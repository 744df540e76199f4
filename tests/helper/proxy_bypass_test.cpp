#include "config/proxy_bypass.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace corvane {
namespace {

constexpr std::string_view kHost = "gw.example.com";

TEST(HostOfGateway, TakesTheHostOfHttpAndHttpsUrls) {
  const struct {
    std::string_view url;
    // Empty when the URL gives no usable host. The host ends at the first slash, question mark or
    // hash, so the colon in ?key=a:b is not taken for a port.
    std::optional<std::string> host;
  } cases[] = {
      {"https://gw.example.com", "gw.example.com"},
      {"https://gw.example.com:8443/v1?x=1#top", "gw.example.com"},
      {"http://10.0.0.5:8080/v1", "10.0.0.5"},
      {"https://gw.example.com?key=a:b", "gw.example.com"},
      {"https://gw.example.com#a/b", "gw.example.com"},
      {"https://user@gw.example.com/v1", "user@gw.example.com"},  // user information stays
      {"http://[::1]:8080/v1", "::1"},                            // IPv6 without its brackets
      {"https://[2001:db8::1]/v1", "2001:db8::1"},
      {"https://[::1/v1", std::nullopt},
      {"https://[]:8443/v1", std::nullopt},
      {"HTTPS://gw.example.com/", std::nullopt},
      {"gw.example.com/v1", std::nullopt},
      {"ftp://gw.example.com/", std::nullopt},
      {"https://", std::nullopt},
      {"https:///v1", std::nullopt},
      {"https://:8443/v1", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(host_of_gateway(c.url), c.host) << c.url;
}

// The marker line above a line add_bypass added, and above a line of the user's it extended.
const std::string kAdded = "# corvane: proxy bypass (managed) for gw.example.com\n";
std::string was(std::string_view line) {
  return "# corvane: proxy bypass (managed) for gw.example.com; the line was: " +
         std::string(line) + "\n";
}

TEST(AddBypass, AddsTheHostToBothExclusionListsWhenAProxyIsSet) {
  const struct {
    std::string text;
    std::string expected;
    bool changed;
  } cases[] = {
      // No proxy: the text comes back as it was, line endings included.
      {"", "", false},
      {"NO_PROXY=a.com\r\n", "NO_PROXY=a.com\r\n", false},
      {"HTTPS_PROXY=   \nOPENAI_API_KEY=x", "HTTPS_PROXY=   \nOPENAI_API_KEY=x", false},
      {"# HTTPS_PROXY=http://p:3128\n", "# HTTPS_PROXY=http://p:3128\n", false},
      {"Https_Proxy=http://p\nexport HTTPS_PROXY=http://p\n",
       "Https_Proxy=http://p\nexport HTTPS_PROXY=http://p\n", false},
      // Proxy without exclusion lines: both are appended, NO_PROXY first, each marked.
      {"HTTPS_PROXY=http://p:3128\nOPENAI_API_KEY=x",
       "HTTPS_PROXY=http://p:3128\nOPENAI_API_KEY=x\n" + kAdded + "NO_PROXY=gw.example.com\n" +
           kAdded + "no_proxy=gw.example.com\n",
       true},
      {"# proxy\r\n  all_proxy = socks5://p\r\n\r\nnot an assignment\r\n",
       "# proxy\n  all_proxy = socks5://p\n\nnot an assignment\n" + kAdded +
           "NO_PROXY=gw.example.com\n" + kAdded + "no_proxy=gw.example.com\n",
       true},
      // Existing lists are extended after a comma, the line as it was kept in the mark; the other
      // key is appended.
      {"http_proxy=http://p\nNO_PROXY=a.com, b.com  \n",
       "http_proxy=http://p\n" + was("NO_PROXY=a.com, b.com  ") +
           "NO_PROXY=a.com, b.com,gw.example.com\n" + kAdded + "no_proxy=gw.example.com\n",
       true},
      {"HTTP_PROXY=http://p\n  no_proxy = a  \n",
       "HTTP_PROXY=http://p\n" + was("  no_proxy = a  ") + "no_proxy= a,gw.example.com\n" + kAdded +
           "NO_PROXY=gw.example.com\n",
       true},
      {"ALL_PROXY=http://p\nNO_PROXY=\nno_proxy=   \n",
       "ALL_PROXY=http://p\n" + was("NO_PROXY=") + "NO_PROXY=gw.example.com\n" +
           was("no_proxy=   ") + "no_proxy=gw.example.com\n",
       true},
      {"https_proxy=http://p\nNO_PROXY=a\nNO_PROXY=b\n",
       "https_proxy=http://p\n" + was("NO_PROXY=a") + "NO_PROXY=a,gw.example.com\n" +
           was("NO_PROXY=b") + "NO_PROXY=b,gw.example.com\n" + kAdded + "no_proxy=gw.example.com\n",
       true},
      // Items are compared trimmed, exactly and case-sensitively; one already listed is left
      // unmarked.
      {"HTTPS_PROXY=http://p\nNO_PROXY=GW.example.com,.example.com,gw.example.com.cn\n"
       "no_proxy=a, gw.example.com \n",
       "HTTPS_PROXY=http://p\n" + was("NO_PROXY=GW.example.com,.example.com,gw.example.com.cn") +
           "NO_PROXY=GW.example.com,.example.com,gw.example.com.cn,gw.example.com\n"
           "no_proxy=a, gw.example.com \n",
       true},
      {"HTTPS_PROXY=http://p\r\nNO_PROXY= gw.example.com\r\nno_proxy=a,gw.example.com\r\n",
       "HTTPS_PROXY=http://p\nNO_PROXY= gw.example.com\nno_proxy=a,gw.example.com\n", false},
  };
  for (const auto& c : cases) {
    const BypassEdit edit = add_bypass(c.text, kHost);
    EXPECT_EQ(edit.text, c.expected) << testing::PrintToString(c.text);
    EXPECT_EQ(edit.changed, c.changed) << testing::PrintToString(c.text);
  }
}

// What add_bypass marked goes, exactly: the user's lines come back as they were, the user's own
// entries stay (one equal to ours too), and an entry the user added to a marked line meanwhile
// stays with it.
TEST(RemoveBypass, TakesOutOnlyTheMarkedEntries) {
  const struct {
    std::string_view name;
    std::string before;  // the user's .env
    std::string edit;    // applied to the configured text: (from, to), or nothing
    std::string to;
    std::string expected;
  } cases[] = {
      {"added lines", "HTTPS_PROXY=http://p\n", "", "", "HTTPS_PROXY=http://p\n"},
      {"extended lines come back byte for byte",
       "HTTPS_PROXY=http://p\r\n  no_proxy = a  \r\nNO_PROXY=\n", "", "",
       "HTTPS_PROXY=http://p\n  no_proxy = a  \nNO_PROXY=\n"},
      {"the user's own entry equal to ours stays",
       "HTTPS_PROXY=http://p\nNO_PROXY=gw.example.com\n", "", "",
       "HTTPS_PROXY=http://p\nNO_PROXY=gw.example.com\n"},
      {"an entry added to our line meanwhile stays", "HTTPS_PROXY=http://p\n",
       "NO_PROXY=gw.example.com\n", "NO_PROXY=gw.example.com,mine.example\n",
       "HTTPS_PROXY=http://p\nNO_PROXY=mine.example\n"},
      {"an entry added to the user's extended line stays", "HTTPS_PROXY=http://p\nno_proxy=a\n",
       "no_proxy=a,gw.example.com\n", "no_proxy=a,gw.example.com,b\n",
       "HTTPS_PROXY=http://p\nno_proxy=a,b\n"},
      {"a marked line the user emptied keeps its key", "HTTPS_PROXY=http://p\nno_proxy=a\n",
       "no_proxy=a,gw.example.com\n", "no_proxy=gw.example.com\n",
       "HTTPS_PROXY=http://p\nno_proxy=\n"},
      {"a mark whose line is gone goes alone", "HTTPS_PROXY=http://p\n",
       "NO_PROXY=gw.example.com\n", "", "HTTPS_PROXY=http://p\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string configured = add_bypass(c.before, kHost).text;
    if (!c.edit.empty()) {
      const std::size_t at = configured.find(c.edit);
      ASSERT_NE(at, std::string::npos) << configured;
      configured.replace(at, c.edit.size(), c.to);
    }
    const BypassEdit removed = remove_bypass(configured);
    EXPECT_EQ(removed.text, c.expected) << configured;
    // Configured again, the same text as the first time.
    if (c.edit.empty()) {
      EXPECT_EQ(add_bypass(remove_bypass(configured).text, kHost).text, configured);
    }
  }
  EXPECT_EQ(remove_bypass("A=1\r\nNO_PROXY=x").text, "A=1\r\nNO_PROXY=x");
  EXPECT_FALSE(remove_bypass("A=1\r\nNO_PROXY=x").changed);
}

}  // namespace
}  // namespace corvane
