// The devgateway program itself, over real HTTP on 127.0.0.1.
#include <httplib.h>
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "gateway_process.h"
#include "process.h"
#include "service_calls.h"
#include "test_ca.h"
#include "timed_process.h"

namespace corvane::test {
namespace {

using nlohmann::json;

// The gateway has to be running whenever the client sends, so the tests create the gateway first
// and let it outlive the client.
httplib::Client client_of(const GatewayProcess& gateway) {
  return gateway.client();
}

struct Event {
  std::string name;
  // Stays null when the event has no "data:" line.
  json data;
};

// Splits a server-sent event stream into its events ("event:" and "data:" lines).
std::vector<Event> parse_events(const std::string& stream) {
  // A blank line ends an event. For "event: a\ndata: {}\n\n" the block ends at 17; its lines are
  // cut at 8 and 17, and the next search starts at 19, the end of the text.
  std::vector<Event> events;
  std::size_t at = 0;
  while (at < stream.size()) {
    std::size_t end = stream.find("\n\n", at);
    // A last event without its closing blank line still counts and runs to the end of the text.
    if (end == std::string::npos) end = stream.size();
    Event event;
    std::size_t line_start = at;
    while (line_start < end) {
      // find() gives npos, the largest value, when no newline is left, so the minimum falls back
      // to the end of the block. It also keeps a line from running into the next event.
      std::size_t line_end = std::min(stream.find('\n', line_start), end);
      const std::string line = stream.substr(line_start, line_end - line_start);
      // The prefixes are 7 and 6 characters long, and other lines are ignored. The data is parsed
      // with exceptions off, so broken JSON becomes a discarded value that fails the later
      // comparisons instead of ending the parser.
      if (line.starts_with("event: "))
        event.name = line.substr(7);
      else if (line.starts_with("data: "))
        event.data = json::parse(line.substr(6), nullptr, false);
      line_start = line_end + 1;
    }
    events.push_back(std::move(event));
    // Steps over the two newlines. After an unclosed last event this lands past the end, which
    // also stops the loop.
    at = end + 2;
  }
  return events;
}

struct BadArguments {
  const char* name;
  std::vector<std::string> args;
  // A part of the expected error text, searched for rather than compared whole, so the rest of the
  // message may change.
  const char* complaint;
};

void PrintTo(const BadArguments& row, std::ostream* out) {
  *out << row.name;
}

class RefusedArguments : public ::testing::TestWithParam<BadArguments> {};

// The gateway never listens beyond loopback, and a bad command line ends it before it listens.
TEST_P(RefusedArguments, EndWithStatusTwoBeforeListening) {
  // A gateway that wrongly accepted its arguments would go on serving, so the run has a limit of
  // ten seconds.
  const TimedResult result =
      run_timed({DEVGATEWAY_BINARY, GetParam().args, {}, {}, std::chrono::seconds(10)});
  EXPECT_EQ(result.exit_code, 2) << describe(result);
  // Nothing on standard output means that no listening line was announced.
  EXPECT_EQ(result.out, "") << describe(result);
  EXPECT_NE(result.err.find(GetParam().complaint), std::string::npos) << describe(result);
}

// "localhost" and "::1" usually mean loopback too, yet they are refused because the host must be
// an IPv4 address written out. 65536 is one above the largest port, and "80x" is not read as 80.
// In the empty certificate row both options are present, so it gets past the rule that they go
// together and fails on the file name itself.
INSTANTIATE_TEST_SUITE_P(
    Devgateway, RefusedArguments,
    ::testing::Values(
        BadArguments{"AnyAddress", {"--host", "0.0.0.0"}, "--host must be an IPv4 loopback"},
        BadArguments{
            "PrivateAddress", {"--host", "192.168.1.10"}, "--host must be an IPv4 loopback"},
        BadArguments{"HostName", {"--host", "localhost"}, "--host must be an IPv4 loopback"},
        BadArguments{"Ipv6Loopback", {"--host", "::1"}, "--host must be an IPv4 loopback"},
        BadArguments{"EmptyHost", {"--host", ""}, "--host must be an IPv4 loopback"},
        BadArguments{"HostWithoutValue", {"--host"}, "--host needs a value"},
        BadArguments{"PortTooLarge", {"--port", "65536"}, "--port needs a number"},
        BadArguments{"NegativePort", {"--port", "-1"}, "--port needs a number"},
        BadArguments{"PortWithText", {"--port", "80x"}, "--port needs a number"},
        BadArguments{"UnknownOption", {"--verbose"}, "unknown argument \"--verbose\""},
        BadArguments{"CertificateWithoutKey", {"--tls-cert", "c.pem"}, "go together"},
        BadArguments{"KeyWithoutCertificate", {"--tls-key", "k.pem"}, "go together"},
        BadArguments{"EmptyCertificate",
                     {"--tls-cert", "", "--tls-key", "k.pem"},
                     "--tls-cert needs a file name"},
        BadArguments{"InstallerSizeText", {"--installer-size", "4M"}, "--installer-size needs"},
        BadArguments{
            "InstallerSizeNegative", {"--installer-size", "-1"}, "--installer-size needs"}),
    [](const auto& info) { return std::string(info.param.name); });

class LoopbackHost : public ::testing::TestWithParam<const char*> {};

TEST_P(LoopbackHost, ReportsThePortItListensOn) {
  GatewayProcess gateway({"--host", GetParam(), "--port", "0"});
  // The line must name the port really in use, not the 0 that was asked for.
  EXPECT_EQ(gateway.listening_line(), "listening on http://" + std::string(GetParam()) + ":" +
                                          std::to_string(gateway.port()));
  EXPECT_GT(gateway.port(), 0);
  auto client = client_of(gateway);
  // An answer proves that the announced address does accept connections.
  const auto answer = client.Get("/v1/models");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
}

INSTANTIATE_TEST_SUITE_P(Devgateway, LoopbackHost, ::testing::Values("127.0.0.1", "127.0.0.2"),
                         [](const auto& info) { return "Host" + std::to_string(info.index + 1); });

class StopSignal : public ::testing::TestWithParam<int> {};

// Ends promptly with status 0 even while a client holds a kept-alive connection.
TEST_P(StopSignal, EndsTheServiceCleanly) {
  GatewayProcess gateway;
  auto client = client_of(gateway);
  // The connection stays open after the answer, so the gateway has an idle client when the signal
  // comes.
  client.set_keep_alive(true);
  // The request has to come before the signal, since the client does not connect until it sends
  // one.
  ASSERT_TRUE(client.Get("/v1/models"));
  // The time is taken after the request, so it covers the stop alone, on a clock that changes of
  // the system time do not move.
  const auto started = std::chrono::steady_clock::now();
  const GatewayExit exit = gateway.stop(GetParam());
  EXPECT_EQ(exit.exit_code, 0) << exit.err;
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
  // A clean end is also a silent one: neither stream may carry a farewell or a warning.
  EXPECT_EQ(exit.out, "");
  EXPECT_EQ(exit.err, "");
}

INSTANTIATE_TEST_SUITE_P(Devgateway, StopSignal, ::testing::Values(SIGTERM, SIGINT),
                         [](const auto& info) { return info.param == SIGTERM ? "Term" : "Int"; });

TEST(Devgateway, ListsItsModels) {
  GatewayProcess gateway;
  auto client = client_of(gateway);
  const auto answer = client.Get("/v1/models");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  // A body that is not JSON makes parse() throw, which fails the test here.
  const json list = json::parse(answer->body);
  EXPECT_EQ(list["object"], "list");
  ASSERT_TRUE(list["data"].is_array());
  // With an empty list the loop below would check nothing and still pass.
  ASSERT_FALSE(list["data"].empty());
  for (const json& model : list["data"]) {
    EXPECT_TRUE(model["id"].is_string());
    EXPECT_EQ(model["object"], "model");
  }
}

TEST(Devgateway, StreamsOneCompletedAnswer) {
  GatewayProcess gateway;
  auto client = client_of(gateway);
  // The key belongs to no seeded account; a turn is answered all the same.
  const auto answer =
      client.Post("/v1/responses", {{"Authorization", "Bearer sk-stream"}},
                  R"({"model":"gpt-x","stream":true,"input":[]})", "application/json");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  // The comparison is exact, so a charset parameter after the type would fail it.
  EXPECT_EQ(answer->get_header_value("Content-Type"), "text/event-stream");

  const std::vector<Event> events = parse_events(answer->body);
  std::vector<std::string> names;
  for (const Event& event : events) {
    names.push_back(event.name);
    // The event's name is sent twice, on the "event:" line and as "type" in the data, and the two
    // must agree.
    EXPECT_EQ(event.data["type"], event.name);
  }
  // The exact sequence is asserted because the checks below pick events by position, from 0 to 4.
  ASSERT_EQ(names, (std::vector<std::string>{"response.created", "response.output_item.added",
                                             "response.output_text.delta",
                                             "response.output_item.done", "response.completed"}));
  const json& created = events[0].data["response"];
  const json& completed = events[4].data["response"];
  EXPECT_EQ(created["model"], "gpt-x");
  // The first and the last event must describe one and the same response.
  EXPECT_EQ(completed["id"], created["id"]);
  EXPECT_EQ(completed["status"], "completed");
  const json& item = events[3].data["item"];
  // The item keeps its id from added to done. As there is a single delta, the finished text must
  // equal it in full, and the completed response must repeat the finished item unchanged.
  EXPECT_EQ(item["id"], events[1].data["item"]["id"]);
  EXPECT_EQ(item["content"][0]["text"], events[2].data["delta"]);
  EXPECT_EQ(completed["output"][0], item);
  const json& usage = completed["usage"];
  EXPECT_GT(usage["input_tokens"].get<int>(), 0);
  EXPECT_GT(usage["output_tokens"].get<int>(), 0);
  // The total must be the sum of the two counts, not a number of its own.
  EXPECT_EQ(usage["total_tokens"].get<int>(),
            usage["input_tokens"].get<int>() + usage["output_tokens"].get<int>());
}

struct Body {
  const char* name;
  const char* text;
};

void PrintTo(const Body& row, std::ostream* out) {
  *out << row.name;
}

class TurnWithoutModel : public ::testing::TestWithParam<Body> {};

TEST_P(TurnWithoutModel, IsAnsweredWithAnErrorObject) {
  GatewayProcess gateway;
  auto client = client_of(gateway);
  // The text goes out as it is, so the rows can hold bodies that are empty or do not parse.
  const auto answer = client.Post("/v1/responses", GetParam().text, "application/json");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 400);
  const json body = json::parse(answer->body);
  // Turns report errors as an "error" object with a type, unlike the launcher endpoints, which
  // answer with a "detail" string.
  EXPECT_EQ(body["error"]["type"], "invalid_request_error");
}

// The rows fail at successive steps: no JSON at all, JSON that is not an object, an object without
// a model, and a model that is a number instead of a string.
INSTANTIATE_TEST_SUITE_P(Devgateway, TurnWithoutModel,
                         ::testing::Values(Body{"Empty", ""}, Body{"NotJson", "not json"},
                                           Body{"Array", "[]"}, Body{"NoModel", "{}"},
                                           Body{"NumberModel", R"({"model":5})"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Codex's WebSocket client falls back to POST at once on 426; other refusals make it retry.
TEST(Devgateway, RefusesTheWebSocketUpgradeWith426) {
  GatewayProcess gateway;
  auto client = client_of(gateway);
  // The HTTP client sends these as ordinary headers, so the refusal comes back as a normal answer
  // that can be inspected.
  const auto answer =
      client.Get("/v1/responses", {{"Connection", "Upgrade"},
                                   {"Upgrade", "websocket"},
                                   {"Sec-WebSocket-Version", "13"},
                                   {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="}});
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 426);
  // This header would tell a client that the handshake was accepted, which a refusal must not do.
  EXPECT_FALSE(answer->has_header("Sec-WebSocket-Accept"));
}

TEST(Devgateway, RecordsEveryRequestButItsOwnTestEndpoints) {
  GatewayProcess gateway;
  auto client = client_of(gateway);
  // The query has an escape in it to show that "target" keeps the request as sent, "%20" included,
  // while "path" stops before the "?".
  ASSERT_TRUE(client.Get("/v1/models?limit=5&q=a%20b", {{"Authorization", "Bearer sk-a"}}));
  ASSERT_TRUE(client.Post("/v1/responses", {{"Authorization", "Bearer sk-b"}},
                          R"({"model":"gpt-y"})", "application/json"));
  // The assertion only asks for some answer, whatever its status: a request to a path outside the
  // API must be logged too, with its model.
  ASSERT_TRUE(client.Post("/v1/elsewhere", R"({"model":"gpt-z"})", "application/json"));
  // This request must leave no trace in the log that is compared next.
  ASSERT_TRUE(client.Get("/__test/requests"));

  // The log keeps the order of arrival, and a missing header or model is recorded as null rather
  // than left out.
  EXPECT_EQ(gateway.requests(), json::parse(R"([
    {"method":"GET","path":"/v1/models","target":"/v1/models?limit=5&q=a%20b",
     "authorization":"Bearer sk-a","model":null},
    {"method":"POST","path":"/v1/responses","target":"/v1/responses",
     "authorization":"Bearer sk-b","model":"gpt-y"},
    {"method":"POST","path":"/v1/elsewhere","target":"/v1/elsewhere","authorization":null,
     "model":"gpt-z"}])"));

  const auto cleared = client.Delete("/__test/requests");
  ASSERT_TRUE(cleared);
  EXPECT_EQ(cleared->status, 204);
  // The log has been read over HTTP and cleared by now; an empty array shows that neither request
  // was recorded.
  EXPECT_EQ(gateway.requests(), json::array());
}

// The Authorization value appears in no answer and no output; only the request log keeps it.
TEST(Devgateway, NeverEchoesTheAuthorization) {
  constexpr std::string_view kSecret = "sk-never-echo-7d2e";
  GatewayProcess gateway;
  auto client = client_of(gateway);
  const httplib::Headers auth = {{"Authorization", "Bearer " + std::string(kSecret)}};
  // The calls cover a list, a turn and three less regular requests: a GET on the turn path, a body
  // that is not JSON and an unknown path. Error answers matter here because they are where a
  // request's details could be repeated.
  std::vector<httplib::Result> answers;
  answers.push_back(client.Get("/v1/models", auth));
  answers.push_back(client.Get("/v1/responses", auth));
  answers.push_back(client.Post("/v1/responses", auth, R"({"model":"m"})", "application/json"));
  answers.push_back(client.Post("/v1/responses", auth, "not json", "application/json"));
  answers.push_back(client.Get("/v1/unknown", auth));
  for (const httplib::Result& answer : answers) {
    // A result without an answer must not be dereferenced, so the test stops here if a call
    // failed.
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->body.find(kSecret), std::string::npos) << answer->body;
    for (const auto& [name, value] : answer->headers)
      EXPECT_EQ(value.find(kSecret), std::string::npos) << name;
  }
  // The gateway is stopped before its output is searched, so that everything it printed up to its
  // end is included.
  const GatewayExit exit = gateway.stop(SIGTERM);
  EXPECT_EQ(exit.exit_code, 0);
  EXPECT_EQ(exit.out.find(kSecret), std::string::npos);
  EXPECT_EQ(exit.err.find(kSecret), std::string::npos);
}

class Https : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp() returns at once and keeps the test body from running, so the bodies may
    // use certificates_ without checking it.
    if (openssl_command().empty()) GTEST_SKIP() << "no openssl command on PATH to make the test CA";
    certificates_.emplace();
  }

  // Optional because the certificates cannot be made until the openssl command is known to exist.
  std::optional<TestCertificates> certificates_;
};

// With the test CA trusted, clients verify the gateway as 127.0.0.1, and every URL it hands out
// is an https one.
TEST_F(Https, ServesTheServiceToClientsTrustingTheTestCa) {
  // The first argument makes the program serve TLS; the second tells the helper which CA its own
  // client has to trust.
  GatewayProcess gateway(certificates_->gateway_args(), certificates_->ca());
  ASSERT_EQ(gateway.scheme(), "https") << gateway.listening_line();
  ServiceCalls calls(gateway);
  const std::string token =
      calls.seed_account({{"account", "13900000001"}, {"password", "secret-1"}});
  const Answer login =
      calls.post("/launcher/login", {{"account", "13900000001"}, {"password", "secret-1"}});
  ASSERT_EQ(login.status, 200) << login.error;
  EXPECT_EQ(login.json["gateway_base_url"], gateway.base_url());
  const Answer release = calls.get("/launcher/desktop-release", token);
  // The download link must start with this gateway's origin, port included, whereas the checkout
  // link below only has to be https.
  EXPECT_TRUE(release.json["download_url"].get<std::string>().starts_with(gateway.origin()));
  const Answer order = calls.post("/launcher/recharge", {{"amount", 1}}, token);
  EXPECT_TRUE(order.json["checkout_url"].get<std::string>().starts_with("https://"));

  // curl is a second client with its own certificate check, given nothing but the test CA. The
  // step is passed over where curl is not installed.
  if (std::filesystem::exists("/usr/bin/curl")) {
    const ProcessResult curl =
        run_process("/usr/bin/curl", {"--silent", "--show-error", "--cacert",
                                      certificates_->ca().string(), gateway.origin() + "/models"});
    EXPECT_EQ(curl.exit_code, 0) << curl.err;
    // Parsing without exceptions lets a bad body fail the comparison, with the output shown.
    EXPECT_EQ(json::parse(curl.out, nullptr, false)["object"], "list") << curl.out;
  }

  // The fault makes the gateway drop the connection instead of answering. The token is valid, so
  // status 0, which stands for no answer, can only come from the fault, and it must work over TLS
  // as well.
  calls.add_fault({{"path", "/launcher/me"}, {"drop", true}});
  EXPECT_EQ(calls.get("/launcher/me", token).status, 0);
}

TEST_F(Https, ClientsThatDoNotTrustTheCaGetNoAnswer) {
  GatewayProcess gateway(certificates_->gateway_args(), certificates_->ca());
  // This client is built by hand from the origin, because the helper's client would be given the
  // test CA.
  httplib::Client client(gateway.origin());
  // The timeouts keep a stalled handshake from hanging the test.
  client.set_connection_timeout(5);
  client.set_read_timeout(10);
  const httplib::Result answer = client.Get("/models");
  EXPECT_FALSE(answer);
  // The exact error matters: a refused connection or a timeout would also give no answer, but
  // would say nothing about the certificate.
  EXPECT_EQ(answer.error(), httplib::Error::SSLServerVerification);
  // The client gives up during the handshake, before it sends its request, so nothing reaches the
  // log.
  EXPECT_EQ(gateway.requests().size(), 0u);
}

struct BadTls {
  const char* name;
  // Chooses a readable key that does not belong to the certificate.
  bool key_of_another_certificate;
  // Chooses a key path with no file behind it.
  bool missing_file;
  const char* complaint;
};

void PrintTo(const BadTls& row, std::ostream* out) {
  *out << row.name;
}

// Being based on the Https fixture, these tests are skipped too when there is no openssl command.
class RefusedTls : public Https, public ::testing::WithParamInterface<BadTls> {};

// Unusable certificate files end the program with status 1 before it listens.
TEST_P(RefusedTls, EndsWithStatusOneBeforeListening) {
  // The certificate is good in both rows and only the key varies, so the failure can be traced to
  // the key.
  std::string key = certificates_->key().string();
  if (GetParam().key_of_another_certificate) key = certificates_->other_key().string();
  // The suffix turns the path of a real key into one that does not exist.
  if (GetParam().missing_file) key += ".missing";
  const TimedResult result =
      run_timed({DEVGATEWAY_BINARY,
                 {"--tls-cert", certificates_->certificate().string(), "--tls-key", key},
                 {},
                 {},
                 std::chrono::seconds(10)});
  // Status 1 sets unusable files apart from status 2, which a bad command line gives; here the
  // arguments themselves are well formed.
  EXPECT_EQ(result.exit_code, 1) << describe(result);
  EXPECT_EQ(result.out, "") << describe(result);
  EXPECT_NE(result.err.find(GetParam().complaint), std::string::npos) << describe(result);
}

// The two complaints tell a file that cannot be read from files that are read but do not fit
// together.
INSTANTIATE_TEST_SUITE_P(Devgateway, RefusedTls,
                         ::testing::Values(BadTls{"KeyOfAnotherCertificate", true, false,
                                                  "are not a PEM certificate chain"},
                                           BadTls{"MissingKey", false, true, "cannot read"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace corvane::test
