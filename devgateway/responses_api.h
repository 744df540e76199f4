// The minimal Responses API that lets Codex finish a turn: one streamed text answer.
#pragma once

#include <httplib.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::devgateway {

struct Usage {
  int input_tokens = 0;
  int output_tokens = 0;
};

struct AnswerIds {
  std::string response;  // "resp_…"
  std::string item;      // "msg_…"
};

// Server-sent events in the order Codex needs them: response.created,
// response.output_item.added, response.output_text.delta, response.output_item.done and
// response.completed with usage. Each is "event: NAME\ndata: JSON\n\n".
std::vector<std::string> answer_events(const AnswerIds& ids, std::string_view model,
                                       std::string_view text, const Usage& usage);

struct AnsweredTurn {
  std::string model;
  Usage tokens;
};

// POST /v1/responses: streams `text` as the answer for the body's model (the "stream" flag is not
// read: Codex always streams); 400 when the body is not a JSON object with a string "model".
// Returns the turn it answered, absent after a 400.
std::optional<AnsweredTurn> answer_responses(const httplib::Request& request,
                                             httplib::Response& response, const AnswerIds& ids,
                                             std::string_view text);

// GET /v1/responses: the WebSocket transport is not offered. 426 makes Codex fall back to POST at
// once; 404 or 405 would cost it five reconnect attempts first, and 400 would fail the turn.
void refuse_responses_websocket(const httplib::Request& request, httplib::Response& response);

}  // namespace corvane::devgateway
