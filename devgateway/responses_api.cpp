/*
 * Answers a model request with one given text, sent as server-sent events. answer_responses checks
 * the body, estimates the token usage, lets answer_events build the whole list of events and hands
 * that list to the HTTP library, which writes it out after the handler has returned. A request for
 * the WebSocket transport only gets an error answer.
 */
#include "responses_api.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>

#include "api_error.h"

namespace corvane::devgateway {
namespace {

using nlohmann::json;

// Puts the name into the payload as its "type" too, so both lines agree. dump() escapes line
// breaks inside strings, which keeps the payload on a single data line; the empty line ends the
// event.
std::string event(std::string_view name, json data) {
  data["type"] = name;
  return "event: " + std::string(name) + "\ndata: " + data.dump() + "\n\n";
}

std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

json usage_json(const Usage& usage) {
  return {{"input_tokens", usage.input_tokens},
          {"input_tokens_details", {{"cached_tokens", 0}}},
          {"output_tokens", usage.output_tokens},
          {"output_tokens_details", {{"reasoning_tokens", 0}}},
          {"total_tokens", usage.input_tokens + usage.output_tokens}};
}

json message_item(const AnswerIds& ids, std::string_view status, json content) {
  return {{"id", ids.item},
          {"type", "message"},
          {"status", status},
          {"role", "assistant"},
          {"content", std::move(content)}};
}

// Token counts are rough stand-ins: about four bytes per token, at least one.
int rough_tokens(std::size_t bytes) {
  // The division rounds down: 11 bytes give 2 tokens, while 0 to 7 bytes all give 1.
  return static_cast<int>(std::max<std::size_t>(1, bytes / 4));
}

}  // namespace

std::vector<std::string> answer_events(const AnswerIds& ids, std::string_view model,
                                       std::string_view text, const Usage& usage) {
  const json output_text = {
      {"type", "output_text"}, {"text", text}, {"annotations", json::array()}};
  // json::array spells out the one-element list, since plain braces around a single json value can
  // be taken as a copy of that value.
  const json done_item = message_item(ids, "completed", json::array({output_text}));
  json response = {{"id", ids.response},      {"object", "response"}, {"created_at", now_seconds()},
                   {"status", "in_progress"}, {"model", model},       {"output", json::array()},
                   {"usage", nullptr}};

  std::vector<std::string> events;
  // The event gets a copy of response in its first state, with empty output and null usage. The
  // same object is completed further down for the last event, so id and created_at match in both.
  events.push_back(event("response.created", {{"response", response}}));
  events.push_back(
      event("response.output_item.added",
            {{"output_index", 0}, {"item", message_item(ids, "in_progress", json::array())}}));
  events.push_back(
      event("response.output_text.delta",
            {{"item_id", ids.item}, {"output_index", 0}, {"content_index", 0}, {"delta", text}}));
  events.push_back(event("response.output_item.done", {{"output_index", 0}, {"item", done_item}}));
  response["status"] = "completed";
  response["output"] = json::array({done_item});
  response["usage"] = usage_json(usage);
  events.push_back(event("response.completed", {{"response", response}}));
  return events;
}

std::optional<AnsweredTurn> answer_responses(const httplib::Request& request,
                                             httplib::Response& response, const AnswerIds& ids,
                                             std::string_view text) {
  const json body = json::parse(request.body, nullptr, false);
  const auto model = body.is_object() ? body.find("model") : body.end();
  // The tests run from left to right, so model is dereferenced only once it is known to point at a
  // member.
  if (!body.is_object() || model == body.end() || !model->is_string()) {
    answer_api_error(response, 400, "invalid_request_error",
                     "the body must be a JSON object with a string \"model\"");
    return std::nullopt;
  }
  const Usage usage{rough_tokens(request.body.size()), rough_tokens(text.size())};
  // The provider below runs after this function has returned, so it shares ownership of the
  // finished events instead of referring to ids or text.
  auto events = std::make_shared<std::vector<std::string>>(
      answer_events(ids, model->get<std::string>(), text, usage));
  response.set_header("Cache-Control", "no-cache");
  response.set_chunked_content_provider("text/event-stream",
                                        [events](std::size_t, httplib::DataSink& sink) {
                                          // One call writes everything, so the offset is not
                                          // needed. Returning false after a failed write ends the
                                          // transfer; without done() the library would call the
                                          // provider again and repeat the events.
                                          for (const std::string& item : *events) {
                                            if (!sink.write(item.data(), item.size())) return false;
                                          }
                                          sink.done();
                                          return true;
                                        });
  return AnsweredTurn{model->get<std::string>(), usage};
}

void refuse_responses_websocket(const httplib::Request&, httplib::Response& response) {
  answer_api_error(response, 426, "invalid_request_error",
                   "the WebSocket transport is not offered; use POST /v1/responses");
}

}  // namespace corvane::devgateway
