// Misbehaviour on request: fault rules set through devgateway's test API change its real answers.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "gateway_process.h"
#include "service_calls.h"

namespace corvane::test {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// Used for seeding and again in the login rows of the table below, so the two always agree.
constexpr const char* kPhone = "13900000001";
constexpr const char* kPassword = "secret-1";

// Rules are kept by the gateway, and each test has its own, so a test starts without rules and
// needs no cleanup.
class Faulted : public ::testing::Test {
 protected:
  // The checks below rely on these values: a balance of 8 shows that an answer is still the real
  // one, and group 2 is what must remain of the API key once its "key" is merged away.
  void SetUp() override {
    token_ = calls_.seed_account({{"account", kPhone},
                                  {"password", kPassword},
                                  {"balance", 8},
                                  {"api_key", {{"key", "sk-k"}, {"group_id", 2}}}});
  }

  Answer login() {
    return calls_.post("/launcher/login", {{"account", kPhone}, {"password", kPassword}});
  }

  // Declared before calls_, which is initialised from it.
  GatewayProcess gateway_;
  ServiceCalls calls_{gateway_};
  std::string token_;
};

// A rule, the request it is meant to change, and what must then be true of the answer.
struct FaultCase {
  const char* name;
  json rule;
  const char* method;
  const char* path;
  json body;
  // A function and not an expected value, because the rows look at different things: raw text,
  // parsed members, sizes or a parse failure.
  std::function<void(const Answer&)> check;
};

void PrintTo(const FaultCase& row, std::ostream* out) {
  *out << row.name;
}

class FaultKind : public Faulted, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FaultKind, ChangesTheRealAnswer) {
  const FaultCase& row = GetParam();
  // The rule must be set before the request goes out. It has no "times", so it would also apply to
  // further requests on the path.
  calls_.add_fault(row.rule);
  const Answer answer = std::string(row.method) == "GET" ? calls_.get(row.path, token_)
                                                         : calls_.post(row.path, row.body, token_);
  // Status 0 means that no answer arrived. Stopping here keeps the row's check from reporting on
  // an answer that doesn't exist.
  ASSERT_NE(answer.status, 0) << answer.error;
  row.check(answer);
}

// Each rule names a path and only the parts it changes; what it leaves out comes from the real
// handler. The checks therefore look at the changed part and, in several rows, at something that
// must have survived.
INSTANTIATE_TEST_SUITE_P(
    Devgateway, FaultKind,
    ::testing::Values(
        FaultCase{"OkInsteadOfCreated",
                  {{"path", "/launcher/register"}, {"status", 200}},
                  "POST",
                  "/launcher/register",
                  {{"account", "13900000002"}, {"password", "abcdef"}},
                  [](const Answer& answer) {
                    // Registering normally answers 201. Only the status is replaced, so the token
                    // in the body is still a real one.
                    EXPECT_EQ(answer.status, 200);
                    EXPECT_TRUE(answer.json["access_token"].is_string()) << answer.body;
                  }},
        FaultCase{"MalformedJson",
                  {{"path", "/launcher/me"}, {"body", R"({"balance": )"}},
                  "GET",
                  "/launcher/me",
                  nullptr,
                  [](const Answer& answer) {
                    // The rule gives no status, so the 200 is the handler's own.
                    EXPECT_EQ(answer.status, 200);
                    // A string body is sent as raw text, without JSON quoting, which is what makes
                    // broken JSON possible. So the text is compared and not the parsed value.
                    EXPECT_EQ(answer.body, R"({"balance": )");
                  }},
        FaultCase{"PartialJson",
                  {{"path", "/launcher/login"}, {"truncate", true}},
                  "POST",
                  "/launcher/login",
                  {{"account", kPhone}, {"password", kPassword}},
                  [](const Answer& answer) {
                    EXPECT_EQ(answer.status, 200);
                    EXPECT_TRUE(answer.body.starts_with(R"({"access_token":)")) << answer.body;
                    // nlohmann::json marks text that it couldn't parse as discarded when told not
                    // to throw. The start of the real answer is there, but the JSON ends too
                    // early.
                    EXPECT_TRUE(answer.json.is_discarded()) << answer.body;
                  }},
        FaultCase{"MissingRequiredMember",
                  {{"path", "/launcher/login"}, {"omit", {"/user/balance"}}},
                  "POST",
                  "/launcher/login",
                  {{"account", kPhone}, {"password", kPassword}},
                  [](const Answer& answer) {
                    EXPECT_FALSE(answer.json["user"].contains("balance")) << answer.body;
                    // "omit" takes JSON pointers, so "/user/balance" removes that one member and
                    // its neighbour stays.
                    EXPECT_TRUE(answer.json["user"].contains("balance_cny")) << answer.body;
                  }},
        FaultCase{"MissingArrayElement",
                  {{"path", "/launcher/models"}, {"omit", {"/items/0"}}},
                  "GET",
                  "/launcher/models",
                  nullptr,
                  [](const Answer& answer) {
                    // Removing element 0 moves the later ones forward, so the second model of the
                    // real list is now the first.
                    EXPECT_EQ(answer.json["items"][0]["id"], "gpt-5.6-sol") << answer.body;
                  }},
        FaultCase{"MergedMembers",
                  {{"path", "/launcher/login"},
                   {"merge", {{"gateway_base_url", nullptr}, {"api_key", {{"key", nullptr}}}}}},
                  "POST",
                  "/launcher/login",
                  {{"account", kPhone}, {"password", kPassword}},
                  [](const Answer& answer) {
                    // A null in "merge" deletes the member instead of setting it to null, as in a
                    // JSON merge patch.
                    EXPECT_FALSE(answer.json.contains("gateway_base_url")) << answer.body;
                    // Merging goes into nested objects: only "key" is deleted and "group_id"
                    // stays, where a plain replacement would have lost it.
                    EXPECT_EQ(answer.json["api_key"], json({{"group_id", 2}})) << answer.body;
                  }},
        FaultCase{"NestedDetailError",
                  {{"path", "/launcher/me"},
                   {"status", 503},
                   {"body", {{"detail", {{"detail", "服务维护中"}}}}}},
                  "GET",
                  "/launcher/me",
                  nullptr,
                  [](const Answer& answer) {
                    EXPECT_EQ(answer.status, 503);
                    // An object given as "body" replaces the real answer entirely, so no member of
                    // the account remains.
                    EXPECT_EQ(answer.json, json({{"detail", {{"detail", "服务维护中"}}}}));
                  }},
        FaultCase{"ErrorInsteadOfStream",
                  {{"path", "/v1/responses"}, {"status", 502}, {"body", {{"error", "upstream"}}}},
                  "POST",
                  "/v1/responses",
                  {{"model", "gpt-5.5"}},
                  [](const Answer& answer) {
                    // The model endpoint can be given a plain error as well, so a client sees JSON
                    // where it asked for a model response.
                    EXPECT_EQ(answer.status, 502);
                    EXPECT_EQ(answer.json, json({{"error", "upstream"}}));
                  }},
        FaultCase{"EmptyModelList",
                  {{"path", "/models"}, {"body", {{"data", json::array()}}}},
                  "GET",
                  "/models",
                  nullptr,
                  [](const Answer& answer) {
                    EXPECT_EQ(answer.status, 200);
                    // The whole list is replaced, so the "object" member that the real one carries
                    // is gone too.
                    EXPECT_EQ(answer.json, json({{"data", json::array()}}));
                  }},
        FaultCase{"PaddedBody",
                  {{"path", "/launcher/me"}, {"pad_bytes", 5 << 20}},
                  "GET",
                  "/launcher/me",
                  nullptr,
                  [](const Answer& answer) {
                    EXPECT_EQ(answer.status, 200);
                    // 5 << 20 is 5,242,880 bytes. The padding is added to the real body, so the
                    // total must be larger than that and not equal to it.
                    EXPECT_GT(answer.body.size(), std::size_t{5} << 20);
                    EXPECT_EQ(answer.json["balance"], 8);  // the same JSON, only larger
                  }},
        FaultCase{"UnknownPath",
                  {{"path", "/launcher/elsewhere"}, {"status", 200}, {"body", "ok"}},
                  "GET",
                  "/launcher/elsewhere",
                  nullptr,
                  [](const Answer& answer) {
                    // A rule matches the path of the request and not a known endpoint, so it can
                    // also invent an answer where the service has none.
                    EXPECT_EQ(answer.status, 200);
                    EXPECT_EQ(answer.body, "ok");
                  }}),
    [](const auto& info) { return std::string(info.param.name); });

// The handler runs before the fault: a registration answered 200 still opened the account.
TEST_F(Faulted, TheRealHandlerHasRunBeforeTheFault) {
  calls_.add_fault({{"path", "/launcher/register"}, {"status", 500}, {"body", ""}});
  const json credentials = {{"account", "13900000002"}, {"password", "abcdef"}};
  // The rule hides the real answer completely, so from this request alone the account seems not to
  // have been opened.
  EXPECT_EQ(calls_.post("/launcher/register", credentials).status, 500);
  // Signing in isn't covered by the rule, so its 200 shows that the account exists despite the
  // 500.
  EXPECT_EQ(calls_.post("/launcher/login", credentials).status, 200);
}

TEST_F(Faulted, ASlowAnswerComesAfterItsDelay) {
  calls_.add_fault({{"path", "/launcher/me"}, {"delay_ms", 400}});
  const auto started = Clock::now();
  const Answer answer = calls_.get("/launcher/me", token_);
  // Only a lower bound is checked, since an upper one would depend on how busy the machine is. The
  // steady clock doesn't jump when the system time is set.
  EXPECT_GE(Clock::now() - started, std::chrono::milliseconds(400));
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.json["balance"], 8);
}

// A redirect is a status and a Location header; the client here does not follow it.
TEST_F(Faulted, AnswerHeadersAreSet) {
  calls_.add_fault({{"path", "/launcher/me"},
                    {"status", 302},
                    {"headers", {{"Location", "http://127.0.0.1:9/elsewhere"}}}});
  // Uses the HTTP client directly to read a response header. No token is sent, which this endpoint
  // would refuse with 401, but the rule's 302 replaces that status as well.
  const auto answer = calls_.client().Get("/launcher/me");
  ASSERT_TRUE(answer) << httplib::to_string(answer.error());
  EXPECT_EQ(answer->status, 302);
  EXPECT_EQ(answer->get_header_value("Location"), "http://127.0.0.1:9/elsewhere");
}

// A trickled answer arrives whole, a few bytes per pause: far slower than its size needs.
TEST_F(Faulted, ATrickledAnswerTakesAPausePerPiece) {
  calls_.add_fault({{"path", "/launcher/me"}, {"trickle_ms", 50}});
  const auto started = Clock::now();
  const Answer answer = calls_.get("/launcher/me", token_);
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.json["balance"], 8) << answer.body;
  // Rounds up to pieces of 4 bytes: a body of 10 bytes gives (10 + 3) / 4 = 3 pieces.
  const auto pieces = (answer.body.size() + 3) / 4;
  // Pauses lie between pieces, so there is one fewer: 3 pieces take at least 2 pauses, or 100 ms.
  EXPECT_GE(Clock::now() - started, std::chrono::milliseconds(50) * (pieces - 1));
}

class DroppedConnection : public Faulted, public ::testing::WithParamInterface<const char*> {};

// The client gets no answer at all, not even a status line, on any kind of endpoint.
TEST_P(DroppedConnection, EndsTheRequestWithoutAnAnswer) {
  // With a count of 1 the rule is used up by the first request, which leaves the second one to
  // reach the real service.
  calls_.add_fault({{"path", GetParam()}, {"drop", true}, {"times", 1}});
  const Answer dropped = calls_.get(GetParam(), token_);
  EXPECT_EQ(dropped.status, 0) << dropped.body;
  // Shows that only the connection was dropped and the gateway still runs. Any status will do,
  // because the unknown path properly answers with an error.
  EXPECT_NE(calls_.get(GetParam(), token_).status, 0);
}

// Covers a service endpoint, a file download and a path without a handler, so dropping can't
// depend on how the answer is produced.
INSTANTIATE_TEST_SUITE_P(Devgateway, DroppedConnection,
                         ::testing::Values("/launcher/me", "/downloads/Codex-1.4.2.dmg",
                                           "/launcher/unknown"),
                         [](const auto& info) { return "Path" + std::to_string(info.index); });

TEST_F(Faulted, RulesAreTriedInOrderAndUsedUpByTheirCount) {
  // Comes first but asks for POST, so the GET requests below must pass over it to the next rule
  // and never see 418.
  calls_.add_fault({{"path", "/launcher/me"}, {"method", "POST"}, {"status", 418}});
  calls_.add_fault({{"path", "/launcher/me"}, {"status", 500}, {"times", 2}});
  calls_.add_fault({{"path", "/launcher/me"}, {"status", 502}});
  const Answer listed = calls_.get("/__test/faults");
  // Must hold before element 1 is read.
  ASSERT_EQ(listed.json.size(), 3u) << listed.body;
  // Listing the rules doesn't use them up: both uses are still left.
  EXPECT_EQ(listed.json[1]["times"], 2);

  std::vector<int> statuses;
  for (int i = 0; i < 4; ++i)
    statuses.push_back(calls_.get("/launcher/me", token_).status);
  // The second rule answers requests 1 and 2 and is then spent. The third has no count, so it
  // answers 3 and 4 and would go on doing so.
  EXPECT_EQ(statuses, (std::vector<int>{500, 500, 502, 502}));

  EXPECT_EQ(calls_.send("DELETE", "/__test/faults", "", {}).status, 204);
  EXPECT_EQ(calls_.get("/__test/faults").json, json::array());
  // Without the DELETE above this would still be 502, so the real answer shows that the endless
  // rule is gone.
  EXPECT_EQ(calls_.get("/launcher/me", token_).status, 200);
}

// The test API itself is never faulted or recorded, so a test can always undo its rules.
TEST_F(Faulted, TheTestApiIsNeverFaulted) {
  calls_.add_fault({{"path", "/__test/faults"}, {"drop", true}});
  calls_.add_fault({{"path", "/__test/requests"}, {"status", 500}});
  // The rule for this path was accepted and asks for a dropped connection, yet the request is
  // answered.
  EXPECT_EQ(calls_.get("/__test/faults").status, 200);
  // The list stays empty although the setup and this test have already sent several requests to
  // the test API.
  EXPECT_EQ(calls_.get("/__test/requests").json, json::array());
}

struct BadRule {
  const char* name;
  // Raw text, so that a rule which isn't JSON can be tried as well.
  std::string body;
  // Only a part of the message, usually the quoted member name, so the wording around it may
  // change.
  const char* complaint;
};

void PrintTo(const BadRule& row, std::ostream* out) {
  *out << row.name;
}

class RefusedRule : public Faulted, public ::testing::WithParamInterface<BadRule> {};

TEST_P(RefusedRule, IsAnsweredWith400NamingTheProblem) {
  const Answer answer = calls_.send("POST", "/__test/faults", GetParam().body, {});
  EXPECT_EQ(answer.status, 400);
  // A missing "detail" falls back to the default, in which the complaint isn't found, so it fails
  // as a check and not as an exception.
  EXPECT_NE(answer.json.value("detail", "").find(GetParam().complaint), std::string::npos)
      << answer.body;
  // A refused rule must leave nothing behind, or it would alter later requests.
  EXPECT_EQ(calls_.get("/__test/faults").json, json::array());
}

// Some rows break a single value, such as a status of 99, just below the lowest HTTP status, or a
// pointer without its leading slash. Others combine members that exclude each other, like "drop"
// with "status" or "body" with "merge". The last is well formed but has only a path, so it would
// have no effect.
INSTANTIATE_TEST_SUITE_P(
    Devgateway, RefusedRule,
    ::testing::Values(
        BadRule{"NotJson", "drop", "JSON object"},
        BadRule{"NoPath", R"({"status":500})", "\"path\" is required"},
        BadRule{"RelativePath", R"({"path":"launcher/me","status":500})", "\"path\""},
        BadRule{"UnknownMember", R"({"path":"/m","stauts":500})", "unknown member \"stauts\""},
        BadRule{"StatusOutOfRange", R"({"path":"/m","status":99})", "\"status\""},
        BadRule{"FractionDelay", R"({"path":"/m","delay_ms":1.5})", "\"delay_ms\""},
        BadRule{"ZeroTimes", R"({"path":"/m","status":500,"times":0})", "\"times\""},
        BadRule{"BadPointer", R"({"path":"/m","omit":["user"]})", "\"omit\""},
        BadRule{"DropWithStatus", R"({"path":"/m","drop":true,"status":500})", "\"drop\""},
        BadRule{"BodyWithMerge", R"({"path":"/m","body":{},"merge":{}})", "\"body\""},
        BadRule{"HeadersNotObject", R"({"path":"/m","headers":["Location"]})", "\"headers\""},
        BadRule{"MultiLineHeader", R"({"path":"/m","headers":{"Location":"a\r\nb"}})",
                "\"headers\""},
        BadRule{"NegativePadding", R"({"path":"/m","pad_bytes":-1})", "\"pad_bytes\""},
        BadRule{"ZeroTrickle", R"({"path":"/m","trickle_ms":0})", "\"trickle_ms\""},
        BadRule{"ChangesNothing", R"({"path":"/m"})", "changes nothing"}),
    [](const auto& info) { return std::string(info.param.name); });

// A stop signal ends the service at once even while an answer waits out a long delay.
TEST(DevgatewayFaults, StopDoesNotWaitForDelays) {
  GatewayProcess gateway;
  ServiceCalls calls(gateway);
  // Ten minutes, far longer than the test may take, so waiting out the delay can't pass for a
  // quick stop. The model list needs no session, so no account is seeded.
  calls.add_fault({{"path", "/models"}, {"delay_ms", 600000}});
  // A client of its own, because it is used from another thread. The read timeout ends that thread
  // after 30 seconds even if the gateway never closes the connection.
  httplib::Client slow = gateway.client();
  slow.set_read_timeout(30);
  // The answer is ignored, since the gateway is stopped before there is one. The thread holds a
  // reference to the client, so it must be joined before this function returns.
  std::thread waiting([&slow] { slow.Get("/models"); });
  // Gives the request time to reach the gateway and enter its delay; a stop sent before that would
  // prove nothing.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto started = Clock::now();
  const GatewayExit exit = gateway.stop(SIGTERM);
  // Joined before the time is checked, so the limit below covers the waiting client's release as
  // well as the exit of the process.
  waiting.join();
  // A code of 0 means that the gateway handled the signal and ended by itself.
  EXPECT_EQ(exit.exit_code, 0) << exit.err;
  EXPECT_LT(Clock::now() - started, std::chrono::seconds(4));
}

}  // namespace
}  // namespace corvane::test
