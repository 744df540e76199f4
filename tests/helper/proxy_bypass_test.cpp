#include "config/proxy_bypass.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <filesystem>

#include "process.h"
#include "temp_dir.h"

namespace corvane {
namespace {

using test::read_file;
using test::TempDir;
using test::write_file;

constexpr std::string_view kHost = "gw.example.com";

mode_t mode_of(const std::filesystem::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) throw std::runtime_error("cannot stat " + path.string());
  return status.st_mode & 07777;
}

std::vector<std::string> entries(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    names.push_back(entry.path().filename().string());
  std::ranges::sort(names);
  return names;
}

// Sets the process umask for one scope.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }

 private:
  mode_t old_;
};

TEST(HostOfGateway, TakesTheHostOfHttpAndHttpsUrls) {
  const struct {
    std::string_view url;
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
    std::string_view text;
    std::string_view expected;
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
    EXPECT_EQ(edit.text, c.expected) << testing::PrintToString(std::string(c.text));
    EXPECT_EQ(edit.changed, c.changed) << testing::PrintToString(std::string(c.text));
  }
}

TEST(EnsureGatewayBypass, LeavesTheHomeAloneWhenNothingChanges) {
  const struct {
    std::string_view label;
    std::optional<std::string_view> env;  // nothing: no .env at all
  } cases[] = {
      {"missing", std::nullopt},
      {"no proxy", "NO_PROXY=a\n"},
      {"already bypassed",
       "HTTPS_PROXY=http://p\nNO_PROXY=gw.example.com\nno_proxy=gw.example.com"},
      {"not UTF-8", "HTTPS_PROXY=http://p\xff\n"},
  };
  for (const auto& c : cases) {
    TempDir home;
    if (c.env) write_file(home / ".env", *c.env);
    const auto added = ensure_gateway_bypass(home.path(), kHost);
    ASSERT_TRUE(added.has_value()) << c.label;
    EXPECT_FALSE(*added) << c.label;
    EXPECT_EQ(entries(home.path()),
              c.env ? std::vector<std::string>{".env"} : std::vector<std::string>{})
        << c.label;
    if (c.env) {
      EXPECT_EQ(read_file(home / ".env"), *c.env) << c.label;
    }
  }
}

TEST(EnsureGatewayBypass, BacksUpAndRewritesTheEnvironmentFile) {
  TempDir home;
  const std::string old = "HTTPS_PROXY=http://proxy:3128\r\nOPENAI_API_KEY=sk-secret\r\n";
  write_file(home / ".env", old);
  write_file(home / ".env.corvane-bak", "an older copy");
  ::chmod((home / ".env").c_str(), 0600);
  ::chmod((home / ".env.corvane-bak").c_str(), 0644);

  const auto added = ensure_gateway_bypass(home.path(), kHost);

  ASSERT_TRUE(added.has_value()) << added.error().text();
  EXPECT_TRUE(*added);
  EXPECT_EQ(read_file(home / ".env"),
            "HTTPS_PROXY=http://proxy:3128\nOPENAI_API_KEY=sk-secret\n"
            "NO_PROXY=gw.example.com\nno_proxy=gw.example.com\n");
  EXPECT_EQ(read_file(home / ".env.corvane-bak"), old);
  EXPECT_EQ(mode_of(home / ".env"), 0600u);
  EXPECT_EQ(mode_of(home / ".env.corvane-bak"), 0600u);  // it holds the same secrets
  EXPECT_EQ(entries(home.path()), (std::vector<std::string>{".env", ".env.corvane-bak"}));

  const auto again = ensure_gateway_bypass(home.path(), kHost);
  ASSERT_TRUE(again.has_value());
  EXPECT_FALSE(*again);
  EXPECT_EQ(read_file(home / ".env.corvane-bak"), old);
}

TEST(EnsureGatewayBypass, NeverWidensTheFilesPermissions) {
  const ScopedUmask umask(022);
  const struct {
    mode_t old_mode;
    mode_t new_mode;
  } cases[] = {
      {0600, 0600}, {0640, 0640}, {0400, 0400}, {0644, 0644}, {0666, 0644}, {0755, 0644},
  };
  for (const auto& c : cases) {
    TempDir home;
    write_file(home / ".env", "HTTPS_PROXY=http://p\n");
    ::chmod((home / ".env").c_str(), c.old_mode);
    const auto added = ensure_gateway_bypass(home.path(), kHost);
    ASSERT_TRUE(added.has_value() && *added) << std::oct << c.old_mode;
    EXPECT_EQ(mode_of(home / ".env"), c.new_mode) << std::oct << c.old_mode;
  }
}

TEST(EnsureGatewayBypass, ReturnsTheSystemErrorWhenTheWriteFails) {
  TempDir home;
  const std::string old = "HTTPS_PROXY=http://p\n";
  write_file(home / ".env", old);

  // A zero file size limit makes every write of a byte fail with EFBIG.
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit none = saved;
  none.rlim_cur = 0;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &none), 0);
  const auto added = ensure_gateway_bypass(home.path(), kHost);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, old_handler);

  ASSERT_FALSE(added.has_value());
  EXPECT_EQ(added.error().text(),
            "写入失败：" + (home / ".env").string() + ": " + Failure::system(EFBIG).text());
  EXPECT_EQ(read_file(home / ".env"), old);
  EXPECT_EQ(entries(home.path()), std::vector<std::string>{".env"});  // the failed copy too
}

}  // namespace
}  // namespace corvane
