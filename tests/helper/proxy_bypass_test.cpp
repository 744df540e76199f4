/*
 * Checks the two steps that keep a gateway out of the proxy: host_of_gateway takes the host from a
 * URL, and add_bypass puts a host into the NO_PROXY and no_proxy lines of an environment text.
 * Both tests are tables of input and exact expected output, and the second passes a fixed host
 * instead of the result of the first. An edit gives back the whole text plus a flag, and both are
 * compared.
 */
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

TEST(AddBypass, AddsTheHostToBothExclusionListsWhenAProxyIsSet) {
  const struct {
    // A proxy counts only with a value that is not blank and a key in all upper or all lower case:
    // Https_Proxy and a line starting with export do not switch the edit on.
    std::string_view text;
    // An extended line is rebuilt: the key loses its outer spaces and the value its trailing ones,
    // so "  no_proxy = a  " becomes "no_proxy= a,gw.example.com". A line that already lists the
    // host keeps its spacing.
    std::string_view expected;
    // Tells whether a list gained the host, not whether the text differs: in the last case CRLF
    // becomes LF and the flag stays false.
    bool changed;
  } cases[] = {
      // No proxy: the text comes back as it was, line endings included.
      {"", "", false},
      {"NO_PROXY=a.com\r\n", "NO_PROXY=a.com\r\n", false},
      {"HTTPS_PROXY=   \nOPENAI_API_KEY=x", "HTTPS_PROXY=   \nOPENAI_API_KEY=x", false},
      {"# HTTPS_PROXY=http://p:3128\n", "# HTTPS_PROXY=http://p:3128\n", false},
      {"Https_Proxy=http://p\nexport HTTPS_PROXY=http://p\n",
       "Https_Proxy=http://p\nexport HTTPS_PROXY=http://p\n", false},
      // Proxy without exclusion lines: both are appended, NO_PROXY first.
      {"HTTPS_PROXY=http://p:3128\nOPENAI_API_KEY=x",
       "HTTPS_PROXY=http://p:3128\nOPENAI_API_KEY=x\nNO_PROXY=gw.example.com\n"
       "no_proxy=gw.example.com\n",
       true},
      {"# proxy\r\n  all_proxy = socks5://p\r\n\r\nnot an assignment\r\n",
       "# proxy\n  all_proxy = socks5://p\n\nnot an assignment\nNO_PROXY=gw.example.com\n"
       "no_proxy=gw.example.com\n",
       true},
      // Existing lists are extended after a comma; the other key is appended.
      {"http_proxy=http://p\nNO_PROXY=a.com, b.com  \n",
       "http_proxy=http://p\nNO_PROXY=a.com, b.com,gw.example.com\nno_proxy=gw.example.com\n",
       true},
      {"HTTP_PROXY=http://p\n  no_proxy = a  \n",
       "HTTP_PROXY=http://p\nno_proxy= a,gw.example.com\nNO_PROXY=gw.example.com\n", true},
      {"ALL_PROXY=http://p\nNO_PROXY=\nno_proxy=   \n",
       "ALL_PROXY=http://p\nNO_PROXY=gw.example.com\nno_proxy=gw.example.com\n", true},
      {"https_proxy=http://p\nNO_PROXY=a\nNO_PROXY=b\n",
       "https_proxy=http://p\nNO_PROXY=a,gw.example.com\nNO_PROXY=b,gw.example.com\n"
       "no_proxy=gw.example.com\n",
       true},
      // Items are compared trimmed, exactly and case-sensitively.
      {"HTTPS_PROXY=http://p\nNO_PROXY=GW.example.com,.example.com,gw.example.com.cn\n"
       "no_proxy=a, gw.example.com \n",
       "HTTPS_PROXY=http://"
       "p\nNO_PROXY=GW.example.com,.example.com,gw.example.com.cn,gw.example.com\n"
       "no_proxy=a, gw.example.com \n",
       true},
      {"HTTPS_PROXY=http://p\r\nNO_PROXY= gw.example.com\r\nno_proxy=a,gw.example.com\r\n",
       "HTTPS_PROXY=http://p\nNO_PROXY= gw.example.com\nno_proxy=a,gw.example.com\n", false},
  };
  for (const auto& c : cases) {
    const BypassEdit edit = add_bypass(c.text, kHost);
    // PrintToString writes line breaks as escapes, which keeps \r\n and \n apart in a failure
    // message.
    EXPECT_EQ(edit.text, c.expected) << testing::PrintToString(std::string(c.text));
    EXPECT_EQ(edit.changed, c.changed) << testing::PrintToString(std::string(c.text));
  }
}

}  // namespace
}  // namespace corvane
