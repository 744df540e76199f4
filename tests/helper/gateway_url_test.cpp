// The gateway base URL check, alone and as `configure` applies it before writing anything.
#include "config/gateway_url.h"

#include <gtest/gtest.h>

#include "home_snapshot.h"
#include "process.h"
#include "temp_dir.h"

namespace corvane {
namespace {

// Each URL here must pass. Ports are tried at 1, 443 and 8080, and the colon in `?x=a:b` comes
// after the authority, so it must not be read as the start of a port. `gw.localhost` is the
// two-label counterpart of the bare `localhost` refused in the next test.
TEST(CheckGatewayUrl, AcceptsHostNamesAndAddressesWithTheirPorts) {
  for (const std::string_view url : {
           "https://gw.example.com/v1",
           "https://gw.example.com",
           "http://127.0.0.1:8080/v1",
           "https://GW-1.Example.com:443/v1?x=a:b#frag",
           "https://gw_internal.corp./v1",
           "http://gw.localhost:1",
           "http://[::1]:8080/v1",
           "https://[2001:db8::1]/v1",
           "https://xn--fiqs8s.example/v1",
           "https://gw.example.com/路径",  // non-ASCII outside the host is left to Codex
           "gw.example.com/v1",            // no http(s) scheme: no host goes into .env
           "HTTPS://gw.example.com/v1",
       }) {
    const Status checked = check_gateway_url(url);
    // The streamed message is evaluated only when the expectation fails, so error() is not asked
    // of a result that holds a value.
    EXPECT_TRUE(checked.has_value()) << url << ": " << checked.error().text();
  }
}

// Pins the exact message of each refusal: a fixed prefix, the URL in printable form, then the
// reason. Several cases sit just past a limit: ports 0 and 65536 around 1-65535, and a host label
// of 64 characters where DNS allows 63.
TEST(CheckGatewayUrl, RefusesWhatCouldBreakALineOrIsNoHost) {
  constexpr std::string_view kSpace = "（不能含空白或控制字符）";
  constexpr std::string_view kHost = "（主机必须是主机名或 IP 地址）";
  constexpr std::string_view kOneLabel =
      "（主机名须至少有两段（如 gw.example.com），或是 IP 地址）";
  // `url` owns its bytes because one case carries a NUL in the middle, which has to reach the
  // check as part of the text instead of ending it.
  const struct {
    std::string url;
    std::string shown;  // the URL as the message shows it
    std::string_view reason;
  } cases[] = {
      {"https://gw.example\nOPENAI_BASE_URL=x", "https://gw.example\\nOPENAI_BASE_URL=x", kSpace},
      {"https://gw.example/v1\r", "https://gw.example/v1\\r", kSpace},
      {"https://gw .example/v1", "https://gw .example/v1", kSpace},
      {"https://gw.example/v1 ", "https://gw.example/v1 ", kSpace},
      {"\thttps://gw.example", "\\thttps://gw.example", kSpace},
      {std::string("https://gw.example/") + '\0' + "x", "https://gw.example/\\u0000x", kSpace},
      {"https://gw.example/\x7f", "https://gw.example/\\u007f", kSpace},
      {"https://gw.example/\u0085", "https://gw.example/\\u0085", kSpace},
      {"https://gw.example/\u3000", "https://gw.example/\\u3000", kSpace},
      {"https://gw.example/\u2028", "https://gw.example/\\u2028", kSpace},
      {"https://gw.example/\xff", "https://gw.example/\\xff", "（不是有效的 UTF-8 文本）"},
      {"https://user@gw.example/v1", "https://user@gw.example/v1", "（不能含用户信息）"},
      {"https://", "https://", kHost},
      {"https:///v1", "https:///v1", kHost},
      {"https://:8443/v1", "https://:8443/v1", kHost},
      {"https://gw..example/v1", "https://gw..example/v1", kHost},
      {"https://-gw.example/v1", "https://-gw.example/v1", kHost},
      {"https://gw.example,evil.example/v1", "https://gw.example,evil.example/v1", kHost},
      {"https://gw.example=x/v1", "https://gw.example=x/v1", kHost},
      {"https://999.1.1.1/v1", "https://999.1.1.1/v1", kHost},
      {"https://1.2.3/v1", "https://1.2.3/v1", kHost},
      {"https://[::1/v1", "https://[::1/v1", kHost},
      {"https://[::1]x/v1", "https://[::1]x/v1", kHost},
      {"https://[gw.example]/v1", "https://[gw.example]/v1", kHost},
      {"https://::1/v1", "https://::1/v1", kHost},
      {"https://网关.example/v1", "https://网关.example/v1", kHost},
      {"https://" + std::string(64, 'a') + ".example",
       "https://" + std::string(64, 'a') + ".example", kHost},
      // One label, whatever follows it: as a proxy exclusion it names a whole domain.
      {"https://com/v1", "https://com/v1", kOneLabel},
      {"https://com./v1", "https://com./v1", kOneLabel},
      {"http://localhost:8080/v1", "http://localhost:8080/v1", kOneLabel},
      {"https://gw_internal:443", "https://gw_internal:443", kOneLabel},
      {"https://gw.example:0/v1", "https://gw.example:0/v1", "（端口必须是 1-65535）"},
      {"https://gw.example:65536/v1", "https://gw.example:65536/v1", "（端口必须是 1-65535）"},
      {"https://gw.example:/v1", "https://gw.example:/v1", "（端口必须是 1-65535）"},
      {"https://gw.example:8a/v1", "https://gw.example:8a/v1", "（端口必须是 1-65535）"},
      {"https://[::1]:x/v1", "https://[::1]:x/v1", "（端口必须是 1-65535）"},
  };
  for (const auto& c : cases) {
    const Status checked = check_gateway_url(c.url);
    // A fatal assertion, since the next line reads error(), which exists only on refusal.
    // PrintToString keeps line breaks and the NUL visible in the failure output.
    ASSERT_FALSE(checked.has_value()) << testing::PrintToString(c.url);
    EXPECT_EQ(checked.error().text(), "gateway base URL 无效：" + c.shown + std::string(c.reason));
  }
}

// `configure` refuses such a URL before it writes anything: not .env, whose proxy line would take
// the host, and not config.toml.
TEST(CheckGatewayUrl, ConfigureRefusesBeforeWritingAnything) {
  // Home and catalog both lie below this one directory, so a single snapshot of it covers whatever
  // the command could touch there.
  const test::TempDir dir;
  const auto home = dir / "codex";
  test::write_file(home / "config.toml", "# mine\nmodel = \"o3\"\n");
  test::write_file(home / ".env", "HTTPS_PROXY=http://127.0.0.1:3128\nOTHER=1\n");
  const auto catalog = dir / "catalog.json";
  // The catalog is a real fixture at an existing path, which leaves the URL as the reason for the
  // refusal.
  std::filesystem::copy_file(
      std::filesystem::path(CORVANE_FIXTURES_DIR) / "codex/model_catalog_minimal.json", catalog);

  for (const std::string gateway :
       {"https://gw.example\nOPENAI_BASE_URL=x", "https://gw.example/v1 x",
        "https://gw.example\r/v1", "https://a.example,b.example/v1", "http://[::1/v1",
        "https://com/v1"}) {
    SCOPED_TRACE(testing::PrintToString(gateway));
    // Taken anew for each URL, so that a change is reported under the URL that caused it and not
    // again for those after it.
    const test::Snapshot before = test::take_snapshot(dir.path());
    const test::ProcessResult result =
        test::run_helper({"configure", "--codex-home", home.string(), "--gateway", gateway,
                          "--env-key", "CORVANE_API_KEY", "--target", "corvane", "--model",
                          "gpt-5.6-terra", "--catalog", catalog.string()},
                         {{{"CORVANE_BEARER_TOKEN", "sk-gw-secret"}}, {}, {}});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_TRUE(result.err.starts_with("Error: gateway base URL 无效：")) << result.err;
    // The first line feed must also be the last character, which shows that the one inside the
    // first URL was escaped. Empty output would satisfy this as well, because npos equals 0 - 1;
    // the prefix check above excludes that.
    EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;  // one line
    EXPECT_EQ(test::take_snapshot(dir.path()), before);
  }
}

// An IPv6 gateway puts its bare address into the proxy exclusions.
TEST(CheckGatewayUrl, ConfigureBypassesTheProxyForAnIpv6Gateway) {
  const test::TempDir dir;
  const auto home = dir / "codex";
  // The existing proxy line is what makes an exclusion necessary, and it must survive as the first
  // line of the result.
  test::write_file(home / ".env", "HTTPS_PROXY=http://127.0.0.1:3128\n");
  const auto catalog = dir / "catalog.json";
  std::filesystem::copy_file(
      std::filesystem::path(CORVANE_FIXTURES_DIR) / "codex/model_catalog_minimal.json", catalog);
  const test::ProcessResult result =
      test::run_helper({"configure", "--codex-home", home.string(), "--gateway",
                        "http://[::1]:8080/v1", "--env-key", "CORVANE_API_KEY", "--target",
                        "corvane", "--model", "gpt-5.6-terra", "--catalog", catalog.string()});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  const std::string env = test::read_file(home / ".env");
  // The host `[::1]:8080` is written as `::1`, without brackets or port. Both spellings of the
  // variable are expected because programs differ in which one they read. Only the beginning of
  // the file is compared, so lines after these are left open.
  EXPECT_TRUE(
      env.starts_with("HTTPS_PROXY=http://127.0.0.1:3128\n"
                      "# corvane: proxy bypass (managed) for ::1\nNO_PROXY=::1\n"
                      "# corvane: proxy bypass (managed) for ::1\nno_proxy=::1\n"))
      << env;
}

}  // namespace
}  // namespace corvane
