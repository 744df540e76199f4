// devgateway's recharge orders and desktop release: orders that turn final after a set number of
// polls, and a generated installer whose announced digest and size tests can make lie.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "gateway_process.h"
#include "service_calls.h"

namespace corvane::test {
namespace {

using nlohmann::json;

// Seeded as the signed-in account, and expected back as "account" when the order listing is
// compared whole.
constexpr const char* kPhone = "13900000001";

class Desk : public ::testing::Test {
 protected:
  // The account starts with 10, so a test reads a credit as the difference: a paid order of 30
  // must leave 40. The token kept here is what balance() and poll() sign in with.
  void SetUp() override {
    token_ = calls_.seed_account({{"account", kPhone}, {"password", "secret-1"}, {"balance", 10}});
  }

  // Asks the service anew on each call, so the order of calls matters: a balance read before the
  // poll that turns an order final doesn't contain its amount. A missing or non-numeric
  // "balance_cny" throws here and fails the test.
  double balance() { return calls_.get("/launcher/me", token_).json["balance_cny"].get<double>(); }

  // Puts the number into the query exactly as given, so the caller must have percent-encoded it.
  // That lets a test send wrongly encoded numbers on purpose. Each call counts as one poll of the
  // order, so an extra call shifts the statuses that later ones see.
  Answer poll(const std::string& encoded_number) {
    return calls_.get("/launcher/recharge/status?out_trade_no=" + encoded_number, token_);
  }

  // Must stay above calls_, which is initialised from it. Members are destroyed in reverse order,
  // so the client also goes before the gateway it talks to.
  GatewayProcess gateway_;
  ServiceCalls calls_{gateway_};
  std::string token_;
};

// One plan for an order's life. The length of "statuses" also sets how many times the order is
// polled, so adding an entry adds a poll.
struct PollCase {
  const char* name;
  // Sent unchanged as the body of the settings request; a null "pending_polls" means the order
  // never turns final by being polled.
  json settings;
  std::vector<std::string> statuses;  // answers to successive polls
  // What the balance must have gained over its starting 10 after the last poll, and 0 where no
  // credit is due.
  double credited;
};

// googletest finds this overload by the type of its argument and prints the row's name when a case
// fails, where it would otherwise dump the bytes of the struct.
void PrintTo(const PollCase& row, std::ostream* out) {
  *out << row.name;
}

// Each row gets its own fixture object and with it its own gateway_, so the poll settings of one
// row can't reach the next.
class OrderPolls : public Desk, public ::testing::WithParamInterface<PollCase> {};

// A paid order credits its amount once, when it first answers "SUCCESS"; a failed one never.
TEST_P(OrderPolls, TurnFinalAfterTheSetNumberOfPolls) {
  // The plan has to be in place before the order is opened and polled. ASSERT ends the test if it
  // is refused, since the polls would then measure the default plan.
  ASSERT_EQ(calls_.put("/__test/recharge", GetParam().settings).status, 204);
  const Answer order = calls_.post("/launcher/recharge", {{"amount", 30}}, token_);
  ASSERT_EQ(order.status, 200) << order.body;
  // Handed to poll() as it stands, which works because these generated numbers hold no characters
  // that need encoding.
  const std::string number = order.json["out_trade_no"];
  std::vector<std::string> statuses;
  // Polling goes on after the final status to show that it stays and credits nothing more. With
  // "PaidAfterThreePolls", polls 1 to 3 answer NOTPAY and polls 4 and 5 SUCCESS.
  for (std::size_t i = 0; i < GetParam().statuses.size(); ++i) {
    const Answer answer = poll(number);
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answer.json["out_trade_no"], number);
    statuses.push_back(answer.json["status"]);
  }
  // Compared as a whole list, so a failure shows the entire sequence and not only the first poll
  // that differs.
  EXPECT_EQ(statuses, GetParam().statuses);
  // Read after the last poll so that a second credit would show: two SUCCESS answers for 30 must
  // leave 40, not 70.
  EXPECT_DOUBLE_EQ(balance(), 10 + GetParam().credited);
}

// "PaidAtOnce" is the lower edge, where zero pending polls make the very first poll answer
// SUCCESS. "NeverFinal" can only sample an endless wait, here with six polls.
INSTANTIATE_TEST_SUITE_P(
    Devgateway, OrderPolls,
    ::testing::Values(PollCase{"PaidAfterThreePolls",
                               {{"pending_polls", 3}},
                               {"NOTPAY", "NOTPAY", "NOTPAY", "SUCCESS", "SUCCESS"},
                               30},
                      PollCase{"PaidAtOnce", {{"pending_polls", 0}}, {"SUCCESS", "SUCCESS"}, 30},
                      PollCase{"Failed",
                               {{"pending_polls", 1}, {"final_status", "FAILED"}},
                               {"NOTPAY", "FAILED", "FAILED"},
                               0},
                      PollCase{"NeverFinal",
                               {{"pending_polls", nullptr}},
                               std::vector<std::string>(6, "NOTPAY"),
                               0}),
    [](const auto& info) { return std::string(info.param.name); });

struct AnswerForm {
  const char* form;
  // Must be in alphabetical order, because the test compares them with the order in which
  // nlohmann::json walks an object, which is by key.
  std::vector<std::string> members;
};

void PrintTo(const AnswerForm& row, std::ostream* out) {
  *out << row.form;
}

class CreateOrderAnswer : public Desk, public ::testing::WithParamInterface<AnswerForm> {};

TEST_P(CreateOrderAnswer, CarriesTheMembersOfItsForm) {
  // Only the form of the answer is set; the poll plan stays at its default, as no order is polled
  // here.
  ASSERT_EQ(calls_.put("/__test/recharge", {{"answer", GetParam().form}}).status, 204);
  const Answer order = calls_.post("/launcher/recharge", {{"amount", 100}}, token_);
  ASSERT_EQ(order.status, 200) << order.body;
  std::vector<std::string> members;
  // Collects the names in key order while checking each value, so an extra member fails the
  // comparison below just as a missing one does.
  for (const auto& [name, value] : order.json.items()) {
    members.push_back(name);
    EXPECT_TRUE(value.is_string()) << name;
  }
  EXPECT_EQ(members, GetParam().members);
  // The "code" form has no page, so this part is skipped there; the comparison above has already
  // checked that the absence is right.
  if (order.json.contains("checkout_url")) {
    const std::string url = order.json["checkout_url"];
    // Has to hold before the origin is cut off by length: on a foreign URL the cut would leave a
    // meaningless path, and on a shorter one substr throws.
    ASSERT_TRUE(url.starts_with(gateway_.origin())) << url;
    // The client takes a path, not a full URL. No token is passed, so this also shows that the
    // checkout page opens without a session.
    EXPECT_EQ(calls_.get(url.substr(gateway_.origin().size())).status, 200);
  }
}

// The "page" form answers without "out_trade_no", so a client given that form has no number to
// poll with.
INSTANTIATE_TEST_SUITE_P(Devgateway, CreateOrderAnswer,
                         ::testing::Values(AnswerForm{"code_and_page",
                                                      {"checkout_url", "code_url", "out_trade_no"}},
                                           AnswerForm{"code", {"code_url", "out_trade_no"}},
                                           AnswerForm{"page", {"checkout_url"}}),
                         [](const auto& info) { return std::string(info.param.form); });

// Order numbers with query characters are found only when the launcher encodes them.
TEST_F(Desk, OrderNumbersWithQueryCharactersNeedEncoding) {
  // The inner braces build an array of one string: a list of numbers to hand out, of which the
  // next order takes this one.
  ASSERT_EQ(calls_.put("/__test/recharge", {{"order_numbers", {"A&B 1+2"}}}).status, 204);
  const Answer order = calls_.post("/launcher/recharge", {{"amount", 5}}, token_);
  ASSERT_EQ(order.json["out_trade_no"], "A&B 1+2");
  // Here "&" is sent as %26, the space as %20 and "+" as %2B, which decodes to the exact number.
  // The next two calls each leave one character raw: the service then looks for "A", and after
  // that for "A&B 1 2", and has no such order.
  EXPECT_EQ(poll("A%26B%201%2B2").status, 200);
  EXPECT_EQ(poll("A&B%201%2B2").status, 404);  // "&" splits the query
  EXPECT_EQ(poll("A%26B%201+2").status, 404);  // "+" is a space in a query
}

// The second account is signed in with a live token, so the refusal comes from ownership and not
// from a missing session. It is a 404, the same answer as for a number that doesn't exist.
TEST_F(Desk, AnOrderIsOnlyVisibleToItsAccount) {
  const Answer order = calls_.post("/launcher/recharge", {{"amount", 5}}, token_);
  const std::string other =
      calls_.seed_account({{"account", "13900000002"}, {"password", "secret-2"}});
  const Answer answer = calls_.get(
      "/launcher/recharge/status?out_trade_no=" + order.json["out_trade_no"].get<std::string>(),
      other);
  EXPECT_EQ(answer.status, 404);
  EXPECT_TRUE(answer.json["detail"].is_string());
}

TEST_F(Desk, SettlingAnOpenOrderMakesItFinalAtOnce) {
  // A null count keeps the order open however often it is polled, so the SUCCESS seen below can
  // only come from settling.
  ASSERT_EQ(calls_.put("/__test/recharge", {{"pending_polls", nullptr}}).status, 204);
  const std::string number =
      calls_.post("/launcher/recharge", {{"amount", 7}}, token_).json["out_trade_no"];
  const json settle = {{"out_trade_no", number}, {"status", "SUCCESS"}};
  EXPECT_EQ(calls_.post("/__test/recharge/settle", settle).status, 204);
  // This single poll is the one that the listing at the end counts as "polls": 1; the settle calls
  // add nothing to that count.
  EXPECT_EQ(poll(number).json["status"], "SUCCESS");
  // The starting 10 plus the order's 7.
  EXPECT_DOUBLE_EQ(balance(), 17);
  // Repeating the same request finds no open order any more, so an order can be settled once.
  EXPECT_EQ(calls_.post("/__test/recharge/settle", settle).status, 404);
  // The whole array is compared, so this also proves that the account's one order is the only one
  // and that it carries no further members.
  EXPECT_EQ(calls_.get("/__test/recharge/orders").json, json::array({{{"out_trade_no", number},
                                                                      {"account", kPhone},
                                                                      {"amount", 7},
                                                                      {"polls", 1},
                                                                      {"status", "SUCCESS"}}}));
}

// The parameter is the raw request text, not a json value, so that a body which isn't JSON at all
// can be a case too.
class RefusedAmount : public Desk, public ::testing::WithParamInterface<std::string> {};

TEST_P(RefusedAmount, OpensNoOrder) {
  // Uses send() because the text must go out untouched, which means that the session header has to
  // be written by hand. With a live token, the 400 is about the amount and not about the session.
  const Answer answer = calls_.send("POST", "/launcher/recharge", GetParam(),
                                    {{"Authorization", "Bearer " + token_}});
  EXPECT_EQ(answer.status, 400) << answer.body;
  EXPECT_TRUE(answer.json["detail"].is_string());
  // A refusal that still stored an order would pass the status check, so the list must be empty as
  // well.
  EXPECT_EQ(calls_.get("/__test/recharge/orders").json, json::array());
}

// The bodies are zero, a negative, a number in quotes, null, a missing member and form encoding.
// They can't serve as test names, which allow only letters, digits and underscores, so the cases
// are called Body0 to Body5.
INSTANTIATE_TEST_SUITE_P(Devgateway, RefusedAmount,
                         ::testing::Values(R"({"amount":0})", R"({"amount":-5})",
                                           R"({"amount":"100"})", R"({"amount":null})", "{}",
                                           "amount=100"),
                         [](const auto& info) { return "Body" + std::to_string(info.index); });

// The installer served for download is exactly what the default release announces.
TEST_F(Desk, TheDownloadMatchesTheAnnouncedDigestAndSize) {
  const Answer release = calls_.get("/launcher/desktop-release", token_);
  ASSERT_EQ(release.status, 200);
  const std::string url = release.json["download_url"];
  // Guards the cut in the next step, which assumes that the URL starts with this gateway's origin.
  ASSERT_TRUE(url.starts_with(gateway_.origin() + "/downloads/")) << url;
  const Answer file = calls_.get(url.substr(gateway_.origin().size()));
  ASSERT_EQ(file.status, 200);
  EXPECT_EQ(file.body.size(), release.json["size"].get<std::size_t>());
  EXPECT_EQ(sha256_hex(file.body), release.json["sha256"]);
  // A file name that the release doesn't announce is refused, so the match above isn't the work of
  // a route that serves the installer under any name.
  EXPECT_EQ(calls_.get("/downloads/Codex-0.0.dmg").status, 404);
}

// Describes a release whose announcement may differ from the file behind it. The settings request
// answers with both sides: "served" is what a download delivers and "release" is what the launcher
// is told.
struct ReleaseCase {
  const char* name;
  json settings;
  // A null stands for a member that must be absent, as in "NoDigestNoSize"; an empty object checks
  // no member by name.
  json expected;            // members of the release answer that the settings fix
  bool digest_matches;      // whether the served file's digest is the announced one, case aside
  bool size_matches;        // whether the served file's size is the announced one
  bool upper_case = false;  // whether the announced digest is in upper case
};

void PrintTo(const ReleaseCase& row, std::ostream* out) {
  *out << row.name;
}

class ReleaseVariant : public Desk, public ::testing::WithParamInterface<ReleaseCase> {};

TEST_P(ReleaseVariant, AnnouncesWhatTheTestAskedFor) {
  // This request answers 200 with a body, where the recharge settings answer 204, because the test
  // needs the "served" part to find the file.
  const Answer seeded = calls_.put("/__test/desktop-release", GetParam().settings);
  ASSERT_EQ(seeded.status, 200) << seeded.body;
  const json served = seeded.json["served"];
  const Answer release = calls_.get("/launcher/desktop-release", token_);
  ASSERT_EQ(release.status, 200);
  // The launcher's view must equal what the settings request reported, member for member.
  EXPECT_EQ(release.json, seeded.json["release"]);
  // value() gives null for a member that isn't there, which is how a null in "expected" matches an
  // omitted one.
  for (const auto& [name, value] : GetParam().expected.items())
    EXPECT_EQ(release.json.value(name, json()), value) << name;

  // Taken from "served" and not from the release: "HttpUrl" announces an address on port 9, while
  // the file still comes from this gateway.
  const std::string served_url = served["download_url"];
  const Answer file = calls_.get(served_url.substr(gateway_.origin().size()));
  ASSERT_EQ(file.status, 200);
  // Holds in every row, because it compares the file with the served size. In "SizeMismatch" the
  // file has 1000 bytes and only the announcement says 1001.
  EXPECT_EQ(file.body.size(), served["size"].get<std::size_t>());
  // value() with a default keeps "NoDigestNoSize" from throwing, so that row still reaches the
  // comparisons below.
  std::string announced = release.json.value("sha256", "");
  std::ranges::transform(announced, announced.begin(), [](char c) { return std::tolower(c); });
  // Compares the outcome of the comparison with the flag, so a row that expects a mismatch fails
  // if the digests agree. "ShortDigest" differs by length alone: 63 characters against the 64 of a
  // SHA-256 in hex.
  EXPECT_EQ(sha256_hex(file.body) == announced, GetParam().digest_matches);
  // Fetched again because the copy above was lowered in place, and the check for upper case needs
  // the digest as it was sent.
  const std::string sent = release.json.value("sha256", "");
  EXPECT_EQ(std::ranges::any_of(sent, [](char c) { return c >= 'A' && c <= 'F'; }),
            GetParam().upper_case)
      << sent;
  // contains() must come first: the answer is const, and indexing a const json with a missing key
  // is undefined. An omitted size therefore counts as no match.
  EXPECT_EQ(release.json.contains("size") &&
                file.body.size() == release.json["size"].get<std::uint64_t>(),
            GetParam().size_matches);
}

// "CorruptDownload" keeps its size and changes only its digest, so a size check alone wouldn't
// notice it. "NamedInstaller" puts a space and a slash in the version, a space in the file name,
// and serves a file of 0 bytes whose digest and size must still match.
INSTANTIATE_TEST_SUITE_P(
    Devgateway, ReleaseVariant,
    ::testing::Values(
        ReleaseCase{
            "UpperCaseDigest", {{"upper_case_digest", true}}, json::object(), true, true, true},
        ReleaseCase{"ShortDigest",
                    {{"sha256", std::string(63, 'a')}},
                    {{"sha256", std::string(63, 'a')}},
                    false,
                    true},
        ReleaseCase{"DigestWithG",
                    {{"sha256", std::string(63, 'a') + "g"}},
                    {{"sha256", std::string(63, 'a') + "g"}},
                    false,
                    true},
        ReleaseCase{"SizeMismatch",
                    {{"size", 1000}, {"announced_size", 1001}},
                    {{"size", 1001}},
                    true,
                    false},
        ReleaseCase{"CorruptDownload", {{"corrupt", true}}, json::object(), false, true},
        ReleaseCase{"HttpUrl",
                    {{"download_url", "http://127.0.0.1:9/Codex.dmg"}},
                    {{"download_url", "http://127.0.0.1:9/Codex.dmg"}},
                    true,
                    true},
        ReleaseCase{"NoDigestNoSize",
                    {{"omit", {"sha256", "size", "latest_app_version"}}},
                    {{"sha256", nullptr}, {"size", nullptr}, {"latest_app_version", nullptr}},
                    false,
                    false},
        ReleaseCase{"NamedInstaller",
                    {{"version", "2.0 beta/1"}, {"file_name", "Codex Setup.DMG"}, {"size", 0}},
                    {{"version", "2.0 beta/1"}, {"size", 0}},
                    true,
                    true}),
    [](const auto& info) { return std::string(info.param.name); });

// A bigger installer of another seed is a different file: a test can put a same-named but
// different installer in the launcher's Downloads folder.
TEST_F(Desk, SizeAndSeedChangeTheInstaller) {
  const json first = calls_.put("/__test/desktop-release", {{"size", 5000}}).json["served"];
  const json second =
      calls_.put("/__test/desktop-release", {{"size", 5000}, {"content_seed", 2}}).json["served"];
  // Neither request sets a name or version, so both files share one URL and differ only in
  // content.
  EXPECT_EQ(first["download_url"], second["download_url"]);
  EXPECT_NE(first["sha256"], second["sha256"]);
  // Leaving out "content_seed" brings back the first file, digest included. So each request starts
  // from the defaults instead of keeping the earlier seed 2, and the same settings produce the
  // same bytes.
  EXPECT_EQ(calls_.put("/__test/desktop-release", {{"size", 5000}}).json["served"], first);
}

// Doesn't use the Desk fixture, whose gateway starts with default arguments. Port 0 lets the
// system choose a free port.
TEST(DevgatewayRelease, InstallerSizeIsAnOption) {
  GatewayProcess gateway({"--host", "127.0.0.1", "--port", "0", "--installer-size", "12345"});
  ServiceCalls calls(gateway);
  const std::string token = calls.seed_account({{"account", kPhone}, {"password", "secret-1"}});
  EXPECT_EQ(calls.get("/launcher/desktop-release", token).json["size"], 12345);
  // Fetches the file under the default release's name and without a token, to show that the option
  // changes the file itself and not only the announced number.
  EXPECT_EQ(calls.get("/downloads/Codex-1.4.2.dmg").body.size(), 12345u);
}

}  // namespace
}  // namespace corvane::test
