/*
 * Extracts providers and messages from session files and app server answers, and runs a turn to
 * its end. Many absent members fall back to a placeholder or an empty value, while those read with
 * at() must exist or it throws.
 */
#include "thread_calls.h"

#include "process.h"

namespace corvane::test {

using nlohmann::json;

std::string session_provider(const std::filesystem::path& file) {
  const std::string bytes = read_file(file);
  // Only the first line is parsed; in a file without a newline, find() gives npos and substr()
  // takes everything.
  const json meta = json::parse(bytes.substr(0, bytes.find('\n')), nullptr, false);
  if (!meta.is_object() || !meta.contains("payload")) return "<no session_meta line>";
  return meta["payload"].value("model_provider", "<none>");
}

std::map<std::string, std::string> listed_threads(AppServerClient& codex) {
  const json page = codex.call("thread/list", json::object());
  std::map<std::string, std::string> out;
  for (const json& thread : page.at("data"))
    out[thread.at("id").get<std::string>()] = thread.value("modelProvider", "");
  return out;
}

std::vector<std::string> thread_messages(const json& thread) {
  std::vector<std::string> out;
  for (const json& turn : thread.value("turns", json::array())) {
    for (const json& item : turn.value("items", json::array())) {
      if (item.value("type", "") == "agentMessage") out.push_back(item.value("text", ""));
      // Agent and user messages keep their order, other items are dropped, and a user message's
      // parts are joined without a separator.
      if (item.value("type", "") != "userMessage") continue;
      std::string text;
      for (const json& part : item.value("content", json::array()))
        text += part.value("text", "");
      out.push_back(text);
    }
  }
  return out;
}

json run_turn(AppServerClient& codex, const std::string& thread, const std::string& text) {
  codex.call("turn/start",
             {{"threadId", thread}, {"input", json::array({{{"type", "text"}, {"text", text}}})}});
  // The answer to turn/start is not the turn's end, so this waits for the completion, matched by
  // thread id to pass over other threads.
  return codex
      .await_notification(
          "turn/completed",
          [&](const json& params) { return params.value("threadId", "") == thread; })
      .at("turn");
}

}  // namespace corvane::test
