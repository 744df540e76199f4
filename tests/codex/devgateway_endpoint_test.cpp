// Every devgateway service endpoint the launcher calls, over real HTTP on 127.0.0.1: its exact
// success status and members, and its refusal of requests without a live session.
#include <gtest/gtest.h>

#include <cctype>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <tuple>

#include "service_fixture.h"

namespace corvane::test {
namespace {

using nlohmann::json;

// A shape maps each member to the name of its JSON type. A name ending in "?" marks a member that
// the answer may leave out; the others have to be there.
const json kUserShape = {
    {"username?", "string"}, {"balance", "number"}, {"balance_cny?", "number"}};
// Used for both "today" and "month" of the usage answer. Costs are "number" because they may have
// decimals, while a request count has to be an integer.
const json kSummaryShape = {{"total_requests", "integer"},
                            {"total_actual_cost", "number"},
                            {"total_actual_cost_cny", "number"}};

// The seeded account with one open order, "CV-OPEN-1".
class Service : public SeededService {
 protected:
  // Overrides the base setup, so it must call it itself, and first: token_ is used below but isn't
  // set here. If a step fails, googletest skips the test body.
  void SetUp() override {
    SeededService::SetUp();
    // Fixes the number that the next order gets, so it must come before the order is opened. The
    // paths in the tables below can then name "CV-OPEN-1" literally.
    ASSERT_EQ(calls_.put("/__test/recharge", {{"order_numbers", {"CV-OPEN-1"}}}).status, 204);
    ASSERT_EQ(calls_.post("/launcher/recharge", {{"amount", 10}}, token_).status, 200);
  }
};

// One request and the answer expected for it. Everything that differs between endpoints is in the
// row, so a new endpoint needs a row and no new test code.
struct EndpointCase {
  const char* name;
  const char* method;
  const char* path;
  // Not read for GET rows, which set it to null.
  json body;
  // Whether the token is sent. Rows with false also show that the endpoint works without a
  // session.
  bool session;
  int status;
  json shape;
};

void PrintTo(const EndpointCase& row, std::ostream* out) {
  *out << row.name;
}

// The setup runs anew before each row, so "RechargeStatus" finds its open order whichever rows ran
// earlier.
class Endpoint : public Service, public ::testing::WithParamInterface<EndpointCase> {};

TEST_P(Endpoint, AnswersWithItsExactStatusAndMembers) {
  const EndpointCase& row = GetParam();
  // An empty optional leaves the session out of the request.
  const std::optional<std::string> token = row.session ? std::optional(token_) : std::nullopt;
  // The method is wrapped in std::string because == on two char pointers compares addresses. Any
  // method other than GET is sent as a POST.
  const Answer answer = std::string(row.method) == "GET" ? calls_.get(row.path, token)
                                                         : calls_.post(row.path, row.body, token);
  // EXPECT, not ASSERT, so that a wrong status still lets the shape check run and report as well.
  EXPECT_EQ(answer.status, row.status) << answer.body;
  // An empty result means that the members agree. Otherwise the returned text appears in the
  // failure message, next to the full body.
  EXPECT_EQ(shape_difference(answer.json, row.shape), "") << answer.body;
}

// Copies kUserShape while it is initialised, so it must stay below it: constants of one source
// file are initialised in the order they are written. Registering and signing in share this shape
// and differ only in status.
const json kLoginShape = {{"access_token", "string"},
                          {"user", kUserShape},
                          {"api_key?", {{"key?", "string"}, {"group_id?", "integer"}}},
                          {"gateway_base_url", "string"}};
// The extra braces around the element make "data" an array that holds one object shape; with one
// pair less it would become an object. "items" and "routes?" in the table below are built the same
// way.
const json kModelList = {
    {"object", "string"},
    {"data",
     {{{"id", "string"}, {"object", "string"}, {"created", "integer"}, {"owned_by", "string"}}}}};

// The rows that create something, "Register" and the two for API keys, expect 201 and the others
// 200. "ApiKey" sends no group but still expects a "group_id" in the answer. Both model list paths
// must give the same shape.
INSTANTIATE_TEST_SUITE_P(
    Devgateway, Endpoint,
    ::testing::Values(
        EndpointCase{"AccountStatus",
                     "GET",
                     "/launcher/account-status?account=13900000001",
                     nullptr,
                     false,
                     200,
                     {{"account", "string"}, {"exists", "boolean"}, {"action", "string"}}},
        EndpointCase{"Register",
                     "POST",
                     "/launcher/register",
                     {{"account", "13900000002"}, {"password", "abcdef"}},
                     false,
                     201,
                     kLoginShape},
        EndpointCase{"Login",
                     "POST",
                     "/launcher/login",
                     {{"account", kSeededPhone}, {"password", kSeededPassword}},
                     false,
                     200,
                     kLoginShape},
        EndpointCase{"Me", "GET", "/launcher/me", nullptr, true, 200, kUserShape},
        EndpointCase{
            "Logout", "POST", "/launcher/logout", json::object(), true, 200, {{"ok", "boolean"}}},
        EndpointCase{"Usage",
                     "GET",
                     "/launcher/usage",
                     nullptr,
                     true,
                     200,
                     {{"today", kSummaryShape},
                      {"month", kSummaryShape},
                      {"items",
                       {{{"id", "integer"},
                         {"model", "string"},
                         {"actual_cost", "number"},
                         {"actual_cost_cny", "number"},
                         {"created_at", "string"},
                         {"group_name", "string"},
                         {"price_snapshot",
                          {{"input_cny_per_million", "number"},
                           {"output_cny_per_million", "number"},
                           {"rate_multiplier", "number"}}}}}}}},
        EndpointCase{"Models",
                     "GET",
                     "/launcher/models",
                     nullptr,
                     true,
                     200,
                     {{"items",
                       {{{"id", "string"},
                         {"name", "string"},
                         {"official_multiplier", "number"},
                         {"input_cny_per_million", "number"},
                         {"output_cny_per_million", "number"},
                         {"routes?",
                          {{{"id", "string"},
                            {"group_id", "integer"},
                            {"group_name", "string"},
                            {"resource_pool", "string"},
                            {"official_multiplier", "number"},
                            {"peak_rate_enabled", "boolean"},
                            {"peak_start?", "string"},
                            {"peak_end?", "string"},
                            {"peak_rate_multiplier?", "number"},
                            {"input_cny_per_million", "number"},
                            {"output_cny_per_million", "number"}}}}}}}}},
        EndpointCase{"ApiKey",
                     "POST",
                     "/launcher/api-key",
                     {{"name", "Corvane 自动线路"}},
                     true,
                     201,
                     {{"key", "string"}, {"group_id", "integer"}, {"name", "string"}}},
        EndpointCase{"ApiKeyInGroup",
                     "POST",
                     "/launcher/api-key",
                     {{"name", "Corvane 自动线路"}, {"group_id", 2}},
                     true,
                     201,
                     {{"key", "string"}, {"group_id", "integer"}, {"name", "string"}}},
        EndpointCase{
            "Recharge",
            "POST",
            "/launcher/recharge",
            {{"amount", 100}},
            true,
            200,
            {{"code_url", "string"}, {"out_trade_no", "string"}, {"checkout_url", "string"}}},
        EndpointCase{"RechargeStatus",
                     "GET",
                     "/launcher/recharge/status?out_trade_no=CV-OPEN-1",
                     nullptr,
                     true,
                     200,
                     {{"out_trade_no", "string"}, {"status", "string"}}},
        EndpointCase{"DesktopRelease",
                     "GET",
                     "/launcher/desktop-release",
                     nullptr,
                     true,
                     200,
                     {{"version", "string"},
                      {"download_url", "string"},
                      {"sha256", "string"},
                      {"size", "integer"},
                      {"latest_app_version", "string"}}},
        EndpointCase{"GatewayModels", "GET", "/models", nullptr, false, 200, kModelList},
        EndpointCase{"GatewayModelsV1", "GET", "/v1/models", nullptr, false, 200, kModelList}),
    [](const auto& info) { return std::string(info.param.name); });

// Holds no body, because the refusal test sends the same "{}" to each endpoint.
struct SessionEndpoint {
  const char* method;
  const char* path;
};

// The values index the name table in refused_name(), so a new entry needs its name at the same
// position there, besides a case in the test's switch.
enum class Credential { None, UnknownToken, OtherScheme, EmptyBearer, SignedOut, GatewayKey };

// Builds a test name from path and credential, such as "launcherrechargestatus_SignedOut". The
// HTTP method isn't part of it, so listing one path with two methods would give duplicate names,
// which googletest rejects.
std::string refused_name(
    const ::testing::TestParamInfo<std::tuple<SessionEndpoint, Credential>>& info) {
  static const char* const kCredentials[] = {"None",        "UnknownToken", "OtherScheme",
                                             "EmptyBearer", "SignedOut",    "GatewayKey"};
  const std::string path = std::get<0>(info.param).path;
  std::string name;
  // Cuts off the query, so an order number doesn't end up in the name. Without a "?" find()
  // returns npos and substr() keeps the whole path.
  for (const char c : path.substr(0, path.find('?'))) {
    // Drops slashes and hyphens, which aren't allowed in a test name. The cast is needed because
    // isalnum() is undefined for negative char values.
    if (std::isalnum(static_cast<unsigned char>(c)) != 0) name += c;
  }
  return name + "_" + kCredentials[static_cast<int>(std::get<1>(info.param))];
}

// The parameter is a pair, so each endpoint meets each credential without the combinations being
// written out.
class Refused : public Service,
                public ::testing::WithParamInterface<std::tuple<SessionEndpoint, Credential>> {};

// Every endpoint behind the session answers 401 with a "detail" text to anything but a live token.
TEST_P(Refused, WithoutALiveSessionToken) {
  const auto& [endpoint, credential] = GetParam();
  httplib::Headers headers;
  switch (credential) {
    // Leaves the headers empty, so no Authorization header is sent at all.
    case Credential::None:
      break;
    case Credential::UnknownToken:
      headers.emplace("Authorization", "Bearer cvs_not-a-session");
      break;
    // The token is live and only the scheme is wrong, so a service that looked for the token alone
    // would let this through.
    case Credential::OtherScheme:
      headers.emplace("Authorization", "Basic " + token_);
      break;
    case Credential::EmptyBearer:
      headers.emplace("Authorization", "Bearer ");
      break;
    // The token was live until this logout, so the case shows that signing out ends the session on
    // the service. ASSERT makes sure that it worked; otherwise the request below would carry a
    // live token.
    case Credential::SignedOut:
      ASSERT_EQ(calls_.post("/launcher/logout", json::object(), token_).status, 200);
      headers.emplace("Authorization", "Bearer " + token_);
      break;
    // A key that belongs to the account is still not a session, even under the right scheme.
    case Credential::GatewayKey:
      headers.emplace("Authorization", std::string("Bearer ") + kSeededKey);
      break;
  }
  // The empty object has no amount, which a signed-in recharge answers with 400. Getting 401
  // instead shows that the session is checked before the body.
  const Answer answer = calls_.send(endpoint.method, endpoint.path, "{}", headers);
  EXPECT_EQ(answer.status, 401) << answer.body;
  EXPECT_EQ(shape_difference(answer.json, {{"detail", "string"}}), "") << answer.body;
}

// Combine() pairs 8 endpoints with 6 credentials, which makes 48 tests.
INSTANTIATE_TEST_SUITE_P(
    Devgateway, Refused,
    ::testing::Combine(
        ::testing::Values(
            SessionEndpoint{"GET", "/launcher/me"}, SessionEndpoint{"POST", "/launcher/logout"},
            SessionEndpoint{"GET", "/launcher/usage"}, SessionEndpoint{"GET", "/launcher/models"},
            SessionEndpoint{"POST", "/launcher/api-key"},
            SessionEndpoint{"POST", "/launcher/recharge"},
            SessionEndpoint{"GET", "/launcher/recharge/status?out_trade_no=CV-OPEN-1"},
            SessionEndpoint{"GET", "/launcher/desktop-release"}),
        ::testing::Values(Credential::None, Credential::UnknownToken, Credential::OtherScheme,
                          Credential::EmptyBearer, Credential::SignedOut, Credential::GatewayKey)),
    refused_name);

}  // namespace
}  // namespace corvane::test
