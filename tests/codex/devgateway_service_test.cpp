// The behaviour of devgateway's account endpoints over real HTTP on 127.0.0.1: registration and
// sign-in, keys and the billing of turns, spending totals and the catalog.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "gateway_process.h"
#include "service_fixture.h"

namespace corvane::test {
namespace {

using nlohmann::json;
using Service = SeededService;

// The day of "now" in the service's time zone, from the newest bill line of the account.
std::string today_of(ServiceCalls& calls, const std::string& token) {
  // The cut keeps the date part of a timestamp such as "2001-01-01T00:00:00+08:00", whose first
  // ten characters are "2001-01-01". The account needs at least one bill line with a "created_at",
  // so a caller has to bill a turn first.
  const Answer usage = calls.get("/launcher/usage", token);
  return usage.json["items"][0]["created_at"].get<std::string>().substr(0, 10);
}

TEST_F(Service, RegistrationOpensAnAccountThatCanSignInLater) {
  const std::string phone = "13700000003";
  const std::string status_path = "/launcher/account-status?account=" + phone;
  // The same path is asked before and after registration, so the change of "exists" from false to
  // true comes from the registration alone.
  EXPECT_EQ(calls_.get(status_path).json,
            json({{"account", phone}, {"exists", false}, {"action", "register"}}));

  // Six Chinese characters are 18 bytes in UTF-8. Together with the refused five-character row
  // further down (15 bytes), this shows that the minimum of six counts characters, not bytes.
  const json credentials = {{"account", phone}, {"password", "六位中文密码"}};
  const Answer registered = calls_.post("/launcher/register", credentials);
  ASSERT_EQ(registered.status, 201) << registered.body;
  EXPECT_EQ(registered.json["gateway_base_url"], gateway_.base_url());
  // A new account has no key yet, and the member is left out rather than sent as null or empty.
  EXPECT_FALSE(registered.json.contains("api_key"));
  // The token from registration works at once, without a sign-in, and "user" must be the same
  // object that /launcher/me gives.
  EXPECT_EQ(calls_.get("/launcher/me", registered.json["access_token"].get<std::string>()).json,
            registered.json["user"]);
  EXPECT_EQ(calls_.get(status_path).json["exists"], true);

  // The password matches too, so the 409 shows that a repeated registration is never treated as a
  // sign-in.
  const Answer again = calls_.post("/launcher/register", credentials);
  EXPECT_EQ(again.status, 409);
  EXPECT_TRUE(again.json["detail"].is_string());

  const Answer signed_in = calls_.post("/launcher/login", credentials);
  ASSERT_EQ(signed_in.status, 200);
  // The sign-in has to issue a token of its own instead of handing back the one from registration.
  EXPECT_NE(signed_in.json["access_token"], registered.json["access_token"]);
}

// Passwords never reach the request log; the gateway prints nothing while serving (checked when
// every GatewayProcess stops), so neither passwords nor tokens reach its output.
TEST_F(Service, TheRequestLogHoldsNoPassword) {
  // The text is unusual enough not to turn up in the log by chance, and it holds no character that
  // JSON escapes, so a plain search of the dumped log would find it.
  const std::string password = "pw-never-logged-4e1c";
  // Both requests must succeed, otherwise the password would not have passed through the paths
  // that accept it.
  ASSERT_EQ(calls_.post("/launcher/register", {{"account", "13700000004"}, {"password", password}})
                .status,
            201);
  ASSERT_EQ(
      calls_.post("/launcher/login", {{"account", "13700000004"}, {"password", password}}).status,
      200);
  // Dumping the whole log to one string finds the password under whatever member it might be kept.
  const std::string log = gateway_.requests().dump();
  // Without this check an empty log would pass the password search below while proving nothing.
  EXPECT_NE(log.find("/launcher/login"), std::string::npos) << log;
  EXPECT_EQ(log.find(password), std::string::npos) << log;
}

struct RefusedCredentials {
  const char* name;
  const char* path;
  // Raw text rather than a json value, so that a row can also send a body that does not parse.
  std::string body;
  int status;
};

// GoogleTest finds this overload through the namespace of its argument and prints the row's name
// on a failure; without it the struct would be shown as bytes.
void PrintTo(const RefusedCredentials& row, std::ostream* out) {
  *out << row.name;
}

// TEST_P needs both bases: the service fixture supplies the calls, and the parameter interface
// supplies GetParam().
class CredentialsRefused : public Service,
                           public ::testing::WithParamInterface<RefusedCredentials> {};

TEST_P(CredentialsRefused, WithAStatusAndADetail) {
  // send() takes the body as it is written, and the empty header list means that no token goes
  // along.
  const Answer answer = calls_.send("POST", GetParam().path, GetParam().body, {});
  EXPECT_EQ(answer.status, GetParam().status) << answer.body;
  // An empty difference means that the answer has the listed shape, here a "detail" that is a
  // string.
  EXPECT_EQ(shape_difference(answer.json, {{"detail", "string"}}), "") << answer.body;
}

// 13900000009 is well formed but unregistered, so a row using it fails for its other defect, or
// with 404 at sign-in; 13900000001 is registered and leads to 409 or 401. The trailing space is
// not trimmed away. In the last row 1390000000a has the right length but ends in a letter: the
// answer is 400 and not 404, so the format is judged before the account is looked up.
INSTANTIATE_TEST_SUITE_P(
    Devgateway, CredentialsRefused,
    ::testing::Values(
        RefusedCredentials{"SecondDigitTwo", "/launcher/register",
                           R"({"account":"12900000009","password":"abcdef"})", 400},
        RefusedCredentials{"TenDigits", "/launcher/register",
                           R"({"account":"1390000000","password":"abcdef"})", 400},
        RefusedCredentials{"TrailingSpace", "/launcher/register",
                           R"({"account":"13900000009 ","password":"abcdef"})", 400},
        RefusedCredentials{"FiveCharacterPassword", "/launcher/register",
                           R"({"account":"13900000009","password":"abcde"})", 400},
        RefusedCredentials{"FiveChinesePasswordCharacters", "/launcher/register",
                           R"({"account":"13900000009","password":"五个汉字密"})", 400},
        RefusedCredentials{"NoPassword", "/launcher/register", R"({"account":"13900000009"})", 400},
        RefusedCredentials{"NumberPhone", "/launcher/register",
                           R"({"account":13900000009,"password":"abcdef"})", 400},
        RefusedCredentials{"NotJson", "/launcher/register", "account=13900000009", 400},
        RefusedCredentials{"TakenNumber", "/launcher/register",
                           R"({"account":"13900000001","password":"abcdef"})", 409},
        RefusedCredentials{"UnknownNumber", "/launcher/login",
                           R"({"account":"13900000009","password":"abcdef"})", 404},
        RefusedCredentials{"WrongPassword", "/launcher/login",
                           R"({"account":"13900000001","password":"secret-2"})", 401},
        RefusedCredentials{"LoginWithInvalidNumber", "/launcher/login",
                           R"({"account":"1390000000a","password":"secret-1"})", 400}),
    [](const auto& info) { return std::string(info.param.name); });

struct StatusQuery {
  const char* name;
  // Holds its own "?", so that an empty string stands for a request with no query at all.
  const char* query;
  int status;
};

void PrintTo(const StatusQuery& row, std::ostream* out) {
  *out << row.name;
}

class AccountStatusQuery : public Service, public ::testing::WithParamInterface<StatusQuery> {};

TEST_P(AccountStatusQuery, NeedsOneValidNumber) {
  const Answer answer = calls_.get(std::string("/launcher/account-status") + GetParam().query);
  EXPECT_EQ(answer.status, GetParam().status) << answer.body;
  // The registered number gets a normal status answer, so a "detail" is expected from the refusals
  // only.
  if (GetParam().status != 200) {
    EXPECT_TRUE(answer.json["detail"].is_string()) << answer.body;
  }
}

// "%20" and "+" both decode to a space, which makes twelve characters of an eleven-digit number.
// An unescaped "&" ends the value early: "?account=1390000&0001" leaves "1390000" as the account
// and "0001" as another parameter.
INSTANTIATE_TEST_SUITE_P(
    Devgateway, AccountStatusQuery,
    ::testing::Values(StatusQuery{"Registered", "?account=13900000001", 200},
                      StatusQuery{"NoQuery", "", 400},
                      StatusQuery{"OtherParameter", "?phone=13900000001", 400},
                      StatusQuery{"EncodedSpace", "?account=13900000001%20", 400},
                      StatusQuery{"PlusIsASpace", "?account=13900000001+", 400},
                      StatusQuery{"CutByAmpersand", "?account=1390000&0001", 400}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Service, SignInCarriesTheNewestKey) {
  const Answer created =
      calls_.post("/launcher/api-key", {{"name", "Corvane 自动线路"}, {"group_id", 2}}, token_);
  ASSERT_EQ(created.status, 201) << created.body;
  // The new key has to differ from the seeded one, or the comparison after the sign-in could not
  // tell which of the two was carried.
  EXPECT_NE(created.json["key"], kSeededKey);
  EXPECT_EQ(created.json["group_id"], 2);
  // The key travels in the sign-in answer, so a fresh sign-in is needed after the key is created.
  const Answer signed_in =
      calls_.post("/launcher/login", {{"account", kSeededPhone}, {"password", kSeededPassword}});
  // Comparing the whole object also shows that the key's name is not part of what a sign-in
  // carries.
  EXPECT_EQ(signed_in.json["api_key"],
            json({{"key", created.json["key"]}, {"group_id", created.json["group_id"]}}));
}

struct KeyBody {
  const char* name;
  // A json value here, since the rows differ in the type of "group_id" and not in whether the body
  // parses.
  json body;
  int status;
};

void PrintTo(const KeyBody& row, std::ostream* out) {
  *out << row.name;
}

class KeyCreation : public Service, public ::testing::WithParamInterface<KeyBody> {};

TEST_P(KeyCreation, NeedsANameAndAKnownGroup) {
  const Answer answer = calls_.post("/launcher/api-key", GetParam().body, token_);
  EXPECT_EQ(answer.status, GetParam().status) << answer.body;
}

// The group may be left out, but one that is given must be a known whole number: 1.5 is not cut to
// 1, and the text "1" is not converted. An empty name is refused just like a missing one.
INSTANTIATE_TEST_SUITE_P(
    Devgateway, KeyCreation,
    ::testing::Values(KeyBody{"DefaultGroup", {{"name", "k"}}, 201},
                      KeyBody{"KnownGroup", {{"name", "k"}, {"group_id", 2}}, 201},
                      KeyBody{"UnknownGroup", {{"name", "k"}, {"group_id", 99}}, 400},
                      KeyBody{"FractionGroup", {{"name", "k"}, {"group_id", 1.5}}, 400},
                      KeyBody{"TextGroup", {{"name", "k"}, {"group_id", "1"}}, 400},
                      KeyBody{"NoName", {{"group_id", 1}}, 400},
                      KeyBody{"EmptyName", {{"name", ""}}, 400}),
    [](const auto& info) { return std::string(info.param.name); });

// A streamed turn sent with the account's key is billed: a newest bill line and a lower balance.
TEST_F(Service, ATurnWithTheKeyIsBilledToItsAccount) {
  // The turn is authorised by the account's key, while the bill is read below with its sign-in
  // token; both have to lead to the same account.
  const Answer turn = calls_.send("POST", "/v1/responses", R"({"model":"gpt-5.6-sol","input":[]})",
                                  {{"Authorization", std::string("Bearer ") + kSeededKey}});
  ASSERT_EQ(turn.status, 200);
  const Answer usage = calls_.get("/launcher/usage", token_);
  // One line was there from seeding and the turn adds the second. The assertion also guards the
  // index below, where the newest line comes first.
  ASSERT_EQ(usage.json["items"].size(), 2u) << usage.body;
  const json& line = usage.json["items"][0];
  EXPECT_EQ(line["model"], "gpt-5.6-sol");
  EXPECT_EQ(line["group_name"], "官方直连");
  const double cost = line["actual_cost_cny"].get<double>();
  EXPECT_GT(cost, 0);
  // The balance must fall by the very cost on the bill line. The tolerance of 1e-9 absorbs the
  // rounding of the floating-point subtraction.
  EXPECT_NEAR(calls_.get("/launcher/me", token_).json["balance_cny"].get<double>(),
              kSeededBalance - cost, 1e-9);

  // A key that belongs to no account still gets its answer, but nobody is billed: the count of
  // lines stays at 2.
  const Answer unbilled = calls_.send("POST", "/v1/responses", R"({"model":"gpt-5.6-sol"})",
                                      {{"Authorization", "Bearer sk-nobody"}});
  EXPECT_EQ(unbilled.status, 200);
  EXPECT_EQ(calls_.get("/launcher/usage", token_).json["items"].size(), 2u);
}

// Totals count the lines of today and of this month; a line without "actual_cost_cny" counts
// its "actual_cost"; lines lacking model, group or snapshot go out as they are.
TEST_F(Service, SpendingTotalsFollowTheBillDates) {
  // This turn is sent only to give the seeded account a line dated now, from which the service's
  // current day can be read.
  ASSERT_EQ(calls_
                .send("POST", "/v1/responses", R"({"model":"gpt-5.5"})",
                      {{"Authorization", std::string("Bearer ") + kSeededKey}})
                .status,
            200);
  // Taking the day from the gateway keeps the test independent of the time zone of the machine it
  // runs on.
  const std::string today = today_of(calls_, token_);
  // The first line adds 2.0 from "actual_cost". The second adds 0.25, because "actual_cost_cny"
  // wins over the 9.0 beside it. The line from 2001 and the one without a date add nothing, which
  // leaves 2 requests and 2.25. These amounts are exact in binary, so they can be compared without
  // a tolerance.
  const json items = {{{"id", 1}, {"actual_cost", 2.0}, {"created_at", today + "T08:00:00+08:00"}},
                      {{"id", 2},
                       {"actual_cost_cny", 0.25},
                       {"actual_cost", 9.0},
                       {"created_at", today + "T09:00:00+08:00"}},
                      {{"actual_cost_cny", 4.0}, {"created_at", "2001-01-01T00:00:00+08:00"}},
                      {{"id", 4}, {"model", "gpt-5.5"}}};
  // A separate account keeps the turn billed above out of the totals.
  const std::string token =
      calls_.seed_account({{"account", "13900000005"}, {"password", "abcdef"}, {"items", items}});
  const Answer usage = calls_.get("/launcher/usage", token);
  ASSERT_EQ(usage.status, 200);
  // The order is kept as seeded: the line of 08:00 stays ahead of the one of 09:00, so the gateway
  // does not sort by date.
  EXPECT_EQ(usage.json["items"], items);
  const json expected = {
      {"total_requests", 2}, {"total_actual_cost", 2.25}, {"total_actual_cost_cny", 2.25}};
  // Today's lines count for the month as well, and the only other dated line is far in the past,
  // so both summaries are equal.
  EXPECT_EQ(usage.json["today"], expected);
  EXPECT_EQ(usage.json["month"], expected);
}

TEST_F(Service, FixedSummariesGoOutVerbatim) {
  // The cost members are left out on purpose of the comparison: a computed summary has them, so
  // equality shows that nothing is merged into the fixed one.
  const json today = {{"total_requests", 3}};
  const std::string token =
      calls_.seed_account({{"account", "13900000006"}, {"password", "abcdef"}, {"today", today}});
  const Answer usage = calls_.get("/launcher/usage", token);
  EXPECT_EQ(usage.json["today"], today);
  // Fixing one summary leaves the other computed, and without bill lines it comes to 0.
  EXPECT_EQ(usage.json["month"]["total_requests"], 0);
}

TEST_F(Service, UserSummaryLeavesOutWhatTheAccountLacks) {
  // Null members count as lacking, just like absent ones.
  const std::string token = calls_.seed_account({{"account", "13900000007"},
                                                 {"password", "abcdef"},
                                                 {"balance", 12},
                                                 {"balance_cny", nullptr},
                                                 {"username", nullptr}});
  // The whole object is compared, so a member sent as null, or the account number itself, would
  // fail the test.
  EXPECT_EQ(calls_.get("/launcher/me", token).json, json({{"balance", 12}}));
}

// The gateway's own list is the catalog's ids in catalog order, whatever the catalog holds.
TEST_F(Service, TheGatewayListFollowsTheCatalog) {
  // The items cover null, absent and empty "routes", and one entry has no id at all.
  const json items = {{{"id", "gpt-5.4"}, {"routes", nullptr}},
                      {{"id", "codex-auto-review"}},
                      {{"name", "no id"}},
                      {{"id", "gpt-5.4-mini"}, {"routes", json::array()}}};
  ASSERT_EQ(calls_.put("/__test/catalog", {{"items", items}}).status, 200);
  // The launcher's catalog returns the items unchanged, including the one without an id, which the
  // lists below must skip.
  EXPECT_EQ(calls_.get("/launcher/models", token_).json, json({{"items", items}}));
  // Both paths have to give the same list, and neither call sends a token.
  for (const char* path : {"/models", "/v1/models"}) {
    std::vector<std::string> ids;
    const Answer list = calls_.get(path);
    for (const json& model : list.json["data"])
      ids.push_back(model["id"]);
    EXPECT_EQ(ids, (std::vector<std::string>{"gpt-5.4", "codex-auto-review", "gpt-5.4-mini"}))
        << path;
  }
}

TEST(DevgatewayDemo, SeedsTheDemoAccountOnlyWhenAsked) {
  // Each pass starts its own gateway, so the unseeded one cannot see the demo account of the first
  // pass.
  for (const bool seeded : {true, false}) {
    // Port 0 lets the system pick a free port.
    std::vector<std::string> args = {"--host", "127.0.0.1", "--port", "0"};
    if (seeded) args.push_back("--seed-demo");
    GatewayProcess gateway(args);
    ServiceCalls calls(gateway);
    const Answer login =
        calls.post("/launcher/login", {{"account", "13800138000"}, {"password", "demo1234"}});
    // Without the option the number is simply unknown, which gives the same 404 as any
    // unregistered number.
    if (!seeded) {
      EXPECT_EQ(login.status, 404);
      continue;
    }
    ASSERT_EQ(login.status, 200) << login.body;
    EXPECT_GT(login.json["user"]["balance_cny"].get<double>(), 0);
    const Answer usage =
        calls.get("/launcher/usage", login.json["access_token"].get<std::string>());
    // A positive total for the current month has to hold on whatever date the test runs.
    EXPECT_GT(usage.json["month"]["total_actual_cost_cny"].get<double>(), 0);
    // One entry is added for each member that a line lacks, so the count of a name is the number
    // of lines without it. A line lacking both "model" and "group_name" adds one to each count.
    std::vector<std::string> lacking;
    for (const json& line : usage.json["items"]) {
      for (const char* member : {"model", "group_name", "price_snapshot"})
        if (!line.contains(member)) lacking.push_back(member);
    }
    // The demo bills must keep their incomplete lines: exactly one without a model, and at least
    // one each without a group and without a snapshot.
    EXPECT_EQ(std::ranges::count(lacking, "model"), 1);
    EXPECT_GE(std::ranges::count(lacking, "group_name"), 1);
    EXPECT_GE(std::ranges::count(lacking, "price_snapshot"), 1);
  }
}

}  // namespace
}  // namespace corvane::test
