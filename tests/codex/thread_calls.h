// What the desktop app asks `codex app-server` about conversations, and what a session file says,
// for tests that follow conversations across provider switches.
#pragma once

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app_server_client.h"

namespace corvane::test {

// The provider named in a session file's first line.
std::string session_provider(const std::filesystem::path& file);

// The conversations `thread/list` shows with its default filters, by id, with their provider.
std::map<std::string, std::string> listed_threads(AppServerClient& codex);

// The messages of a thread's turns in order, the user's and Codex's answers alike.
std::vector<std::string> thread_messages(const nlohmann::json& thread);

// Starts a turn and waits for its end; returns the finished turn.
nlohmann::json run_turn(AppServerClient& codex, const std::string& thread, const std::string& text);

}  // namespace corvane::test
